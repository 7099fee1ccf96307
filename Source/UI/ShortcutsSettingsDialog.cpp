/*
 * Draws and runs the shortcut list dialog. rebuildRows asks the controller for its rows and makes
 * one RowComponent for each; a release on a row's key pill comes back through onCaptureRequested
 * to startCapture, and the next key goes from keyPressed to the controller. The shared state is
 * capturing, captureId and statusMessage: these must be set before rebuildRows, which reads them
 * to mark the listening row and fill the status label. Rows live only until the next rebuild, so
 * nothing may hold on to one across it.
 */
#include "ShortcutsSettingsDialog.h"

#include "ButtonColours.h"
#include "SmallButtonLookAndFeel.h"
#include "ThemeManager.h"

namespace
{
juce::Font regular (float height)
{
    return SmallButtonLookAndFeel::regularFont (height);
}
} // namespace

//==============================================================================
ShortcutsSettingsDialog::DialogButtonLookAndFeel::DialogButtonLookAndFeel()
{
    // The theme's colours are copied in once, so a look-and-feel built before a theme change keeps
    // the earlier ones.
    const auto& p = ThemeManager::current();
    const std::pair<int, juce::Colour> colours[] = {
        { juce::TextButton::buttonColourId, p.border },
        { juce::TextButton::buttonOnColourId, p.nearBlack },
        { juce::TextButton::textColourOffId, p.nearBlack },
        { juce::TextButton::textColourOnId, p.bg },
        { juce::ComboBox::backgroundColourId, p.snow },
        { juce::ComboBox::textColourId, p.nearBlack },
        { juce::ComboBox::outlineColourId, p.border },
        { juce::ComboBox::focusedOutlineColourId, p.border },
        { juce::PopupMenu::backgroundColourId, p.snow },
        { juce::PopupMenu::textColourId, p.nearBlack },
        { juce::PopupMenu::highlightedBackgroundColourId, p.border },
        { juce::PopupMenu::highlightedTextColourId, p.nearBlack },
        { juce::TextEditor::highlightColourId, p.border },
        { juce::TextEditor::highlightedTextColourId, p.nearBlack },
        { juce::TextEditor::focusedOutlineColourId, p.border },
        { juce::CaretComponent::caretColourId, p.pureBlack },
    };
    for (const auto& [id, colour] : colours)
        setColour (id, colour);
}

void ShortcutsSettingsDialog::DialogButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& b,
                                                                             const juce::Colour& background,
                                                                             bool highlighted, bool down)
{
    // Pressed wins over highlighted, since a pressed button is normally under the pointer too.
    auto colour = down ? background.darker (0.1f) : highlighted ? background.brighter (0.05f) : background;
    const auto area = b.getLocalBounds().toFloat();
    g.setColour (colour);
    // A radius of half the height makes the ends full half circles: 18 for a button 36 high.
    g.fillRoundedRectangle (area, area.getHeight() * 0.5f);
}

juce::Font ShortcutsSettingsDialog::DialogButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return regular (11.0f);
}

void ShortcutsSettingsDialog::DialogButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& b, bool, bool)
{
    // The toggle state picks the text colour, while the fill handed to drawButtonBackground is
    // chosen by the button itself.
    auto colour = b.findColour (b.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    if (! b.isEnabled())
        colour = colour.withMultipliedAlpha (0.45f);
    g.setColour (colour);
    g.setFont (getTextButtonFont (b, b.getHeight()));
    // Ten pixels are kept free on the left and right so that text stays off the round ends.
    g.drawFittedText (b.getButtonText(), b.getLocalBounds().reduced (10, 0), juce::Justification::centred, 1);
}

//==============================================================================
ShortcutsSettingsDialog::RowComponent::RowComponent (ShortcutBindingRow rowToShow, bool isCapturing, int index)
    : row (std::move (rowToShow)), capturing (isCapturing), rowIndex (index)
{
}

// The area that reacts to the pointer, in row coordinates. At a row width of 592, d is 564 and k
// is 166, so the pill starts at 24 + 398 = 422 and is 146 wide; in a 36 high row it is 26 high.
// The clamps keep the width and height from going negative in a tiny row. Change it together with
// the pill in paint, or clicks will miss what is drawn.
juce::Rectangle<int> ShortcutsSettingsDialog::RowComponent::getKeyPillBounds() const
{
    const int d = juce::jmax (getWidth() - 28, 0);
    const int k = juce::jmin (d, 166);
    const int h = juce::jmax (getHeight(), 10);
    return { 24 + d - k, 5, juce::jmax (k, 20) - 20, h - 10 };
}

void ShortcutsSettingsDialog::RowComponent::paint (juce::Graphics& g)
{
    const auto& p = ThemeManager::current();
    const int w = getWidth(), h = getHeight();
    // Fourteen pixels are left free on each side; the columns below are cut from what remains, so
    // a narrow row shrinks them instead of giving negative widths.
    const int d = juce::jmax (w - 28, 0);
    const int c = juce::jmin (d, 96);
    const int s = juce::jmin (d - c, 142);
    const int k = juce::jmin (d, 166);

    // The listening row is tinted with black on a light theme and white on a dark one, so it
    // stands out from either background. Other rows alternate by index.
    const auto shade = p.bg.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white;
    g.fillAll (capturing ? p.bg.overlaidWith (shade.withAlpha ((juce::uint8) 6)) : (rowIndex % 2 == 0 ? p.bg : p.snow));

    g.setFont (regular (11.0f));
    g.setColour (p.silver);
    g.drawText (row.category, juce::Rectangle<int> (14, 0, c, h), juce::Justification::centredLeft, true);

    g.setFont (regular (13.0f));
    g.setColour (p.nearBlack);
    g.drawText (row.label, juce::Rectangle<int> (14 + c, 0, juce::jmax (d - c - s - 10, 0), h),
                juce::Justification::centredLeft, true);

    // Same rectangle as getKeyPillBounds for a row at least 10 high, in floats for the rounded
    // fill.
    const auto pill = juce::Rectangle<float> ((float) (24 + d - k), 5.0f, (float) (juce::jmax (k, 20) - 20), (float) (h - 10));
    g.setColour (capturing ? p.nearBlack : (hover ? p.border.brighter (0.05f) : p.border));
    g.fillRoundedRectangle (pill, (float) (h - 10) * 0.5f);

    g.setFont (regular (11.0f));
    g.setColour (capturing ? p.bg : p.nearBlack);
    const auto keyText = capturing ? juce::String ("Press key") : row.currentText;
    // The text box is the pill less 10 pixels at each end: 126 wide inside a pill of 146.
    g.drawFittedText (keyText, juce::Rectangle<int> (34 + d - k, 0, juce::jmax (k - 40, 0), h), juce::Justification::centred, 1);

    const auto statusArea = juce::Rectangle<int> (14 + d - s, 0, s, h);
    // A warning takes the place of the "Custom" mark, and a default binding without a warning
    // shows nothing.
    if (row.hasWarning)
    {
        g.setColour (p.nearBlack);
        g.drawText (row.warning, statusArea, juce::Justification::centredRight, true);
    }
    else if (! row.isDefault)
    {
        g.setColour (p.stone);
        g.drawText ("Custom", statusArea, juce::Justification::centredRight, true);
    }

    g.setColour (p.border);
    g.fillRect (14, h - 1, w - 28, 1);
}

void ShortcutsSettingsDialog::RowComponent::mouseMove (const juce::MouseEvent& e)
{
    // Repaints only when the pointer crosses the pill's edge, not on each move.
    const bool over = getKeyPillBounds().contains (e.getPosition());
    if (over != hover)
    {
        hover = over;
        repaint();
    }
}

void ShortcutsSettingsDialog::RowComponent::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void ShortcutsSettingsDialog::RowComponent::mouseUp (const juce::MouseEvent& e)
{
    // Only the point of release is tested; where the press began does not matter.
    if (! getKeyPillBounds().contains (e.getPosition()))
        return;
    // The rebuild this starts deletes this row: a copy of the callback runs.
    if (auto callback = onCaptureRequested)
        callback (row.id);
}

//==============================================================================
void ShortcutsSettingsDialog::launch (KeyboardShortcutController& controller, juce::Component* centreOn)
{
    auto dialog = std::make_unique<ShortcutsSettingsDialog> (controller);
    // Kept because release() below empties the unique_ptr. The pointer stays good for the focus
    // call, as launchAsync returns without waiting for the window to be dismissed.
    auto* content = dialog.get();
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Shortcuts Settings";
    options.dialogBackgroundColour = ThemeManager::current().bg;
    options.content.setOwned (dialog.release());
    options.componentToCentreAround = centreOn;
    // Escape belongs to keyPressed, where it ends listening. With this set to true, it would also
    // close the window when no capture is running.
    options.escapeKeyTriggersCloseButton = false;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.launchAsync();
    // Must follow launchAsync: a component can take the keyboard focus only once it is showing in
    // a window.
    content->grabKeyboardFocus();
}

ShortcutsSettingsDialog::ShortcutsSettingsDialog (KeyboardShortcutController& controllerToUse) : controller (controllerToUse)
{
    const auto& p = ThemeManager::current();
    setOpaque (true);
    // Needed for keyPressed to receive the new shortcut.
    setWantsKeyboardFocus (true);

    titleLabel.setText ("Shortcuts Settings", juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, p.nearBlack);
    titleLabel.setFont (SmallButtonLookAndFeel::regularFont (16.0f, true));
    addAndMakeVisible (titleLabel);

    statusLabel.setColour (juce::Label::textColourId, p.stone);
    statusLabel.setFont (regular (12.0f));
    statusLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (statusLabel);

    // The false keeps ownership here: rowContainer is a member and must not be deleted by the
    // viewport.
    viewport.setViewedComponent (&rowContainer, false);
    viewport.setScrollBarsShown (true, false);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, p.silver);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::trackColourId, p.snow);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::backgroundColourId, p.bg);
    addAndMakeVisible (viewport);

    for (auto* b : { &resetButton, &doneButton })
    {
        b->setLookAndFeel (&buttonLookAndFeel);
        // A focused button would react to keys such as Return itself, which would then not reach
        // the capture.
        b->setWantsKeyboardFocus (false);
        addAndMakeVisible (b);
    }
    ButtonColours::setFillAndText (resetButton, p.border, p.nearBlack);
    ButtonColours::setFillAndText (doneButton, p.nearBlack, juce::Colours::white);

    resetButton.onClick = [this]
    {
        // Reset also ends any capture. The message and flag are set before the rebuild so that the
        // label shows the message rather than "Listening".
        controller.resetToDefaults();
        statusMessage = "Defaults restored";
        capturing = false;
        rebuildRows();
    };
    doneButton.onClick = [this]
    {
        // Does nothing when the component is not inside a DialogWindow.
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (0);
    };

    // Lays out the fixed children while there are no rows yet; rebuildRows then calls resized
    // again to place the rows.
    setSize (640, 520);
    rebuildRows();
}

ShortcutsSettingsDialog::~ShortcutsSettingsDialog()
{
    // Detaches the buttons so that neither still points to buttonLookAndFeel while the members are
    // destroyed.
    resetButton.setLookAndFeel (nullptr);
    doneButton.setLookAndFeel (nullptr);
}

// Returns null when no row has this id. The pointer dangles after the next rebuildRows, so fetch
// it again after any change.
ShortcutsSettingsDialog::RowComponent* ShortcutsSettingsDialog::getRow (ShortcutCommandId id)
{
    for (auto& r : rows)
        if (r->row.id == id)
            return r.get();
    return nullptr;
}

// Replaces each row with a fresh one from the controller. It may run from inside a row's own
// mouseUp, which is why that callback is copied and captures no row.
void ShortcutsSettingsDialog::rebuildRows()
{
    rows.clear();
    rowContainer.removeAllChildren();
    int i = 0;
    for (auto& data : controller.getBindingRows())
    {
        // Read data.id here, before data is moved into the row on the next line.
        const bool listening = capturing && data.id == captureId;
        auto row = std::make_unique<RowComponent> (std::move (data), listening, i++);
        // The callback runs as a copy that can outlive its row; the safe pointer turns it into a
        // no-op if the dialog itself has gone.
        juce::Component::SafePointer<ShortcutsSettingsDialog> safe (this);
        row->onCaptureRequested = [safe] (ShortcutCommandId id)
        {
            if (auto* self = safe.getComponent())
                self->startCapture (id);
        };
        // Adding by reference does not pass ownership, which stays with the rows vector.
        rowContainer.addAndMakeVisible (*row);
        rows.push_back (std::move (row));
    }
    // While listening, the label ignores statusMessage; keyPressed therefore writes a refusal's
    // reason over it afterwards.
    statusLabel.setText (capturing ? juce::String ("Listening") : statusMessage, juce::dontSendNotification);
    // Called directly because the dialog's size has not changed, yet the new rows have no bounds
    // and the container's height depends on their number.
    resized();
    repaint();
}

void ShortcutsSettingsDialog::startCapture (ShortcutCommandId id)
{
    // Starting on another row while one is listening just moves the capture, as there is a single
    // captureId.
    captureId = id;
    capturing = true;
    statusMessage = {};
    rebuildRows();
    // The click and the rebuild can leave the focus elsewhere, and without it the next key would
    // not arrive here.
    grabKeyboardFocus();
}

// Returns false when not listening, so that the key passes on to the parents; while listening it
// uses up each key, accepted or not.
bool ShortcutsSettingsDialog::keyPressed (const juce::KeyPress& key)
{
    if (! capturing)
        return false;
    // Plain Escape cancels and is not offered to the controller. Escape with a modifier does not
    // match here and is tried as a binding.
    if (key == juce::KeyPress::escapeKey)
    {
        statusMessage = {};
        capturing = false;
        rebuildRows();
        return true;
    }
    const auto result = controller.trySetBinding (captureId, key);
    statusMessage = result.message;
    // Cleared before the rebuild, so an accepted key's row is drawn with its binding rather than
    // the prompt.
    if (result.ok)
        capturing = false;
    rebuildRows();
    // A refused key keeps listening; its reason shows until the next key.
    if (! result.ok)
        statusLabel.setText (result.message, juce::dontSendNotification);
    grabKeyboardFocus();
    return true;
}

void ShortcutsSettingsDialog::paint (juce::Graphics& g)
{
    const auto& p = ThemeManager::current();
    // The component is opaque, so paint has to cover its whole area.
    g.fillAll (p.bg);
    g.setColour (p.border);
    // The frame lies 18 pixels in and the contents start at 24, leaving 6 between them.
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (18.0f), 12.0f, 1.0f);
}

// Lays out from the outside in, clamping each part to the space left so that no size goes
// negative. At 640 by 520, W is 592 and H is 472: the header takes 24 to 60, the viewport 70 to
// 446 and the buttons 460 to 496.
void ShortcutsSettingsDialog::resized()
{
    const int W = juce::jmax (getWidth() - 48, 0);
    const int H = juce::jmax (getHeight() - 48, 0);
    const int h1 = juce::jmin (H, 36);
    const int t = juce::jmin (W, 230);
    titleLabel.setBounds (24, 24, t, h1);
    statusLabel.setBounds (24 + t, 24, W - t, h1);

    const int g = juce::jmin (H - h1, 10);
    const int E = H - h1 - g;
    const int b = juce::jmin (E, 36);
    const int buttonsY = 24 + H - b;
    const int doneW = juce::jmin (W, 88);
    doneButton.setBounds (24 + W - doneW, buttonsY, doneW, b);
    // Done keeps its width first; the gap and then Reset shrink when space runs out. At full size
    // Done starts at 528 and Reset at 386.
    const int gap = juce::jmin (10, W - doneW);
    const int resetW = juce::jmin (132, juce::jmax (W - doneW - gap, 0));
    resetButton.setBounds (24 + W - doneW - gap - resetW, buttonsY, resetW, b);

    const int top = 24 + h1 + g;
    const int viewHeight = juce::jmax (E - b - juce::jmin (14, E - b), 0);
    viewport.setBounds (24, top, W, viewHeight);

    // The container takes the full height of the rows, which may exceed the viewport; at a
    // viewport height of 376, an eleventh row makes it scroll.
    rowContainer.setSize (W, rowHeight * (int) rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowHeight * (int) i, W, rowHeight);
}
