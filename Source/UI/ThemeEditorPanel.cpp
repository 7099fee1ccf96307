/*
 * Edits the live palette of a ThemeManager, one row per colour role, and saves, replaces or
 * deletes the theme that holds it. A row writes its new colour straight into the manager and calls
 * changed(), which tells the owner and then refreshes the panel, so an edit shows at once and is
 * kept on disk only by a save. Saving and deleting also report through filesChanged(). Questions
 * to the user are answered later, so their callbacks hold a weak reference and check that the
 * panel still exists.
 */
#include "ThemeEditorPanel.h"

#include "SmallButtonLookAndFeel.h"
#include "AlertBox.h"
#include "UiSymbols.h"

#include <array>
#include <cmath>

namespace
{
// The built-in theme's name. The panel neither saves under it nor deletes it, and a theme with
// this name is not marked as modified by a reset.
const juce::String kLight ("Light");

// The picker's swatches are the house greys; the user cannot replace them.
class BrandColourSelector : public juce::ColourSelector
{
public:
    // The flags leave out the alpha channel, so the picker has no alpha slider.
    BrandColourSelector()
        : juce::ColourSelector (juce::ColourSelector::showColourAtTop | juce::ColourSelector::editableColour
                                    | juce::ColourSelector::showSliders | juce::ColourSelector::showColourspace,
                                4, 7)
    {
    }

    int getNumSwatches() const override { return (int) swatches.size(); }
    juce::Colour getSwatchColour (int index) const override
    {
        // The clamp keeps an index outside 0 to 6 within the array.
        return juce::Colour (swatches[(size_t) juce::jlimit (0, (int) swatches.size() - 1, index)]);
    }
    void setSwatchColour (int, const juce::Colour&) override {}

private:
    static constexpr std::array<juce::uint32, 7> swatches { 0xFFF9F9F9, 0xFFE5E5E5, 0xFFA3A3A3, 0xFF737373,
                                                           0xFF525252, 0xFF262626, 0xFF0A0A0A };
};

// A warning box with a confirming button and "Cancel", over the panel; onConfirm runs
// only for the confirming button.
void askFirst (juce::Component& panel, const juce::String& title, const juce::String& message,
               const juce::String& confirmButton, std::function<void()> onConfirm)
{
    // The confirming button is added first, and answer 1 stands for it below; any other answer
    // drops onConfirm without running it.
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle (title)
                             .withMessage (message)
                             .withButton (confirmButton)
                             .withButton ("Cancel")
                             .withAssociatedComponent (&panel);
    AlertBox::showAsync (options, [onConfirm = std::move (onConfirm)] (int answer)
    {
        if (answer == 1)
            onConfirm();
    });
}

// Weighted root mean square of the channels, from 0 for black to 1 for white. The weights add up
// to 1, so a grey gives its own level, while pure green gives about 0.83 and pure blue about 0.26.
double perceivedBrightness (juce::Colour c)
{
    const double r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    return std::sqrt (0.241 * r * r + 0.691 * g * g + 0.068 * b * b);
}
} // namespace

//==============================================================================
ThemeEditorPanel::ThemeEditorPanel (ThemeManager& themesToEdit) : themes (themesToEdit)
{
    header.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (header);

    closeButton.setButtonText (UiSymbols::utf8 ("\xc3\x97")); // ×
    for (auto* b : { &saveButton, &saveAsButton, &deleteButton, &resetAllButton, &closeButton })
        addAndMakeVisible (b);

    saveButton.onClick = [this] { saveClicked(); };
    saveAsButton.onClick = [this] { promptSaveAs(); };
    deleteButton.onClick = [this] { confirmDelete(); };
    resetAllButton.onClick = [this] { resetAllClicked(); };
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };

    // The false keeps ownership of content with the panel, so the viewport does not delete it.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    juce::String lastGroup;
    const auto& roles = ThemeManager::roles();
    for (int i = 0; i < (int) roles.size(); ++i)
    {
        // A header is added wherever the group differs from the previous role's, so the roles of a
        // group must be adjacent in the list; a split group would get two headers. resized()
        // repeats this walk and relies on the same order.
        if (roles[(size_t) i].group != lastGroup)
        {
            lastGroup = roles[(size_t) i].group;
            content.addAndMakeVisible (groupHeaders.add (new GroupHeader (themes, lastGroup)));
        }
        content.addAndMakeVisible (rows.add (new RoleRow (*this, i)));
    }

    refresh();
}

ThemeEditorPanel::~ThemeEditorPanel()
{
    // Rows first: each dismisses a colour call-out it still has open.
    rows.clear();
    groupHeaders.clear();
}

// The steps meet without a jump: 400 gives 320, 600 gives 520 and 800 gives 720. An owner lower
// than 320 gets a window taller than itself.
int ThemeEditorPanel::windowHeightFor (int ownerHeight)
{
    if (ownerHeight < 400)
        return 320;
    if (ownerHeight < 800)
        return ownerHeight - 80;
    return 720;
}

// Brings the title, buttons and colours in line with the manager. The rows are only repainted, not
// rebuilt, so a colour call-out opened from one stays connected while its colour is being changed.
void ThemeEditorPanel::refresh()
{
    const auto& p = themes.palette;
    header.setText ("Theme: " + themes.name + (themes.modified ? " *" : ""), juce::dontSendNotification);
    header.setColour (juce::Label::textColourId, p.text);

    const bool builtin = themes.name == kLight;
    // Save needs a user theme with changes, Delete any user theme; Save As and the reset stay
    // available for the built-in one too.
    saveButton.setEnabled (! builtin && themes.modified);
    deleteButton.setEnabled (! builtin);
    for (auto* b : { &saveButton, &saveAsButton, &deleteButton, &resetAllButton, &closeButton })
    {
        b->setColour (juce::TextButton::buttonColourId, p.snow);
        b->setColour (juce::TextButton::textColourOffId, p.text);
    }
    repaint();
    content.repaint();
}

// The owner's callback runs before the refresh, so the panel redraws with whatever the callback
// left in the manager.
void ThemeEditorPanel::changed()
{
    if (onThemeChanged)
        onThemeChanged();
    refresh();
}

void ThemeEditorPanel::filesChanged()
{
    if (onThemeFilesChanged)
        onThemeFilesChanged();
}

void ThemeEditorPanel::saveClicked()
{
    // The name is tested again here, whatever state the button is in. Only a successful save is
    // reported, and onThemeChanged is not called because no colour has changed.
    if (themes.name != kLight && themes.saveAs (themes.name))
    {
        filesChanged();
        refresh();
    }
}

// Asks for a name, then takes one of three ways: the current name is saved at once, a free name is
// saved after the file lookup, and a taken name only after a second question. Cancel, a name that
// is empty once sanitised, and the built-in name all end it with nothing saved.
void ThemeEditorPanel::promptSaveAs()
{
    auto* alert = new juce::AlertWindow ("Save Theme As", "Theme name:", juce::MessageBoxIconType::NoIcon, this);
    alert->addTextEditor ("name", themes.name == kLight ? juce::String() : themes.name);
    alert->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    alert->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::WeakReference<ThemeEditorPanel> weak (this);
    AlertBox::show (*alert, juce::ModalCallbackFunction::create ([weak, alert] (int result)
    {
        auto* self = weak.get();
        if (result != 1 || self == nullptr)
            return;
        // The name is read from the alert itself, so the window must still exist while this
        // callback runs.
        const auto name = ThemeManager::sanitiseName (alert->getTextEditorContents ("name"));
        if (name.isEmpty() || name == kLight)
            return;
        if (name == self->themes.name)
        {
            self->saveUnder (name);
            return;
        }
        // The first lambda carries a copy of the file and no pointer to the panel. The second gets
        // its answer and goes through the weak reference again, since the panel may have closed in
        // between. An empty File counts as a name not taken.
        self->nameLook.run<bool> (self->lookGuard,
                                  [file = self->themes.themeFileFor (name)] { return file != juce::File() && file.existsAsFile(); },
                                  [weak, name] (bool taken)
                                  {
                                      auto* panel = weak.get();
                                      if (panel == nullptr)
                                          return;
                                      if (! taken)
                                      {
                                          panel->saveUnder (name);
                                          return;
                                      }
                                      askFirst (*panel, "Replace Theme", "Replace existing theme \"" + name + "\"?", "Replace", [weak, name]
                                      {
                                          if (auto* p = weak.get())
                                              p->saveUnder (name);
                                      });
                                  });
    }));
}

// On success both callbacks fire, as the current theme's name may have changed along with the
// files. A failed save leaves the panel as it was.
void ThemeEditorPanel::saveUnder (const juce::String& name)
{
    if (themes.saveAs (name))
    {
        filesChanged();
        changed();
    }
}

void ThemeEditorPanel::confirmDelete()
{
    if (themes.name == kLight)
        return;
    // A copy of the name is kept for the callback, so the theme deleted is the one the question
    // named, even if another has become current by then.
    const auto name = themes.name;
    juce::WeakReference<ThemeEditorPanel> weak (this);
    askFirst (*this, "Delete Theme", "Delete theme \"" + name + "\"? This cannot be undone.", "Delete", [weak, name]
    {
        if (auto* self = weak.get())
        {
            self->themes.deleteTheme (name);
            self->filesChanged();
            self->changed();
        }
    });
}

void ThemeEditorPanel::resetAllClicked()
{
    // Writes the palette fields directly through the role's member pointer, so that one changed()
    // at the end covers the whole set.
    for (int i = 0; i < ThemeManager::numRoles; ++i)
        themes.palette.*(ThemeManager::roles()[(size_t) i].offset) = ThemeManager::baseValue (i);
    themes.modified = themes.name != kLight;
    changed();
}

void ThemeEditorPanel::paint (juce::Graphics& g)
{
    const auto& p = themes.palette;
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (p.bg);
    g.fillRoundedRectangle (bounds, 12.0f);
    g.setColour (p.lightGray);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 12.0f, 1.0f);
}

void ThemeEditorPanel::resized()
{
    const int innerW = juce::jmax (0, getWidth() - 24);
    const int innerH = juce::jmax (0, getHeight() - 24);
    auto inner = juce::Rectangle<int> (12, 12, innerW, innerH);

    auto headerRow = inner.removeFromTop (juce::jmin (innerH, 30));
    closeButton.setBounds (headerRow.removeFromRight (juce::jmin (innerW, 30)));
    header.setBounds (headerRow);

    // The row takes the bottom 32 pixels inside the margin, less 4 at its top. In a panel 324 high
    // it runs from 284 to 312, and the viewport set below ends at 280.
    auto buttonRow = juce::Rectangle<int> (12, 12 + innerH - 32, innerW, 32).withTrimmedTop (4);
    // 18 is three gaps of 6. An inner width of 300 gives 70 for each of the first three buttons,
    // and the last takes the remaining 72, rounding included.
    const int buttonW = (innerW - 18) / 4;
    int x = buttonRow.getX();
    for (auto* b : { &saveButton, &saveAsButton, &deleteButton })
    {
        b->setBounds (x, buttonRow.getY(), buttonW, buttonRow.getHeight());
        x += buttonW + 6;
    }
    resetAllButton.setBounds (x, buttonRow.getY(), juce::jmax (0, buttonRow.getRight() - x), buttonRow.getHeight());

    viewport.setBounds (12, 46, innerW, juce::jmax (0, innerH - 66));

    // Room for the scroll bar is set aside whether or not it shows, so the rows keep their width
    // and the swatches are not covered.
    const int contentW = juce::jmax (0, viewport.getWidth() - viewport.getScrollBarThickness());
    int y = 0;
    int headerIndex = 0;
    juce::String lastGroup;
    const auto& roles = ThemeManager::roles();
    for (int i = 0; i < rows.size(); ++i)
    {
        if (roles[(size_t) i].group != lastGroup)
        {
            lastGroup = roles[(size_t) i].group;
            // headerIndex matches the constructor's order of creation because both walk the roles
            // with the same group test.
            groupHeaders[headerIndex++]->setBounds (0, y, contentW, groupHeaderHeight);
            y += groupHeaderHeight;
        }
        rows[i]->setBounds (0, y, contentW, rowHeight);
        y += rowHeight;
    }
    content.setSize (contentW, y);
}

//==============================================================================
ThemeEditorPanel::GroupHeader::GroupHeader (ThemeManager& t, const juce::String& g) : themes (t), group (g)
{
    // A header ignores the mouse, so clicks on it go to the component behind.
    setInterceptsMouseClicks (false, false);
}

void ThemeEditorPanel::GroupHeader::paint (juce::Graphics& g)
{
    g.setColour (themes.palette.textDim);
    g.setFont (SmallButtonLookAndFeel::regularFont (12.0f, true));
    g.drawText (group.toUpperCase(), juce::Rectangle<int> (12, 0, juce::jmax (0, getWidth() - 24), getHeight()),
                juce::Justification::centredLeft, true);
}

//==============================================================================
ThemeEditorPanel::RoleRow::RoleRow (ThemeEditorPanel& o, int index) : owner (o), roleIndex (index) {}

// The call-out can outlive the row, and dismissing it does not delete it at once. The row
// therefore stops listening first, or a late colour change would reach a deleted object. The
// selector is expected as the box's first child.
ThemeEditorPanel::RoleRow::~RoleRow()
{
    if (auto* box = callOut.getComponent())
    {
        if (auto* selector = dynamic_cast<juce::ColourSelector*> (box->getChildComponent (0)))
            selector->removeChangeListener (this);
        box->dismiss();
    }
}

// The swatch is at most 56 wide and ends 12 pixels from the right edge: a row 280 wide puts it at
// 212 to 268. A row narrower than 80 shrinks it, down to zero width.
juce::Rectangle<int> ThemeEditorPanel::RoleRow::swatchBounds() const
{
    const int c = juce::jmax (0, getWidth() - 24);
    const int s = juce::jmin (c, 56);
    return { c - s + 12, 4, s, juce::jmax (0, getHeight() - 8) };
}

void ThemeEditorPanel::RoleRow::paint (juce::Graphics& g)
{
    const auto& p = owner.themes.palette;
    const auto& role = ThemeManager::roles()[(size_t) roleIndex];
    const auto colour = p.*(role.offset);

    g.setColour (p.text);
    g.setFont (SmallButtonLookAndFeel::regularFont (13.0f));
    // In a row 280 wide the label ends at 196, 16 pixels short of the swatch.
    g.drawText (role.label, juce::Rectangle<int> (12, 0, juce::jmax (0, getWidth() - 96), getHeight()),
                juce::Justification::centredLeft, true);

    const auto swatch = swatchBounds().toFloat();
    g.setColour (colour);
    g.fillRoundedRectangle (swatch, 6.0f);
    g.setColour (p.lightGray);
    g.drawRoundedRectangle (swatch, 6.0f, 1.0f);

    // The hex text turns black on light colours and white on dark ones: grey A3A3A3 has brightness
    // 0.64 and gets black, 737373 has 0.45 and gets white.
    g.setColour (perceivedBrightness (colour) > 0.5 ? juce::Colours::black : juce::Colours::white);
    g.setFont (SmallButtonLookAndFeel::regularFont (10.0f));
    g.drawText (colour.toDisplayString (false), swatchBounds(), juce::Justification::centred, false);
}

void ThemeEditorPanel::RoleRow::mouseDown (const juce::MouseEvent& e)
{
    if (! swatchBounds().contains (e.getPosition()))
        return;

    // Right-click, or Alt-click, puts the role back to its Light value.
    if (e.mods.isPopupMenu() || e.mods.isAltDown())
    {
        owner.themes.setRole (roleIndex, ThemeManager::baseValue (roleIndex));
        owner.changed();
        return;
    }

    const auto& role = ThemeManager::roles()[(size_t) roleIndex];
    auto selector = std::make_unique<BrandColourSelector>();
    selector->setName (role.label);
    // The colour is set without a notification and before the row starts listening, so opening the
    // picker does not count as an edit.
    selector->setCurrentColour (owner.themes.palette.*(role.offset), juce::dontSendNotification);
    selector->setSize (280, 320);
    selector->addChangeListener (this);
    // With no parent component given, the call-out sits on the desktop and needs the swatch's area
    // in screen coordinates. It takes over the selector; the row only keeps a reference for its
    // destructor.
    const auto screenArea = getScreenBounds().getPosition() + swatchBounds().getPosition();
    callOut = &juce::CallOutBox::launchAsynchronously (std::move (selector),
                                                       swatchBounds().withPosition (screenArea), nullptr);
}

void ThemeEditorPanel::RoleRow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* selector = dynamic_cast<juce::ColourSelector*> (source);
    if (selector == nullptr)
        return;
    // Each change in the picker is applied at once. Alpha is forced to full, so 80FF0000 is stored
    // as FFFF0000 and a role set here is opaque.
    owner.themes.setRole (roleIndex, selector->getCurrentColour().withAlpha ((juce::uint8) 0xFF));
    owner.changed();
}
