/*
 * Builds a form for tempo and key, fills it from the current values and turns the input back into
 * two plain numbers for the callbacks. Automatic has its own form at each stage: a blank field and
 * list id 1 on screen, 0 and -1 in the values. launch creates the dialog, sets the callbacks and
 * hands ownership to the window; the buttons then run a callback, if one is set, and end the
 * window's modal state.
 */
#include "SetMusicalMetaDialog.h"

#include "ButtonColours.h"
#include "ThemeManager.h"
#include "Platform/PlatformFonts.h"

namespace
{
// The index is the key code, 0 for C up to 11 for B, so the order must not change.
const char* const keyNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

void styleLabel (juce::Label& label, const juce::String& text, float height, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (PlatformFonts::makeFont ("Arial", height));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::centredLeft);
}
} // namespace

SetMusicalMetaDialog::SetMusicalMetaDialog (int bpm, int key, const juce::String& source, int count)
{
    const auto& p = ThemeManager::current();
    setSize (460, 320);

    styleLabel (titleLabel, titleFor (count), 15.0f, p.nearBlack);
    styleLabel (bpmLabel, "BPM  (60-200, blank = auto)", 12.0f, p.textDim);
    styleLabel (keyLabel, "Key", 12.0f, p.textDim);

    bpmEditor.setFont (getLookAndFeel().getComboBoxFont (keyCombo));
    bpmEditor.setColour (juce::TextEditor::backgroundColourId, p.bg);
    bpmEditor.setColour (juce::TextEditor::outlineColourId, p.border);
    bpmEditor.setColour (juce::TextEditor::focusedOutlineColourId, p.text);
    bpmEditor.setColour (juce::TextEditor::textColourId, p.nearBlack);
    bpmEditor.setIndents (10, 4);
    bpmEditor.setJustification (juce::Justification::centredLeft);
    // Limits typing to three digits; the range is checked only by parseBpm when Apply is pressed.
    bpmEditor.setInputRestrictions (3, "0123456789");
    // Zero or less leaves the field blank, which brings up the "auto" hint and is read back as 0.
    bpmEditor.setText (bpm > 0 ? juce::String (bpm) : juce::String(), juce::dontSendNotification);
    bpmEditor.setTextToShowWhenEmpty ("auto", p.textDim);
    // Escape goes on to the window, which closes.
    bpmEditor.setEscapeAndReturnKeysConsumed (false);

    keyCombo.setColour (juce::ComboBox::backgroundColourId, p.bg);
    keyCombo.setColour (juce::ComboBox::outlineColourId, p.border);
    keyCombo.setColour (juce::ComboBox::textColourId, p.nearBlack);
    // A ComboBox keeps id 0 for "nothing selected", so the automatic entry takes 1 and the keys
    // start at 2.
    keyCombo.addItem ("(auto)", 1);
    for (int k = 0; k < 12; ++k)
        keyCombo.addItem (keyNames[k], k + 2);
    // A key outside 0..11 selects the automatic entry; key 9 selects id 11, which is "A".
    keyCombo.setSelectedId (key >= 0 && key < 12 ? key + 2 : 1, juce::dontSendNotification);

    styleLabel (sourceLabel, "Source: " + source, 11.0f, p.textDim);

    ButtonColours::setFillAndText (cancelButton, p.snow, p.nearBlack);
    ButtonColours::setFillAndText (clearButton, p.snow, p.nearBlack);
    ButtonColours::setFillAndText (applyButton, p.text, juce::Colours::white);

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &bpmLabel, &keyLabel, &bpmEditor, &keyCombo,
                                                                 &sourceLabel, &cancelButton, &clearButton, &applyButton })
        addAndMakeVisible (child);

    applyButton.onClick = [this]
    {
        // Both values are read before the callback runs, so nothing it does to the controls can
        // alter what is reported.
        const int newBpm = parseBpm (bpmEditor.getText());
        const int newKey = keyForItemId (keyCombo.getSelectedId());
        if (onApply)
            onApply (newBpm, newKey);
        close();
    };
    clearButton.onClick = [this]
    {
        if (onClear)
            onClear();
        close();
    };
    cancelButton.onClick = [this] { close(); };
}

SetMusicalMetaDialog::~SetMusicalMetaDialog() = default;

juce::String SetMusicalMetaDialog::titleFor (int count)
{
    if (count > 1)
        return "Set BPM / Key  (" + juce::String (count) + " samples)";
    return "Set BPM / Key";
}

int SetMusicalMetaDialog::parseBpm (const juce::String& text)
{
    int value = 0;
    for (auto c : text)
    {
        // Stops at the first character that is no digit: "120 bpm" gives 120, while "x120" gives
        // 0.
        if (! juce::CharacterFunctions::isDigit (c))
            break;
        value = value * 10 + (int) (c - '0');
        // Leaving here keeps the value from overflowing on a long run of digits: it is at most
        // 100000 before each multiplication by ten.
        if (value > 100000)
            return 0;
    }
    // A tempo out of range is not clamped to the nearest limit: 59 and 201 both become 0, which
    // means automatic.
    return value >= minBpm && value <= maxBpm ? value : 0;
}

int SetMusicalMetaDialog::keyForItemId (int itemId) noexcept
{
    // Reverses the ids set in the constructor: 2 gives 0 for C and 13 gives 11 for B. Id 1 and the
    // empty selection, 0, both give -1.
    return itemId >= 2 ? itemId - 2 : -1;
}

void SetMusicalMetaDialog::paint (juce::Graphics& g)
{
    g.fillAll (ThemeManager::current().bg);
}

void SetMusicalMetaDialog::resized()
{
    // Each removeFrom call cuts a strip off what is left, so the order of the calls is the layout.
    // The button row is taken first; of the 236 px then left at the initial height, the rows and
    // gaps use 188.
    auto area = getLocalBounds().reduced (24);
    auto buttons = area.removeFromBottom (36);

    titleLabel.setBounds (area.removeFromTop (28));
    area.removeFromTop (14);
    bpmLabel.setBounds (area.removeFromTop (18));
    bpmEditor.setBounds (area.removeFromTop (32));
    area.removeFromTop (14);
    keyLabel.setBounds (area.removeFromTop (18));
    keyCombo.setBounds (area.removeFromTop (32));
    area.removeFromTop (14);
    sourceLabel.setBounds (area.removeFromTop (18));

    // Placed from the right edge inwards, so on screen the order is Cancel, Clear, Apply.
    applyButton.setBounds (buttons.removeFromRight (100));
    buttons.removeFromRight (8);
    clearButton.setBounds (buttons.removeFromRight (100));
    buttons.removeFromRight (8);
    cancelButton.setBounds (buttons.removeFromRight (100));
}

// Does nothing when the dialog is not inside a DialogWindow, so the component can also be used
// without one.
void SetMusicalMetaDialog::close()
{
    // The window deletes itself, and this dialog with it, once its modal state ends.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

void SetMusicalMetaDialog::launch (juce::Component& parent, int bpm, int key, const juce::String& source, int count,
                                   std::function<void (int, int)> applyCallback, std::function<void()> clearCallback)
{
    auto dialog = std::make_unique<SetMusicalMetaDialog> (bpm, key, source, count);
    dialog->onApply = std::move (applyCallback);
    dialog->onClear = std::move (clearCallback);
    // Taken while the dialog is still at hand; it turns null if the field is deleted, so the check
    // after launching never touches a dead component.
    juce::Component::SafePointer<juce::TextEditor> field (&dialog->bpmEditor);

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Set BPM / Key";
    options.dialogBackgroundColour = ThemeManager::current().bg;
    // From here the launch options, and then the window, own the dialog; the unique_ptr is empty
    // and must not be used again.
    options.content.setOwned (dialog.release());
    options.componentToCentreAround = &parent;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    auto* window = options.launchAsync();

    // The tempo can be typed at once: focus goes to the field now, or, when the window
    // manager activates the window later, to its first focusable child, the field.
    if (window != nullptr)
        window->setWantsKeyboardFocus (false);
    // A component that is not on screen cannot take the keyboard focus, hence the isShowing test.
    if (field != nullptr && field->isShowing())
        field->grabKeyboardFocus();
}
