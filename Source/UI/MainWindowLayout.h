#pragma once

#include <juce_graphics/juce_graphics.h>

// The main window's strip arithmetic as a pure function: from the window size and the
// layout settings to the rectangle of every strip and panel. Strips are taken from the
// top, each clipped to what is left, so no rectangle ever has a negative size.
// The sidebar's auto-hide state is carried between calls in State.
// Used by MainComponent::resized on the message thread; no components involved.
class MainWindowLayout
{
public:
    struct Input
    {
        int width = 0, height = 0;
        int waveformHeight = 160;
        int sidebarWidth = 120;
        bool rulerTimeVisible = true, rulerBarVisible = true, rulerSamplesVisible = false;
        bool progressShown = false;
    };

    // Kept by the window between layouts.
    struct State
    {
        bool sidebarVisible = true;   // the user's choice, changed by the auto-hide
        bool narrowLayout = false;
        bool sidebarAutoHidden = false;
    };

    struct Result
    {
        juce::Rectangle<int> topStrip, fxRowArea, infoRowArea;
        juce::Rectangle<int> timeRuler, barGrid, samplesRuler;
        juce::Rectangle<int> waveformArea, waveformSplitter;
        juce::Rectangle<int> bottomBar, browserArea, browserPanel;
        juce::Rectangle<int> sidebar, sidebarSplitter;
        juce::Rectangle<int> sidebarToggle, hintLabel, progressBar;
        int browserInset = 0;
        bool sidebarShown = false;
    };

    static constexpr int narrowWidth = 700;
    static constexpr int tabStripHeight = 36;

    static Result compute (const Input& input, State& state);

    // The selection bar's four rectangles over the browser area.
    struct SelectionBar
    {
        juce::Rectangle<int> label, clear, exportButton, basket;
    };
    static SelectionBar selectionBar (juce::Rectangle<int> browserArea, int height);
};
