/*
 * Asks for the settings of a variation and hands them to a callback when the user confirms. launch
 * builds the component, gives it to a dialog window and returns while that is still open; the
 * constructor fills the controls from its arguments and the current theme. The classes on offer
 * depend on the loop or one-shot toggle: rebuildRoutingCombo refills the list from the routings
 * table, and closeDialog turns the choice back into a routing value through the same table. The
 * two buttons, Return and Escape all end in closeDialog, which reads the controls before it ends
 * the modal state.
 */
#include "CreateVariationDialog.h"

#include "ButtonColours.h"
#include "ThemeManager.h"
#include "Platform/PlatformFonts.h"

#include <cmath>

namespace
{
juce::Font sansFont (float height)
{
    return PlatformFonts::makeFont (juce::Font::getDefaultSansSerifFontName(), height);
}

// Small plain text on the toggles, the combo boxes and their menus, with menu colours
// taken from the theme each time a menu opens.
class SmallTextLNF : public juce::LookAndFeel_V4
{
public:
    SmallTextLNF() { applyThemeColours(); }

    juce::Font getTextButtonFont (juce::TextButton&, int) override { return sansFont (11.0f); }
    juce::Font getPopupMenuFont() override { return sansFont (11.0f); }
    juce::Font getComboBoxFont (juce::ComboBox&) override { return sansFont (11.0f); }

    void drawPopupMenuBackground (juce::Graphics& g, int, int) override
    {
        // The background is painted before the items, so the items already use the colours set
        // here. The shared instance outlives theme changes and would otherwise keep the colours
        // from its construction.
        applyThemeColours();
        g.fillAll (ThemeManager::current().bg);
    }

private:
    void applyThemeColours()
    {
        const auto& theme = ThemeManager::current();
        // A black veil on a light background or a white one on a dark background makes the
        // highlight stand out slightly in either theme. The cast selects the 0 to 255 form of
        // withAlpha, so 6 is about 2 percent.
        const auto veil = theme.bg.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white;
        setColour (juce::PopupMenu::backgroundColourId, theme.bg);
        setColour (juce::PopupMenu::textColourId, theme.nearBlack);
        setColour (juce::PopupMenu::highlightedBackgroundColourId, theme.bg.overlaidWith (veil.withAlpha ((juce::uint8) 6)));
        setColour (juce::PopupMenu::highlightedTextColourId, theme.pureBlack);
        setColour (juce::PopupMenu::headerTextColourId, theme.stone);
    }
};

// A black disc with a white dot at the knob's angle.
class BigBlackKnobLNF : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                           float startAngle, float endAngle, juce::Slider&) override
    {
        const auto area = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (4.0f);
        // The smaller side is the diameter, which keeps the disc round and centred in an oblong
        // area.
        const float d = juce::jmin (area.getWidth(), area.getHeight());
        const auto c = area.getCentre();
        g.setColour (ThemeManager::current().pureBlack);
        g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (c));

        // position runs from 0 to 1 across the slider's range, so 0.5 lands midway between the two
        // angles.
        const float angle = startAngle + position * (endAngle - startAngle);
        // The dot scales with the knob but never falls below a radius of 3 pixels, a limit that
        // takes over when d is under 50.
        const float radius = juce::jmax (0.06f * d, 3.0f);
        // Angles run clockwise from twelve o'clock, hence sine for x and minus cosine for y: at
        // angle 0 the dot is straight above the centre. Its centre lies 0.39 d out and its scaled
        // radius is 0.06 d, so it reaches 0.45 d and stays inside the disc's 0.5 d.
        const juce::Point<float> dot (c.x + 0.39f * d * std::sin (angle), c.y - 0.39f * d * std::cos (angle));
        g.setColour (juce::Colours::white);
        g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (dot));
    }
};

juce::LookAndFeel& smallTextLookAndFeel()
{
    // One instance serves all dialogs and is built at the first call. Being static, it outlives
    // the controls that point to it.
    static SmallTextLNF instance;
    return instance;
}

juce::LookAndFeel& knobLookAndFeel()
{
    static BigBlackKnobLNF instance;
    return instance;
}

// The seven routing values with their class and sound type.
struct Routing
{
    // value is the text handed to the callback and matched against a stored routing after
    // lower-casing, so it must be written in lower case. label must equal an entry of
    // routingBaseLabels.
    const char* value;
    const char* label;
    bool isLoop;
};

// Each pair of label and loop flag occurs once, so a lookup has one answer. Drum alone has both a
// loop and a one-shot row; the other classes exist in one sound type.
constexpr Routing routings[] = {
    { "drum-loop", "Drum", true },         { "drum-oneshot", "Drum", false }, { "chord-loop", "Chord", true },
    { "melodic-loop", "Melodic", true },   { "texture-loop", "Texture", true }, { "tonal-oneshot", "Tonal", false },
    { "fx-oneshot", "FX", false },
};

// The index is the key number used throughout the dialog, from 0 for C to 11 for B.
constexpr const char* pitchNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

void styleLabel (juce::Label& label, const juce::String& text, float height, juce::Colour colour,
                 juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (sansFont (height));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (justification);
}
} // namespace

//==============================================================================
const juce::StringArray& CreateVariationDialog::routingBaseLabels()
{
    // The order matters: a combo item's id is its index here plus 1, which makes Auto id 1. A new
    // class needs an entry here and a row in routings.
    static const juce::StringArray labels { "Auto", "Drum", "Chord", "Melodic", "Texture", "Tonal", "FX" };
    return labels;
}

juce::String CreateVariationDialog::composeRoutingEnum (const juce::String& classLabel, bool isLoop)
{
    // "Chord" as a loop gives "chord-loop", while "Chord" as a one-shot has no row and gives an
    // empty string. rebuildRoutingCombo uses that empty result to leave a class out, and "Auto" is
    // empty for the same reason.
    for (const auto& r : routings)
        if (classLabel == r.label && isLoop == r.isLoop)
            return r.value;
    return {};
}

juce::String CreateVariationDialog::computeAutoBaseClass (const SampleRecord& record)
{
    // The category is tested before the loop flag, so a loop in category 3 is still "Drum".
    if (record.category >= 1 && record.category <= 6)
        return "Drum";
    if (record.category == 10)
        return "FX";
    // The limit is inclusive: a confidence of 0.7 gives "Melodic", 0.69 gives "Texture".
    if (record.isLoop)
        return record.pitchConfidence >= 0.7f ? "Melodic" : "Texture"; // NaN compares false
    return "Tonal";
}

juce::String CreateVariationDialog::queueText (int queuedJobs)
{
    // The empty text goes with the constructor hiding the label when no job is waiting.
    if (queuedJobs <= 0)
        return {};
    return "Queue: " + juce::String (queuedJobs) + (queuedJobs == 1 ? " job pending" : " jobs pending");
}

// Used for both the number on display and the result, so the user gets the amount shown. In the
// usual rounding mode 2.5 becomes 2 and 3.5 becomes 4.
int CreateVariationDialog::wholeAmount (double knobValue)
{
    // roundToInt rounds in the FPU's default mode: a half goes to the even neighbour.
    return juce::roundToInt (knobValue);
}

//==============================================================================
CreateVariationDialog::CreateVariationDialog (int amount, int count, bool isLoop, int queuedJobs,
                                              int preselectedTargetKey, int sourceKeyIn,
                                              const juce::String& storedRouting, const juce::String& proposed,
                                              ResultCallback callback)
    : proposedClass (proposed), sourceKey (sourceKeyIn), onResult (std::move (callback))
{
    const auto& theme = ThemeManager::current();
    // setSize calls resized at once. That works this early because the controls are members and
    // can take their bounds before they are added as children.
    setSize (dialogWidth, dialogHeight);
    setWantsKeyboardFocus (true);

    styleLabel (titleLabel, "Create Variation", 15.0f, theme.nearBlack, juce::Justification::centredLeft);
    styleLabel (soundTypeLabel, "Sound Type", 12.0f, theme.textDim, juce::Justification::centredLeft);
    styleLabel (classLabel, "Variation class", 12.0f, theme.textDim, juce::Justification::centredLeft);
    styleLabel (keyLabel, "Key  (pitch-shift source to target key)", 12.0f, theme.textDim,
                juce::Justification::centredLeft);
    styleLabel (amountLabel, "Amount  (1 = close continuation, 10 = looser style)", 12.0f, theme.textDim,
                juce::Justification::centredLeft);
    styleLabel (countLabel, "Count  (slots per generation)", 12.0f, theme.textDim, juce::Justification::centredLeft);
    styleLabel (amountValueLabel, {}, 20.0f, theme.nearBlack, juce::Justification::centredRight);
    styleLabel (countValueLabel, {}, 20.0f, theme.nearBlack, juce::Justification::centredRight);
    // Replaces the height of 20 that styleLabel has just set.
    countValueLabel.setFont (sansFont (18.0f));

    styleLabel (queueLabel, queueText (queuedJobs), 11.0f, theme.textDim, juce::Justification::centredLeft);
    queueLabel.setVisible (queuedJobs > 0);

    ButtonColours::setFillAndText (cancelButton, theme.snow, theme.nearBlack);
    ButtonColours::setFillAndText (createButton, theme.text, juce::Colours::white);
    cancelButton.onClick = [this] { closeDialog (false); };
    createButton.onClick = [this] { closeDialog (true); };

    // A stored routing fixes the class and the sound type; otherwise the caller's loop flag.
    juce::String storedClass;
    // Stands unless a stored routing matches below; an empty or unknown one leaves this flag and
    // an empty storedClass.
    bool loop = isLoop;
    const auto stored = storedRouting.trim().toLowerCase();
    for (const auto& r : routings)
        if (stored == r.value)
        {
            // " Drum-Loop " is trimmed and lower-cased, matches the first row and yields "Drum"
            // with loop true.
            storedClass = r.label;
            loop = r.isLoop;
        }

    for (auto* toggle : { &oneShotToggle, &loopToggle })
    {
        toggle->setClickingTogglesState (true);
        // The shared group id makes the toggles exclusive: switching one on switches the other
        // off.
        toggle->setRadioGroupId (toggleRadioGroup);
        toggle->setLookAndFeel (&smallTextLookAndFeel());
        toggle->setColour (juce::TextButton::buttonColourId, theme.bg);
        toggle->setColour (juce::TextButton::buttonOnColourId, theme.text);
        toggle->setColour (juce::TextButton::textColourOffId, theme.nearBlack);
        toggle->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        // The handler asks the loop toggle for its state whichever button was clicked, so one
        // handler fits both.
        toggle->onClick = [this] { rebuildRoutingCombo (loopToggle.getToggleState()); };
    }
    (loop ? loopToggle : oneShotToggle).setToggleState (true, juce::dontSendNotification);

    styleCombo (classCombo);
    // The list has to exist before the stored class can be selected in it. loop and storedClass
    // come from the same table row, so that class is among the items; without a stored class the
    // selection made here stays.
    rebuildRoutingCombo (loop);
    if (storedClass.isNotEmpty())
        for (int i = 0; i < classCombo.getNumItems(); ++i)
            if (classCombo.getItemText (i) == storedClass)
            {
                classCombo.setSelectedItemIndex (i, juce::dontSendNotification);
                break;
            }

    styleCombo (keyCombo);
    // Id 0 means no selection in a combo box, so 1 stands for no shift and key k has id k + 2.
    // closeDialog undoes this offset.
    keyCombo.addItem ("Source (no shift)", 1);
    for (int k = 0; k < 12; ++k)
        keyCombo.addItem (juce::String (pitchNames[k]) + (k == sourceKey ? " (original)" : ""), k + 2);
    // A source key from 0 to 11 takes precedence, and preselectedTargetKey counts only without
    // one. A source key of 9 selects id 11, "A (original)".
    if (sourceKey >= 0 && sourceKey < 12)
        keyCombo.setSelectedId (sourceKey + 2, juce::dontSendNotification);
    else if (preselectedTargetKey >= 0 && preselectedTargetKey < 12)
        keyCombo.setSelectedId (preselectedTargetKey + 2, juce::dontSendNotification);
    else
        keyCombo.setSelectedId (1, juce::dontSendNotification);
    keyCombo.onChange = [this] { updateKeyHint(); };

    styleLabel (keyHintLabel, juce::String::fromUTF8 ("source key unknown \xe2\x80\x94 shift will be skipped"), 11.0f,
                theme.textDim, juce::Justification::centredLeft);
    keyHintLabel.setVisible (sourceKey < 0);
    // A shift is counted from the source key, so without one there is nothing to choose;
    // closeDialog reports -1 in that case too.
    keyCombo.setEnabled (sourceKey >= 0);

    // An interval of 0 lets the knob turn smoothly; wholeAmount makes the value whole when it is
    // shown or returned.
    amountKnob.setRange (1.0, 10.0, 0.0);
    amountKnob.setLookAndFeel (&knobLookAndFeel());
    // The argument is clamped first, so 15 becomes 10. No notification is sent, which is why the
    // label is updated by hand below.
    amountKnob.setValue (juce::jlimit (1, 10, amount), juce::dontSendNotification);
    amountKnob.onValueChange = [this] { updateAmountLabel(); };
    updateAmountLabel();

    // The interval of 1 keeps the value whole, so casting it to int loses nothing.
    countSlider.setRange (1.0, 8.0, 1.0);
    countSlider.setColour (juce::Slider::thumbColourId, theme.text);
    countSlider.setColour (juce::Slider::trackColourId, theme.border);
    countSlider.setColour (juce::Slider::backgroundColourId, theme.border);
    countSlider.setValue (juce::jlimit (1, 8, count), juce::dontSendNotification);
    countSlider.onValueChange = [this] { updateCountLabel(); };
    updateCountLabel();

    amountKnob.setName ("amount");
    countSlider.setName ("count");
    keyCombo.setName ("key");
    classCombo.setName ("class");
    keyHintLabel.setName ("keyHint");
    queueLabel.setName ("queue");

    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &soundTypeLabel, &oneShotToggle, &loopToggle,
                                                            &classLabel, &classCombo, &keyLabel, &keyCombo,
                                                            &keyHintLabel, &amountLabel, &amountValueLabel,
                                                            &amountKnob, &countLabel, &countValueLabel, &countSlider,
                                                            &queueLabel, &cancelButton, &createButton })
    {
        // The dialog keeps the keyboard focus, so Return and Escape always reach it.
        c->setWantsKeyboardFocus (false);
        c->setMouseClickGrabsKeyboardFocus (false);
        // addChildComponent leaves visibility alone, so the key hint and the queue line keep the
        // state chosen above, while the other controls are made visible one by one.
        addChildComponent (c);
        if (c != &keyHintLabel && c != &queueLabel)
            c->setVisible (true);
    }
}

CreateVariationDialog::~CreateVariationDialog()
{
    // The looks are shared and live on, so the controls are detached from them before they are
    // destroyed. A control that is given one of these looks in the constructor needs a line here
    // as well.
    amountKnob.setLookAndFeel (nullptr);
    classCombo.setLookAndFeel (nullptr);
    keyCombo.setLookAndFeel (nullptr);
    oneShotToggle.setLookAndFeel (nullptr);
    loopToggle.setLookAndFeel (nullptr);
}

void CreateVariationDialog::launch (juce::Component* parent, int amount, int count, bool isLoop, int queuedJobs,
                                    int preselectedTargetKey, int sourceKey, const juce::String& storedRouting,
                                    const juce::String& proposedClass, ResultCallback onResult)
{
    auto dialog = std::make_unique<CreateVariationDialog> (amount, count, isLoop, queuedJobs, preselectedTargetKey,
                                                           sourceKey, storedRouting, proposedClass, std::move (onResult));
    // After release the window owns the dialog and may delete it, so the plain pointer must not be
    // used any more.
    juce::Component::SafePointer<CreateVariationDialog> safe (dialog.get());

    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (dialog.release());
    options.dialogTitle = "Create Variation";
    options.dialogBackgroundColour = ThemeManager::current().bg;
    options.componentToCentreAround = parent;
    // Closing by the window itself does not pass through closeDialog, so the callback is not
    // called, just as with Cancel.
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.launchAsync();

    // Only a component that is on screen can take the keyboard focus, so this waits until after
    // the launch and checks first.
    if (safe != nullptr && safe->isShowing())
        safe->grabKeyboardFocus();
}

//==============================================================================
void CreateVariationDialog::styleCombo (juce::ComboBox& combo)
{
    const auto& theme = ThemeManager::current();
    combo.setColour (juce::ComboBox::backgroundColourId, theme.bg);
    combo.setColour (juce::ComboBox::outlineColourId, theme.border);
    combo.setColour (juce::ComboBox::textColourId, theme.nearBlack);
    combo.setLookAndFeel (&smallTextLookAndFeel());
}

void CreateVariationDialog::rebuildRoutingCombo (bool isLoop)
{
    // Id 0 means nothing was selected, as on the first call from the constructor; the list then
    // starts on Auto.
    const bool hadSelection = classCombo.getSelectedId() != 0;
    const auto previousText = classCombo.getText();

    classCombo.clear (juce::dontSendNotification);
    // The wording of the first item depends on proposedClass, but its id stays 1, so the rest of
    // the code recognises Auto by id and not by text.
    classCombo.addItem (proposedClass.isNotEmpty() ? proposedClass + " (Auto)" : "Auto (classify on each render)", 1);
    const auto& labels = routingBaseLabels();
    // Starts at 1 because Auto has been added above. Ids follow the label index, not the position:
    // the one-shot list holds Auto 1, Drum 2, Tonal 6 and FX 7.
    for (int i = 1; i < labels.size(); ++i)
        if (composeRoutingEnum (labels[i], isLoop).isNotEmpty())
            classCombo.addItem (labels[i], i + 1);

    if (hadSelection)
        for (int i = 0; i < classCombo.getNumItems(); ++i)
            if (classCombo.getItemText (i) == previousText)
            {
                // A class that exists in both sound types survives the switch: Drum stays
                // selected, while Chord is missing from the one-shot list and falls back to Auto.
                classCombo.setSelectedItemIndex (i, juce::dontSendNotification);
                return;
            }
    classCombo.setSelectedId (1, juce::dontSendNotification);
}

void CreateVariationDialog::updateKeyHint()
{
    // The hint matters only when a key is chosen that cannot be applied; with id 1 no shift is
    // wanted.
    keyHintLabel.setVisible (sourceKey < 0 && keyCombo.getSelectedId() != 1);
}

void CreateVariationDialog::updateAmountLabel()
{
    amountValueLabel.setText (juce::String (wholeAmount (amountKnob.getValue())), juce::dontSendNotification);
}

void CreateVariationDialog::updateCountLabel()
{
    countValueLabel.setText (juce::String ((int) countSlider.getValue()), juce::dontSendNotification);
}

void CreateVariationDialog::closeDialog (bool ok)
{
    // The callback is taken out first, so a second call while the window is still closing finds
    // none and reports nothing. The explicit null is needed because a moved-from std::function has
    // no defined content.
    auto callback = std::move (onResult);
    onResult = nullptr;

    const int amount = wholeAmount (amountKnob.getValue());
    const int count = (int) countSlider.getValue();
    const bool isLoop = loopToggle.getToggleState();
    const int keyId = keyCombo.getSelectedId();
    // -1 means no shift, either by choice or because the source key is unknown. Otherwise id 11
    // gives key 9.
    const int targetKey = (sourceKey < 0 || keyId <= 1) ? -1 : keyId - 2;
    const int classId = classCombo.getSelectedId();
    // Turns the id back into its label; id 0, no selection, gives an empty text.
    const auto classText = classId >= 1 && classId <= routingBaseLabels().size() ? routingBaseLabels()[classId - 1]
                                                                                   : juce::String();
    // Auto and an empty text match no table row, so routing is empty and the receiver gets no
    // fixed class.
    const auto routing = composeRoutingEnum (classText, isLoop);

    // The window is deleted later by the modal manager; everything needed is read above.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (ok ? 1 : 0);

    // Runs last and on local copies, so it does not depend on the dialog's controls. After a
    // cancel the callback is dropped uncalled.
    if (ok && callback)
        callback (amount, count, {}, isLoop, targetKey, routing);
}

//==============================================================================
void CreateVariationDialog::paint (juce::Graphics& g)
{
    const auto& theme = ThemeManager::current();
    g.fillAll (theme.bg);
    g.setColour (theme.border);
    g.drawRect (getLocalBounds(), 1);
}

void CreateVariationDialog::resized()
{
    auto area = getLocalBounds().reduced (24);
    // Cuts a strip off the top of the remaining area; calls that ignore the result are gaps. When
    // the height runs out, later rows get 0.
    auto take = [&area] (int height) { return area.removeFromTop (juce::jmin (height, area.getHeight())); };

    titleLabel.setBounds (take (28));
    take (12);
    soundTypeLabel.setBounds (take (20));
    take (4);
    {
        auto row = take (30);
        // Two equal halves with a gap of 8: a row of 300 gives 146, 8 and 146.
        oneShotToggle.setBounds (row.removeFromLeft (row.getWidth() / 2 - 4));
        row.removeFromLeft (8);
        loopToggle.setBounds (row);
    }
    take (14);
    classLabel.setBounds (take (20));
    take (4);
    classCombo.setBounds (take (30));
    take (14);
    keyLabel.setBounds (take (20));
    take (4);
    keyCombo.setBounds (take (30));
    keyHintLabel.setBounds (take (16));
    take (14);
    {
        auto row = take (30);
        amountValueLabel.setBounds (row.removeFromRight (80));
        // Trimming the top moves the centred small text 4 pixels down, closer to the foot of the
        // large number beside it.
        amountLabel.setBounds (row.withTrimmedTop (8));
    }
    take (4);
    {
        auto row = take (140);
        // The knob's area is centred and at most 140 wide, so it is square when the row has its
        // full height.
        amountKnob.setBounds (row.withSizeKeepingCentre (juce::jmin (140, row.getWidth()), row.getHeight()));
    }
    take (14);
    {
        auto row = take (30);
        countValueLabel.setBounds (row.removeFromRight (80));
        countLabel.setBounds (row.withTrimmedTop (8));
    }
    take (4);
    countSlider.setBounds (take (30));
    take (14);

    // The buttons and the queue line are placed from the bottom upwards in whatever the rows above
    // have left. Cutting from the right puts Create at the edge and Cancel 12 pixels to its left.
    auto buttons = area.removeFromBottom (juce::jmin (36, area.getHeight()));
    createButton.setBounds (buttons.removeFromRight (120));
    buttons.removeFromRight (12);
    cancelButton.setBounds (buttons.removeFromRight (120));
    area.removeFromBottom (juce::jmin (6, area.getHeight()));
    queueLabel.setBounds (area.removeFromBottom (juce::jmin (16, area.getHeight())));
}

bool CreateVariationDialog::keyPressed (const juce::KeyPress& key)
{
    // With a modifier held the key is passed on unused, so Shift+Return does not confirm.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        closeDialog (true);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        // Returning true consumes the key, so the window's own Escape handling is not reached from
        // here.
        closeDialog (false);
        return true;
    }
    return false;
}
