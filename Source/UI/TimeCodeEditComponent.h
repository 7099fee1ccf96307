#pragma once

#include "RulerGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The transport's counter: position and length of the loaded sample in one of four
// timebases (M:SS.mmm, bar.beat.tick, sample frames, HH:MM:SS:FF), an optional second
// line in another timebase, and segment editing: click a segment, type digits, step it
// with keys or the wheel, Return or focus loss commits (onSeek), Escape cancels.
// It never reads the engine: the main window pushes the times as text every heartbeat
// (setTimeText), the tempo and the sample rate with the bar grid (setBpm, setSampleRate).
// A text starting with "[" (a selection) is shown as a message and blocks editing.
// Owned by the transport bar; message thread only.
class TimeCodeEditComponent : public juce::Component
{
public:
    enum Timebase : int
    {
        Time = 0,
        BarsBeatsTicks = 1,
        Samples = 2,
        Timecode = 3
    };

    struct SubCounter
    {
        enum : int
        {
            Off = 0,
            Time = 1,
            Bars = 2,
            Samples = 3,
            Timecode = 4
        };
    };

    struct SegSpec
    {
        int padDigits = 0;
        int maxDigits = 1;
        juce::int64 minValue = 0;
        juce::int64 maxValue = 0;
    };

    TimeCodeEditComponent();
    ~TimeCodeEditComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;

    // Every heartbeat: "01:05.25 / 03:00.00", or "[00:01.00 / 00:02.50]" for a selection.
    void setTimeText (const juce::String& text);
    // The same times to the sample, after the text: the text carries hundredths, which
    // would show a typed frame, bar or millisecond and a file's length rounded to 10 ms.
    // Ignored while a message shows; the position is kept while editing.
    void setExactTimes (double position, double length);
    // Pushed tempo and sample rate, stored and repainted past 1e-6.
    void setBpm (double newBpm);
    void setSampleRate (double newRate);
    // The saved timebase at start-up: any edit is cancelled.
    void setTimebase (Timebase newTimebase);

    // "1:05.250" style times, also "65.25" without a colon.
    static double parseMSmmm (const juce::String& text);

    // The right-click menu, and a choice from it by item id.
    void showTimebaseMenu();
    void applyMenuChoice (int itemId);

    // Editing, as the mouse and keys drive it.
    void enterEdit (int index);
    void handleDigit (int digit);
    void nudgeSeg (int step);
    void moveSegment (int step);
    void commitEdit();
    void cancelEdit();

    std::vector<SegSpec> segSpecsForTimebase() const;
    std::vector<juce::int64> secondsToSegs (double seconds) const;
    double segsToSeconds (const std::vector<juce::int64>& values) const;
    juce::String formatSegValue (int segment, juce::int64 value) const;
    juce::String currentText() const;
    juce::String subCounterText() const;
    std::vector<juce::Rectangle<int>> segmentRects() const;
    juce::Font getFont() const;
    static juce::Font subCounterFont();

    std::function<void (double seconds)> onSeek;
    std::function<void (Timebase)> onTimebaseChanged;

    bool showingMessage = false;
    juce::String messageText;
    juce::String lastText;
    double positionSeconds = 0.0;
    double lengthSeconds = 0.0;
    double bpm = 0.0;
    double sampleRate = 0.0;
    double fps = 30.0;
    Timebase timebase = Time;
    int subCounter = SubCounter::Off;
    bool editing = false;
    int activeSegment = 0;
    int digitsTyped = 0;
    std::vector<juce::int64> editValues;
    std::vector<juce::int64> valuesAtEditStart;

    TextMeasure measureText = fontTextMeasure();

private:
    std::vector<juce::int64> segmentsIn (Timebase, double seconds) const;
    int segmentAt (int x) const;
    juce::String joinSegments (const std::vector<juce::int64>& values, bool isLength) const;
    int textOffsetY() const noexcept { return subCounter != SubCounter::Off ? -6 : 0; }
    int measuredWidth (const juce::Font&, const juce::String&) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeCodeEditComponent)
};
