#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The composition root: owns every subsystem for the whole run of the window.
class MainComponent : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
