#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The process's application object: owns the single document window, whose
// content (MainComponent) owns every subsystem.
class VeltoApplication : public juce::JUCEApplication
{
public:
    VeltoApplication() = default;

    const juce::String getApplicationName() override { return "Velto"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    // The first close always quits: open dialogs, menus and call-outs close first.
    void systemRequestedQuit() override;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};
