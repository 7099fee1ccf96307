/*
 * Builds the transport controls, wires them to the callback members and turns a committed
 * time-code edit into an engine seek. Button clicks leave through callbacks that may be unset, and
 * a click does not change the play image itself: setShowingPause does. The return-to-start setting
 * lives in one button's toggle state, which the right-click menu reads when it opens and flips
 * when its item is chosen.
 */
#include "TransportPanel.h"

#include "UiSymbols.h"
#include "Audio/AudioEngine.h"

namespace
{
void setBlackPath (juce::DrawablePath& drawable, const juce::Path& path)
{
    drawable.setPath (path);
    drawable.setFill (juce::Colours::black);
}
} // namespace

TransportPanel::TransportPanel (AudioEngine& e, ActiveSampleController* active) : engine (e), activeSample (active)
{
    // Both shapes span 85 by 100 units (the pause bars are 30, a gap of 25, then 30), so the image
    // keeps its scale when play and pause swap.
    juce::Path play;
    play.addTriangle (0.0f, 0.0f, 0.0f, 100.0f, 85.0f, 50.0f);
    setBlackPath (playIcon, play);
    juce::Path pause;
    pause.addRectangle (0.0f, 0.0f, 30.0f, 100.0f);
    pause.addRectangle (55.0f, 0.0f, 30.0f, 100.0f);
    setBlackPath (pauseIcon, pause);
    // Clicks on the bare parts of this large layer fall through to what lies below; its child
    // controls still receive theirs.
    setInterceptsMouseClicks (false, true);
    setWantsKeyboardFocus (false);

    timeCode = std::make_unique<TimeCodeEditComponent>();
    timeCode->onSeek = [this] (double seconds) { seekFromTimeCode (seconds); };

    juce::DrawablePath stopIcon, rewindIcon;
    juce::Path stop;
    stop.addRectangle (0.0f, 0.0f, 80.0f, 80.0f);
    setBlackPath (stopIcon, stop);
    juce::Path rewind;
    rewind.addTriangle (40.0f, 0.0f, 40.0f, 100.0f, 0.0f, 50.0f);
    rewind.addRectangle (45.0f, 0.0f, 15.0f, 100.0f);
    setBlackPath (rewindIcon, rewind);
    // DrawableButton copies the images it is given, so the local stop and rewind icons may go out
    // of scope. Play and pause are members because setShowingPause hands them over again.
    playButton.setImages (&playIcon);
    stopButton.setImages (&stopIcon);
    rewindButton.setImages (&rewindIcon);

    addAndMakeVisible (rewindButton);
    addAndMakeVisible (playButton);
    addAndMakeVisible (stopButton);
    rewindButton.setTooltip ("Rewind to start");
    playButton.setTooltip (UiSymbols::utf8 ("Play / Pause \xe2\x80\x94 right-click for return-to-start"));
    stopButton.setTooltip ("Stop");
    returnToStartButton.setTooltip ("Return to start on stop");
    addAndMakeVisible (*timeCode);

    // Sends the button's own mouse events to mouseDown as well, which the right-click menu depends
    // on.
    playButton.addMouseListener (this, false);

    for (juce::Button* b : std::initializer_list<juce::Button*> { &rewindButton, &playButton, &stopButton, &returnToStartButton })
    {
        b->setWantsKeyboardFocus (false);
        b->setMouseClickGrabsKeyboardFocus (false);
    }
    rewindButton.onClick = [this] { if (onRewind) onRewind(); };
    playButton.onClick = [this] { if (onPlayPause) onPlayPause(); };
    stopButton.onClick = [this] { if (onStop) onStop(); };
    // A click flips the state before onClick runs, so the callback passes on the new setting.
    returnToStartButton.setClickingTogglesState (true);
    returnToStartButton.onClick = [this]
    {
        if (onReturnToStartChanged)
            onReturnToStartChanged (returnToStartButton.getToggleState());
    };
}

TransportPanel::~TransportPanel()
{
    playButton.removeMouseListener (this);
}

void TransportPanel::resized() {}

void TransportPanel::paint (juce::Graphics& g)
{
    if (bandRect.getWidth() > 0 && bandRect.getHeight() > 0)
    {
        g.setColour (bandColour);
        g.fillRect (bandRect);
    }
}

void TransportPanel::setBandRect (juce::Rectangle<int> area)
{
    if (area == bandRect)
        return;
    // The old area is marked before the new one is stored; otherwise a band that moves or shrinks
    // would leave its old pixels behind.
    repaint (bandRect);
    bandRect = area;
    repaint (bandRect);
}

void TransportPanel::setBandColour (juce::Colour colour)
{
    if (colour == bandColour)
        return;
    bandColour = colour;
    repaint (bandRect);
}

void TransportPanel::configureControls (const juce::Font&, juce::LookAndFeel& lookAndFeel, juce::Colour,
                                        juce::Colour second, juce::Colour third)
{
    returnToStartButton.setColour (juce::TextButton::buttonColourId, third);
    returnToStartButton.setColour (juce::TextButton::buttonOnColourId, second);
    returnToStartButton.setColour (juce::TextButton::textColourOffId, second);
    returnToStartButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    if (&returnToStartButton.getLookAndFeel() != &lookAndFeel)
        returnToStartButton.setLookAndFeel (&lookAndFeel);
}

void TransportPanel::resetLookAndFeels()
{
    // The button does not own its look-and-feel, so this has to run before that object is
    // destroyed.
    returnToStartButton.setLookAndFeel (nullptr);
}

void TransportPanel::setShowingPause (bool sounding)
{
    if (sounding == showingPause)
        return;
    showingPause = sounding;
    playButton.setImages (sounding ? &pauseIcon : &playIcon);
}

void TransportPanel::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == &playButton && e.mods.isPopupMenu())
        showPlayContextMenu();
}

void TransportPanel::showPlayContextMenu()
{
    const bool wasOn = returnToStartButton.getToggleState();
    juce::PopupMenu menu;
    menu.addItem (1, "Return to start on stop", true, wasOn);
    // The menu reports its result later, when the panel may be gone; the pointer then yields null
    // and the choice is dropped.
    juce::Component::SafePointer<TransportPanel> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&playButton),
                        [safe, wasOn] (int result)
                        {
                            if (auto* self = safe.getComponent())
                                self->applyPlayMenuChoice (result, wasOn);
                        });
}

void TransportPanel::applyPlayMenuChoice (int itemId, bool wasOn)
{
    // A menu dismissed without a choice reports 0 and changes nothing.
    if (itemId != 1)
        return;
    // Set silently, so onClick does not report the same change a second time. The new value comes
    // from the state the menu showed: opened with false, it sets true.
    returnToStartButton.setToggleState (! wasOn, juce::dontSendNotification);
    if (onReturnToStartChanged)
        onReturnToStartChanged (! wasOn);
}

void TransportPanel::seekFromTimeCode (double seconds)
{
    // Both states are read before the audition is stopped, since stopping it could make the engine
    // report silence and playback would not resume.
    const bool auditionSounding = engine.isAuditionSounding();
    const bool wasSounding = engine.isSounding();
    if (auditionSounding)
    {
        engine.getAuditionPool().stopAll();
        engine.auditionStartMs.store (0);
    }
    // The seek precedes play, so playback starts from the new position; when nothing was sounding,
    // only the position moves.
    engine.seekTransport (seconds);
    if (wasSounding)
        engine.play();
}
