/*
 * Lays out and drives the rack's header and its scrolling slot list. Values pushed in through the
 * setters are stored and passed on to the child controls without firing the panel's callbacks,
 * while user edits travel the other way and are reported. The slot vector is the shared state: the
 * content builds its rows from it, resized derives the list height from it, and paint counts it
 * for the pill. Slots therefore have to be set before a focus index that refers to them.
 */
#include "StackRackPanel.h"

#include "ThemeManager.h"
#include "Platform/PlatformFonts.h"

namespace
{
// Gives the next `n` pixels from the right of [left, right), or what is left.
juce::Rectangle<int> takeRight (int& left, int& right, int n, int y, int h)
{
    // The width is cut to the space left, and `right` moves so that the next call continues from
    // there. With left 8 and right 30, a request for 40 gets 22, and later ones get 0.
    const int w = juce::jlimit (0, juce::jmax (0, right - left), n);
    right -= w;
    return { right, y, w, h };
}
} // namespace

juce::Font StackRackPanel::defaultFont (float height, int style)
{
    return PlatformFonts::makeFont (juce::Font::getDefaultSansSerifFontName(), height, style);
}

StackRackPanel::StackRackPanel()
{
    setOpaque (false);
    const auto& p = ThemeManager::current();

    nameLabel.setText (stackName, juce::dontSendNotification);
    // A single click opens the editor, and losing the focus keeps the typed text instead of
    // discarding it.
    nameLabel.setEditable (true, false, false);
    nameLabel.setColour (juce::Label::textColourId, p.text);
    nameLabel.setFont (defaultFont (16.0f, juce::Font::bold));
    nameLabel.onTextChange = [this]
    {
        stackName = nameLabel.getText();
        if (onNameChanged)
            onNameChanged (stackName);
    };
    addAndMakeVisible (nameLabel);

    tempoLabel.setText ("120", juce::dontSendNotification);
    tempoLabel.setEditable (true, false, false);
    tempoLabel.setJustificationType (juce::Justification::centred);
    tempoLabel.setColour (juce::Label::textColourId, p.text);
    tempoLabel.setColour (juce::Label::outlineColourId, p.border);
    tempoLabel.setColour (juce::Label::backgroundColourId, juce::Colours::white);
    tempoLabel.setFont (defaultFont (12.0f));
    tempoLabel.onTextChange = [this] { tempoEdited(); };
    addAndMakeVisible (tempoLabel);

    shuffleButton.onClick = [this]
    {
        if (onShuffleAll)
            onShuffleAll();
    };
    shuffleButton.setTooltip ("Shuffle all unlocked slots");
    shuffleButton.setWantsKeyboardFocus (false);
    addAndMakeVisible (shuffleButton);

    loopButton = std::make_unique<LoopIconButton>();
    loopButton->setLooping (looping);
    loopButton->setTooltip ("Loop slots (off = play once)");
    loopButton->setWantsKeyboardFocus (false);
    loopButton->onClick = [this] { loopClicked(); };
    addAndMakeVisible (*loopButton);

    addSlotButton.onClick = [this]
    {
        if (onAddSlot)
            onAddSlot();
    };
    addSlotButton.setTooltip ("Add a slot to the stack (up to 16)");
    addAndMakeVisible (addSlotButton);

    playButton = std::make_unique<PlayToggleButton>();
    // Keeps keyboard focus off the button, so key presses cannot trigger it after a click.
    playButton->setWantsKeyboardFocus (false);
    playButton->setTooltip ("Play / stop the stack");
    playButton->onClick = [this]
    {
        // The controller's play and stop set the state back through setPlaying.
        if (onPlayToggled)
            onPlayToggled (! playing);
    };
    addAndMakeVisible (*playButton);

    content = std::make_unique<Content> (*this);
    addAndMakeVisible (viewport);
    // False leaves ownership with the unique_ptr; otherwise the viewport would delete the content
    // as well.
    viewport.setViewedComponent (content.get(), false);
    // Shows only the vertical bar, when needed, and still allows vertical scrolling while it is
    // hidden.
    viewport.setScrollBarsShown (true, false, true, false);
    viewport.setScrollBarThickness (10);
    auto& bar = viewport.getVerticalScrollBar();
    bar.setColour (juce::ScrollBar::backgroundColourId, juce::Colours::transparentBlack);
    // The thumb starts out invisible; mouseEnter gives it a colour and timerCallback takes it away
    // again.
    bar.setColour (juce::ScrollBar::thumbColourId, juce::Colours::transparentBlack);
    bar.setColour (juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);

    content->rebuildRows();
}

StackRackPanel::~StackRackPanel()
{
    stopTimer();
    // The content is declared after the viewport and so is destroyed before it. Detaching it first
    // leaves the viewport with nothing to refer to.
    viewport.setViewedComponent (nullptr, false);
}

//==============================================================================
// The rack is shown again whenever a slot's sample changes on disk or in the library: a
// header that did not change keeps an editor the user is typing in (setting a label's text
// closes its editor and drops what was typed).
void StackRackPanel::setStackName (const juce::String& name)
{
    stackName = name;
    // getText returns the last committed text, not what is being typed, so pushing the same name
    // again leaves an open editor alone.
    if (nameLabel.getText() != name)
        nameLabel.setText (name, juce::dontSendNotification);
}

void StackRackPanel::setTempo (int bpm)
{
    tempo = bpm;
    if (tempoLabel.getText() != juce::String (bpm))
        tempoLabel.setText (juce::String (bpm), juce::dontSendNotification);
}

void StackRackPanel::setSlots (const std::vector<SlotView>& views)
{
    // The rows read this vector, so it is replaced before they are rebuilt. resized then fits the
    // content height, and the repaint refreshes the pill's count.
    slots = views;
    content->rebuildRows();
    resized();
    repaint();
}

void StackRackPanel::setPlaying (bool shouldPlay)
{
    playing = shouldPlay;
    playButton->setPlaying (shouldPlay);
}

void StackRackPanel::setLooping (bool shouldLoop)
{
    looping = shouldLoop;
    loopButton->setLooping (shouldLoop);
}

void StackRackPanel::setAddSlotEnabled (bool enabled)
{
    canAddSlot = enabled;
    addSlotButton.setEnabled (enabled);
}

void StackRackPanel::setFocusedSlot (int index)
{
    // Checked against the slots now held: with three slots, index 3 becomes -1, which matches no
    // row.
    focusedSlot = index >= 0 && index < (int) slots.size() ? index : -1;
    for (auto& row : content->getRows())
        row->setFocused (row->getSlotIndex() == focusedSlot);
}

//==============================================================================
int StackRackPanel::parseTempoText (const juce::String& text)
{
    auto t = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*t))
        ++t;
    bool negative = false;
    if (*t == '+' || *t == '-')
        negative = *t++ == '-';

    juce::int64 value = 0;
    // Stopping once the value passes 400 keeps a long run of digits from overflowing, as it can
    // reach 4009 at most. "128.5" gives 128, "999" gives 400, and "abc" or "-90" gives 20.
    while (juce::CharacterFunctions::isDigit (*t) && value <= 400)
        value = value * 10 + (*t++ - '0');
    if (negative)
        value = -value;

    return value <= 20 ? 20 : (int) juce::jmin<juce::int64> (value, 400);
}

int StackRackPanel::elementCount (const std::vector<SlotView>& views)
{
    // Solo outranks mute, so a slot that is both is counted. A soloed slot without a sample still
    // switches the count to soloed slots only, though it is not counted itself.
    const bool anySolo = std::any_of (views.begin(), views.end(), [] (const SlotView& v) { return v.solo; });
    return (int) std::count_if (views.begin(), views.end(), [anySolo] (const SlotView& v)
                                { return v.name.isNotEmpty() && (anySolo ? v.solo : ! v.muted); });
}

int StackRackPanel::contentHeightFor (const std::vector<SlotView>& views)
{
    // Has to follow the same spacing as Content::resized, or the last rows would be cut off or
    // followed by empty space. No slots give 6, two FREE slots 126.
    int h = rowGap;
    for (const auto& v : views)
        h += (v.playMode == 1 ? syncRowHeight : freeRowHeight) + rowGap;
    return h;
}

void StackRackPanel::tempoEdited()
{
    tempo = parseTempoText (tempoLabel.getText());
    // Shows the value actually used, so typing 500 turns into 400. Sending no notification keeps
    // this from calling tempoEdited again.
    tempoLabel.setText (juce::String (tempo), juce::dontSendNotification);
    if (onTempoChanged)
        onTempoChanged (tempo);
}

void StackRackPanel::loopClicked()
{
    // The loop state flips here before it is reported, whereas a play click only asks and waits
    // for setPlaying.
    looping = ! looping;
    loopButton->setLooping (looping);
    if (onLoopToggled)
        onLoopToggled (looping);
}

//==============================================================================
void StackRackPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    // At full header height this gives a name 28 px high from y = 8 and controls 26 px high from y
    // = 9, both centred on y = 22.
    const int a = juce::jmax (0, juce::jmin (H, headerHeight) - 16);
    const int by = a / 2 - 5, bh = 26;

    // Controls are placed from the right edge inwards, and the name takes the rest. A 500 px panel
    // puts play at 452 to 492 and tempo at 230 to 284, leaving the name 185 px. As the panel
    // narrows, the name shrinks first, then tempo.
    int left = 8, right = 8 + juce::jmax (0, W - 16);
    auto gap = [&] (int n) { right -= juce::jlimit (0, juce::jmax (0, right - left), n); };

    playButton->setBounds (takeRight (left, right, 40, by, bh));
    gap (8);
    addSlotButton.setBounds (takeRight (left, right, 86, by, bh));
    gap (3);
    loopButton->setBounds (takeRight (left, right, 28, by, bh));
    gap (3);
    shuffleButton.setBounds (takeRight (left, right, 32, by, bh));
    gap (8);
    tempoLabel.setBounds (takeRight (left, right, 54, by, bh));
    gap (3);
    gap (34); // the "BPM" caption
    nameLabel.setBounds (8, 8, juce::jmax (0, right - left), a);

    viewport.setBounds (0, headerHeight, W, juce::jmax (0, H - headerHeight));
    // At least as high as the viewport, so the hint for an empty list is centred in the visible
    // area.
    const int contentHeight = juce::jmax (viewport.getHeight(), contentHeightFor (slots));
    content->setSize (viewport.getMaximumVisibleWidth(), contentHeight);
    // Showing the scroll bar narrows the visible width.
    if (content->getWidth() != viewport.getMaximumVisibleWidth())
        content->setSize (viewport.getMaximumVisibleWidth(), contentHeight);
}

void StackRackPanel::paint (juce::Graphics& g)
{
    const auto& p = ThemeManager::current();
    // The labels follow the theme too; a colour set again unchanged costs nothing.
    nameLabel.setColour (juce::Label::textColourId, p.text);
    tempoLabel.setColour (juce::Label::textColourId, p.text);
    tempoLabel.setColour (juce::Label::outlineColourId, p.border);

    g.fillAll (p.bg);
    g.setColour (p.border);
    g.fillRect (0, headerHeight - 1, getWidth(), 1);

    const auto t = tempoLabel.getBounds();
    g.setColour (p.stone);
    g.setFont (defaultFont (10.0f, juce::Font::bold));
    // Sits in the 34 px that resized keeps free to the left of the tempo field, ending 2 px before
    // it.
    g.drawText ("BPM", t.getX() - 34, t.getY(), 32, t.getHeight(), juce::Justification::centredRight, true);

    const int count = elementCount (slots);
    if (count >= pillThreshold)
    {
        const juce::Rectangle<float> pill ((float) (t.getRight() + 8), (float) t.getY(), 78.0f, (float) t.getHeight());
        g.setColour (juce::Colour (0xFFFAEDC9));
        // JUCE limits the corner radius to half the rectangle's size, so this oversized value
        // gives fully round ends.
        g.fillRoundedRectangle (pill, 9999.0f);
        g.setColour (juce::Colour (0xFF8A5A00));
        g.setFont (defaultFont (9.5f, juce::Font::bold));
        g.drawText (juce::String (count) + " elements", pill, juce::Justification::centred, true);
    }
}

//==============================================================================
void StackRackPanel::mouseEnter (const juce::MouseEvent&)
{
    // Cancels a fade still pending from an earlier exit, which would otherwise hide the thumb just
    // shown.
    stopTimer();
    auto& bar = viewport.getVerticalScrollBar();
    bar.setColour (juce::ScrollBar::thumbColourId, ThemeManager::current().silver);
    bar.repaint();
}

void StackRackPanel::mouseExit (const juce::MouseEvent&)
{
    startTimer (scrollFadeMs);
}

void StackRackPanel::timerCallback()
{
    // JUCE timers repeat until stopped, so this makes the fade happen once per exit.
    stopTimer();
    auto& bar = viewport.getVerticalScrollBar();
    bar.setColour (juce::ScrollBar::thumbColourId, juce::Colours::transparentBlack);
    bar.repaint();
}
