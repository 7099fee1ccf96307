#pragma once

#include "PrimaryClickButton.h"
#include "TimeCodeEditComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class ActiveSampleController;
class AudioEngine;

// The transport bar: rewind, play/pause and stop, the return-to-start setting (changed
// through the play button's right-click menu) and the time code. A transparent layer as
// large as the window that paints only the background band of the top strip; the window
// places its controls in the settings strip's top row. The buttons fire the callback
// members, which the window fills; only a committed time-code edit seeks the engine here.
// Owned by the main window; message thread only.
class TransportPanel : public juce::Component
{
public:
    TransportPanel (AudioEngine& engine, ActiveSampleController* activeSample);
    ~TransportPanel() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // The first colour and the font are accepted for symmetry with the strip and unused.
    void configureControls (const juce::Font& font, juce::LookAndFeel& lookAndFeel, juce::Colour first,
                            juce::Colour second, juce::Colour third);
    void resetLookAndFeels();

    void showPlayContextMenu();
    // The menu's choice; `wasOn` is the setting when the menu opened.
    void applyPlayMenuChoice (int itemId, bool wasOn);

    // The top strip's band and its colour; each repaints the band when it changed.
    void setBandRect (juce::Rectangle<int> area);
    void setBandColour (juce::Colour colour);

    // The play button's image: pause while something sounds, play otherwise.
    void setShowingPause (bool sounding);

    // A committed time-code edit: moves the transport and the stop point there, and keeps
    // (or turns an audition into) transport playback when something was sounding.
    void seekFromTimeCode (double seconds);

    std::function<void()> onRewind;
    std::function<void()> onPlayPause;
    std::function<void()> onStop;
    std::function<void (bool)> onReturnToStartChanged;

    AudioEngine& engine;
    ActiveSampleController* activeSample = nullptr;
    PrimaryClickButton<juce::DrawableButton> rewindButton { "rewind", juce::DrawableButton::ImageOnButtonBackground };
    PrimaryClickButton<juce::DrawableButton> playButton { "play", juce::DrawableButton::ImageOnButtonBackground };
    PrimaryClickButton<juce::DrawableButton> stopButton { "stop", juce::DrawableButton::ImageOnButtonBackground };
    juce::TextButton returnToStartButton { "RTS" };
    std::unique_ptr<TimeCodeEditComponent> timeCode;
    juce::Rectangle<int> bandRect;
    juce::Colour bandColour { 0xFFFAFAFA };
    juce::DrawablePath playIcon;
    juce::DrawablePath pauseIcon;
    bool showingPause = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportPanel)
};
