// The window's colours and frame: the shared looks on the controls, re-colouring after
// a theme change, the theme editor window, the splitters, the sidebar toggle and the
// hint line. Message thread only; delayed calls hold a safe pointer.
#include "MainComponent.h"

#include "AlertBox.h"
#include "BrowserPanelStyle.h"
#include "LibraryDoctorPanel.h"
#include "ThemeEditorPanel.h"
#include "WaveformPanel.h"

namespace
{
const juce::String kLight ("Light");

// Closing through the title bar goes back to the main window, which owns the window.
class ThemeEditorWindow : public juce::DocumentWindow
{
public:
    ThemeEditorWindow (juce::Colour background, std::function<void()> onCloseToUse)
        // Put on the desktop by its owner once it has its content and size (see below).
        : juce::DocumentWindow ("Edit Theme", background, juce::DocumentWindow::closeButton, false),
          onCloseButton (std::move (onCloseToUse))
    {
        setUsingNativeTitleBar (true);
        setResizable (false, false);
    }

    void closeButtonPressed() override
    {
        if (onCloseButton)
            onCloseButton();
    }

private:
    std::function<void()> onCloseButton;
};

bool anyWindowAlwaysOnTop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isAlwaysOnTop())
            return true;
    return false;
}
} // namespace

//==============================================================================
void MainComponent::configureGlobalLookAndFeel()
{
    const auto& p = ThemeManager::current();
    auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
    const std::pair<int, juce::Colour> colours[] = {
        { juce::AlertWindow::backgroundColourId, p.bg },
        { juce::AlertWindow::textColourId, p.nearBlack },
        { juce::AlertWindow::outlineColourId, p.border },
        { juce::PopupMenu::backgroundColourId, p.bg },
        { juce::PopupMenu::textColourId, p.nearBlack },
        { juce::PopupMenu::highlightedBackgroundColourId, p.border },
        { juce::PopupMenu::highlightedTextColourId, p.nearBlack },
        { juce::PopupMenu::headerTextColourId, p.textDim },
        { juce::ComboBox::backgroundColourId, p.bg },
        { juce::ComboBox::textColourId, p.nearBlack },
        { juce::ComboBox::outlineColourId, p.border },
        { juce::ComboBox::arrowColourId, p.nearBlack },
        { juce::ComboBox::buttonColourId, p.bg },
        { juce::TextButton::buttonColourId, p.border },
        { juce::TextButton::textColourOffId, p.nearBlack },
        { juce::TextButton::textColourOnId, p.nearBlack },
        { juce::TextEditor::backgroundColourId, p.bg },
        { juce::TextEditor::textColourId, p.nearBlack },
        // JUCE's own look gives a label's editor white text, which a light field hides.
        { juce::Label::textWhenEditingColourId, p.nearBlack },
        { juce::TextEditor::highlightColourId, p.border },
        { juce::TextEditor::highlightedTextColourId, p.nearBlack },
        { juce::TextEditor::outlineColourId, p.border },
        { juce::TextEditor::focusedOutlineColourId, p.border },
        { juce::CaretComponent::caretColourId, p.nearBlack },
    };
    for (const auto& [id, colour] : colours)
        look.setColour (id, colour);

    for (juce::LookAndFeel* shared : { (juce::LookAndFeel*) &smallButtonLookAndFeel,
                                       (juce::LookAndFeel*) &pillButtonLookAndFeel,
                                       (juce::LookAndFeel*) &tagLookAndFeel })
        PopupMenuLookAndFeel::setPopupColours (*shared, p, p.textDim);
}

void MainComponent::applyTheme()
{
    JUCE_ASSERT_MESSAGE_THREAD
    palette = ThemeManager::current();
    const auto& p = palette;

    hintLabel.setColour (juce::Label::textColourId, p.textDim);

    applyWaveformColours();

    if (fileBrowser != nullptr)
        BrowserPanelStyle::applyColours (*fileBrowser, p);

    applyTransportTheme();

    countLabel.setColour (juce::Label::textColourId, p.iconGrey);
    selectionLabel.setColour (juce::Label::backgroundColourId, ThemeManager::contrastFill (p.bg));
    selectionLabel.setColour (juce::Label::textColourId, p.text);

    progressBar.setColour (juce::ProgressBar::foregroundColourId, p.nearBlack);
    progressBar.setColour (juce::ProgressBar::backgroundColourId, p.snow);

    configureGlobalLookAndFeel();
    popupMenuLookAndFeel.applyThemeColours();
    valueBoxLookAndFeel.applyThemeColours();

    // An open doctor window follows the theme like the main window.
    if (libraryDoctorPanel != nullptr)
        libraryDoctorPanel->applyThemeColours();
    if (libraryDoctorWindow != nullptr)
        libraryDoctorWindow->setBackgroundColour (p.bg);

    // Painters that read the palette at paint time only need this.
    repaint();
    if (sampleTable != nullptr)
        sampleTable->repaint();
}

void MainComponent::applyWaveformColours()
{
    if (waveformPanel == nullptr)
        return;
    auto& panel = *waveformPanel;
    panel.backgroundColour = palette.waveBg;
    panel.centreLineColour = palette.waveLight;
    panel.inkColour = palette.nearBlack;
    panel.getMinimap().backgroundColour = palette.waveBg;
    panel.getMinimap().waveformColour = palette.nearBlack;
    // Both keep rendered images: they re-render in the background and repaint.
    panel.getMinimap().kickAsyncRender();
    panel.markWaveformDirty();
}

void MainComponent::attachBrowserLooks()
{
    if (fileBrowser != nullptr)
        BrowserPanelStyle::attach (*fileBrowser, { tagLookAndFeel, smallButtonLookAndFeel, searchLookAndFeel,
                                                   pillButtonLookAndFeel, tableHeaderLookAndFeel });
    progressBar.setLookAndFeel (&pillButtonLookAndFeel);
}

void MainComponent::detachSharedLooks()
{
    closeThemeEditor();
    const juce::LookAndFeel* shared[] = { &searchLookAndFeel, &smallButtonLookAndFeel, &pillButtonLookAndFeel,
                                          &popupMenuLookAndFeel, &tagLookAndFeel, &valueBoxLookAndFeel,
                                          &tableHeaderLookAndFeel };
    // Every component of the window, whichever panel it belongs to: later panels need
    // no detach code of their own.
    std::function<void (juce::Component&)> detach = [&] (juce::Component& c)
    {
        if (std::find (std::begin (shared), std::end (shared), &c.getLookAndFeel()) != std::end (shared))
            c.setLookAndFeel (nullptr);
        for (auto* child : c.getChildren())
            detach (*child);
    };
    detach (*this);
}

//==============================================================================
void MainComponent::selectTheme (const juce::String& name)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (name != kLight)
    {
        juce::Component::SafePointer<MainComponent> safe (this);
        themeReadLook.run<ThemeManager::FileRead> (backgroundGuard,
                                                   [file = themeManager.themeFileFor (name)] { return ThemeManager::readThemeFile (file); },
                                                   [safe, name] (ThemeManager::FileRead read)
                                                   {
                                                       if (auto* self = safe.getComponent())
                                                           self->userThemeRead (name, read);
                                                   });
        return;
    }
    // A user theme still being read must not land over this choice.
    themeReadLook.forget();
    themeManager.selectBuiltin();
    applyTheme();
    if (themeEditor != nullptr)
        themeEditor->refresh();
    saveSettings();
}

void MainComponent::userThemeRead (const juce::String& name, const ThemeManager::FileRead& read)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! read.isThere)
    {
        AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Theme Not Found",
                                       "The theme \"" + name + "\" is no longer in the themes folder:\n"
                                           + themeManager.themesDir().getFullPathName() + "\n\nThe current theme stays.",
                                       "OK");
        relistThemes();
        return;
    }
    themeManager.selectUserThemeFromText (name, read.text);
    applyTheme();
    if (themeEditor != nullptr)
        themeEditor->refresh();
    saveSettings();
}

void MainComponent::relistThemes()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::SafePointer<MainComponent> safe (this);
    themeListLook.run<juce::StringArray> (backgroundGuard,
                                          [folder = themeManager.themesDir()] { return ThemeManager::listThemesIn (folder); },
                                          [safe] (juce::StringArray names)
                                          {
                                              if (auto* self = safe.getComponent())
                                                  self->knownThemeNames = std::move (names);
                                          });
}

void MainComponent::openThemeEditor()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (themeEditorWindow != nullptr)
    {
        themeEditorWindow->toFront (false);
        return;
    }

    juce::Component::SafePointer<MainComponent> safe (this);
    // Closing deletes the panel whose button may be the caller: always from a fresh call.
    auto closeLater = [safe]
    {
        juce::MessageManager::callAsync ([safe]
        {
            if (auto* self = safe.getComponent())
                self->closeThemeEditor();
        });
    };

    auto panel = std::make_unique<ThemeEditorPanel> (themeManager);
    panel->lookGuard = backgroundGuard;
    panel->onThemeFilesChanged = [safe]
    {
        if (auto* self = safe.getComponent())
            self->relistThemes();
    };
    panel->onThemeChanged = [safe]
    {
        if (auto* self = safe.getComponent())
        {
            self->applyTheme();
            // A colour dragged in the picker edits the theme at every move; a theme saved,
            // deleted or put back is one click.
            if (self->themeManager.modified)
                self->saveSettingsWhenSettled();
            else
                self->saveSettings();
        }
    };
    panel->onClose = closeLater;
    panel->setSize (ThemeEditorPanel::windowWidth, ThemeEditorPanel::windowHeightFor (getHeight()));

    themeEditor = panel.get();
    auto window = std::make_unique<ThemeEditorWindow> (palette.bg, closeLater);
    window->setContentOwned (panel.release(), true);
    window->centreAroundComponent (this, window->getWidth(), window->getHeight());
    window->setAlwaysOnTop (anyWindowAlwaysOnTop());
    // Only now on the desktop: a window changed there is made again, and on a busy machine
    // the window manager's late answer for a passing one could leave it at that size.
    window->addToDesktop();
    window->setVisible (true);
    window->toFront (true);
    themeEditorWindow = std::move (window);
}

void MainComponent::closeThemeEditor()
{
    themeEditor = nullptr;
    // Hidden first: deleted while it shows, each of its controls asks the X server whether
    // the window is minimised as it goes, a round trip each.
    auto window = std::move (themeEditorWindow);
    if (window != nullptr)
        window->setVisible (false);
    window.reset();
}

//==============================================================================
void MainComponent::createWindowChrome()
{
    juce::Component::SafePointer<MainComponent> safe (this);

    sidebarToggle.setWantsKeyboardFocus (false);
    sidebarToggle.setTooltip ("Show/Hide Sidebar");
    sidebarToggle.setToggleState (layoutState.sidebarVisible, juce::dontSendNotification);
    sidebarToggle.onClick = [safe]
    {
        if (auto* self = safe.getComponent())
            self->toggleSidebar();
    };
    addAndMakeVisible (sidebarToggle);

    hintLabel.setFont (smallFont);
    hintLabel.setJustificationType (juce::Justification::centredLeft);
    hintLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (hintLabel);

    // Start value plus the distance dragged, kept in range; saved when the drag ends.
    auto wireSplitter = [this] (DragBar& bar, int& value, int minimum, int maximum)
    {
        bar.onDragStart = [this, &value] { splitterStartValue = value; };
        bar.onDrag = [this, &value, minimum, maximum] (int distance)
        {
            value = juce::jlimit (minimum, maximum, splitterStartValue + distance);
            resized();
        };
        bar.onDragEnd = [this] { saveSettings(); };
    };
    wireSplitter (waveformSplitter, waveformHeight, 100, 600);
    wireSplitter (sidebarSplitter, sidebarWidth, 120, 320);
    addAndMakeVisible (waveformSplitter);
    addChildComponent (sidebarSplitter);

    hintTicker.startTimer (150);
}

void MainComponent::toggleSidebar()
{
    layoutState.sidebarVisible = ! layoutState.sidebarVisible;
    // The user's choice stands: a later widening must not bring the sidebar back.
    layoutState.sidebarAutoHidden = false;
    sidebarToggle.setToggleState (layoutState.sidebarVisible, juce::dontSendNotification);
    resized();
    saveSettings();
}

void MainComponent::layoutWindowChrome()
{
    waveformSplitter.setBounds (layout.waveformSplitter);
    sidebarSplitter.setVisible (layout.sidebarShown);
    sidebarSplitter.setBounds (layout.sidebarSplitter);
    sidebarToggle.setToggleState (layoutState.sidebarVisible, juce::dontSendNotification);
    sidebarToggle.setBounds (layout.sidebarToggle);
    hintLabel.setBounds (layout.hintLabel);
    // The browser panel reaches down to the bottom edge; the frame lies over it.
    for (auto* c : std::initializer_list<juce::Component*> { &sidebarSplitter, &sidebarToggle, &hintLabel })
        c->toFront (false);
}

juce::String MainComponent::hintTextFor (juce::Component* under, const juce::Component* top)
{
    for (auto* c = under; c != nullptr; c = c->getParentComponent())
    {
        if (auto* client = dynamic_cast<juce::TooltipClient*> (c))
            if (auto text = client->getTooltip(); text.isNotEmpty())
                return text;
        if (c == top)
            break;
    }
    return {};
}

void MainComponent::updateHint()
{
    auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    const auto text = hintTextFor (under, this);
    if (text != hintLabel.getText())
        hintLabel.setText (text, juce::dontSendNotification);
}
