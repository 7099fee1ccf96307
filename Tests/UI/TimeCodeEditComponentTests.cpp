// The transport's time code: parsing the pushed text, the four timebases and the sub
// counter, segment boxes, and editing with digits, arrows, the wheel, Return and Escape.
// Text is measured with a fixed width per character so the boxes do not depend on fonts.
#include "UI/TimeCodeEditComponent.h"
#include "UI/UiSymbols.h"

#include <gtest/gtest.h>

namespace
{
using TC = TimeCodeEditComponent;

struct TimeCode
{
    // At 10 px per character in a component 260 wide, the expected box positions can be worked out
    // by hand.
    TimeCode()
    {
        tc.measureText = [] (const juce::Font&, const juce::String& text) { return 10.0f * (float) text.length(); };
        tc.setSize (260, 44);
        tc.onSeek = [this] (double s) { seeks.push_back (s); };
        tc.onTimebaseChanged = [this] (TC::Timebase tb) { timebases.push_back (tb); };
    }

    // Both helpers split the shown text at the separator with its two spaces on each side, so a
    // change to that spacing would break them.
    juce::String positionPart() const { return tc.currentText().upToFirstOccurrenceOf ("  /  ", false, false); }
    juce::String lengthPart() const { return tc.currentText().fromFirstOccurrenceOf ("  /  ", false, false); }
    bool key (const juce::KeyPress& k) { return tc.keyPressed (k); }
    bool key (int code) { return tc.keyPressed (juce::KeyPress (code)); }
    // A digit needs its text character as well as its key code; the overload above sets the code
    // alone.
    bool typeDigit (char c) { return tc.keyPressed (juce::KeyPress (c, {}, (juce::juce_wchar) c)); }

    TC tc;
    std::vector<double> seeks;
    std::vector<TC::Timebase> timebases;
};
} // namespace

TEST (UITimeCode, ParsesPushedTimes)
{
    // Minutes count 60 each and the rest is added, so the sign of "-1:05" applies to the minute
    // only: -60 + 5 = -55. Without a colon the whole text is seconds. Unreadable characters count
    // for nothing, so "x.5" is half a second.
    const struct
    {
        const char* text;
        double seconds;
    } cases[] = { { "01:05.25", 65.25 }, { "00:00.00", 0.0 }, { "1:05.025", 65.025 }, { "03:00", 180.0 },
                  { "65.25", 65.25 },    { "", 0.0 },          { "abc", 0.0 },          { " 2:x.5", 120.5 },
                  { "-1:05", -55.0 },    { "10:07.", 607.0 } };
    for (const auto& c : cases)
        EXPECT_NEAR (TC::parseMSmmm (c.text), c.seconds, 1.0e-9) << c.text;
}

TEST (UITimeCode, ShowsPushedTextInEachTimebase)
{
    TimeCode t;
    t.tc.setTimeText ("01:05.25 / 03:00.00");
    EXPECT_EQ (t.tc.currentText(), "1:05.250  /  3:00.000");
    const auto before = t.tc.currentText();
    t.tc.setTimeText ("01:05.25 / 03:00.00");
    EXPECT_EQ (t.tc.currentText(), before);

    t.tc.setTimeText ("00:01.50 / 00:04.00");
    t.tc.setSampleRate (48000.0);
    // Choices 1, 2 and 3 are time, bars and samples, those from 101 set timecode with a frame
    // rate, and those from 201 set the sub counter. At 48000 per second, 1.5 s is 72000 samples
    // and 4 s is 192000.
    t.tc.applyMenuChoice (3);
    EXPECT_EQ (t.positionPart(), "72000");
    EXPECT_EQ (t.lengthPart(), "192000");

    t.tc.applyMenuChoice (2);
    // Bars cannot be worked out before a tempo is known, so dashes stand in for both parts.
    EXPECT_EQ (t.positionPart(), UiSymbols::emDash() + " bpm");
    EXPECT_EQ (t.lengthPart(), UiSymbols::emDash());
    t.tc.setBpm (120.0);
    t.tc.setTimeText ("00:02.25 / 00:04.00");
    // At 120 bpm a beat lasts half a second, so 2.25 s is 4.5 beats: one full bar of four, then
    // the first beat of bar 2 and half of its 960 ticks. The length, 8 beats, is the start of bar
    // 3.
    EXPECT_EQ (t.positionPart(), "2.1.480");
    EXPECT_EQ (t.lengthPart(), "3.1.000");

    t.tc.applyMenuChoice (102);
    t.tc.setTimeText ("61:01.50 / 62:00.00");
    // 3661.5 s is one hour, one minute and 1.5 seconds. Half a second at 25 frames is 12.5, and
    // the part frame is dropped.
    EXPECT_EQ (t.positionPart(), "01:01:01:12");
    t.tc.applyMenuChoice (103);
    EXPECT_EQ (t.tc.segSpecsForTimebase().back().maxValue, 29);
    t.tc.applyMenuChoice (101);
    EXPECT_EQ (t.tc.segSpecsForTimebase().back().maxValue, 23);

    // The sub counter in another timebase, under the main line.
    t.tc.applyMenuChoice (1);
    t.tc.applyMenuChoice (204);
    EXPECT_EQ (t.tc.subCounterText(), juce::String (juce::roundToInt (3661.5 * 48000.0)));
    // The main line shrinks from 24 to 19 to make room for the sub counter and grows back when
    // choice 201 turns it off.
    EXPECT_FLOAT_EQ (t.tc.getFont().getHeight(), 19.0f);
    t.tc.applyMenuChoice (205);
    // The rate picked last, with frames 0 to 23, applies here as well: half a second is again
    // frame 12.
    EXPECT_EQ (t.tc.subCounterText(), "01:01:01:12");
    t.tc.applyMenuChoice (201);
    EXPECT_FLOAT_EQ (t.tc.getFont().getHeight(), 24.0f);

    // A selection shows as a message until a plain time comes back.
    t.tc.setTimeText ("[00:01.00 / 00:02.50]");
    EXPECT_TRUE (t.tc.showingMessage);
    EXPECT_EQ (t.tc.messageText, "[00:01.00 / 00:02.50]");
    t.tc.setTimeText ("00:00.00 / 00:00.00");
    EXPECT_FALSE (t.tc.showingMessage);
}

TEST (UITimeCode, TimebaseMenuFiresOnlyOnATimebaseChange)
{
    TimeCode t;
    t.tc.applyMenuChoice (102);
    EXPECT_EQ (t.tc.timebase, TC::Timecode);
    EXPECT_DOUBLE_EQ (t.tc.fps, 25.0);
    // None of these three changes the timebase: the first picks another rate within timecode, the
    // second concerns the sub counter, and 0 is what a dismissed menu returns.
    t.tc.applyMenuChoice (104);
    t.tc.applyMenuChoice (203);
    t.tc.applyMenuChoice (0);
    EXPECT_EQ (t.timebases, std::vector<TC::Timebase> ({ TC::Timecode }));
    t.tc.applyMenuChoice (1);
    EXPECT_EQ (t.timebases, std::vector<TC::Timebase> ({ TC::Timecode, TC::Time }));
}

TEST (UITimeCode, SegmentBoxesFollowTheMeasuredText)
{
    TimeCode t;
    t.tc.setTimeText ("01:05.25 / 03:00.00");
    // "1:05.250  /  3:00.000" is 21 characters: 210 px centred in 260.
    const auto rects = t.tc.segmentRects();
    // Only the position can be edited, so the length after the separator gets no boxes.
    ASSERT_EQ (rects.size(), 3u);
    const int x0 = (260 - 210) / 2;
    const int top = (int) (22.0f - t.tc.getFont().getHeight() / 2.0f);
    EXPECT_EQ (rects[0], juce::Rectangle<int> (x0, top, 10, (int) t.tc.getFont().getHeight() + 2));
    // "05" starts at character 2 and "250" at character 5, which puts them 20 and 50 px from the
    // start of the text.
    EXPECT_EQ (rects[1].getX(), x0 + 20);
    EXPECT_EQ (rects[1].getWidth(), 20);
    EXPECT_EQ (rects[2].getX(), x0 + 50);
    EXPECT_EQ (rects[2].getWidth(), 30);
}

TEST (UITimeCode, TypingDigitsStepsThroughSegmentsAndCommits)
{
    TimeCode t;
    t.tc.setTimeText ("01:05.25 / 03:00.00");
    EXPECT_FALSE (t.key (juce::KeyPress::returnKey)) << "keys pass through while not editing";

    t.tc.enterEdit (1);
    // The value is clamped once the segment is full: 7 and 5 make 75, which becomes 59, and the
    // cursor moves on.
    EXPECT_TRUE (t.typeDigit ('7'));
    EXPECT_TRUE (t.typeDigit ('5'));
    EXPECT_EQ (t.tc.editValues[1], 59) << "clamped";
    EXPECT_EQ (t.tc.activeSegment, 2) << "moved on to the milliseconds";
    t.typeDigit ('1');
    t.typeDigit ('2');
    t.typeDigit ('3');
    EXPECT_EQ (t.tc.activeSegment, 2) << "the last segment keeps the cursor";
    // With no segment to move to, the digit count starts again, so a further digit would begin a
    // new value.
    EXPECT_EQ (t.tc.digitsTyped, 0);
    EXPECT_TRUE (t.key (juce::KeyPress::leftKey));
    EXPECT_EQ (t.tc.activeSegment, 1);
    // Plus arrives as a shifted '=' on many keyboards, so the text character is what identifies
    // it.
    EXPECT_TRUE (t.tc.keyPressed (juce::KeyPress ('=', juce::ModifierKeys::shiftModifier, '+')));
    EXPECT_EQ (t.tc.editValues[1], 59) << "stays within bounds";
    EXPECT_TRUE (t.tc.keyPressed (juce::KeyPress ('-', {}, '-')));
    EXPECT_EQ (t.tc.editValues[1], 58);
    // Up and down are left unhandled, so they remain free for other components.
    EXPECT_FALSE (t.key (juce::KeyPress::upKey));
    EXPECT_FALSE (t.key (juce::KeyPress::downKey));
    EXPECT_TRUE (t.key (juce::KeyPress::tabKey));
    EXPECT_EQ (t.tc.activeSegment, 2);

    // Pushed times keep the typed values while editing.
    t.tc.setTimeText ("00:09.00 / 03:00.00");
    EXPECT_EQ (t.tc.editValues[1], 58);
    EXPECT_TRUE (t.key (juce::KeyPress::returnKey));
    EXPECT_FALSE (t.tc.editing);
    ASSERT_EQ (t.seeks.size(), 1u);
    // The minute was never typed over, so it is still the 1 from the text pushed before the edit.
    EXPECT_NEAR (t.seeks[0], 60.0 + 58.0 + 0.123, 1.0e-9);

    // Past the known length the commit seeks to the length.
    t.tc.enterEdit (0);
    t.typeDigit ('9');
    t.typeDigit ('9');
    t.key (juce::KeyPress::returnKey);
    EXPECT_NEAR (t.seeks.back(), 180.0, 1.0e-9);
}

TEST (UITimeCode, EscapeRestoresAndFocusLossCommits)
{
    TimeCode t;
    t.tc.setTimeText ("01:05.25 / 03:00.00");
    t.tc.enterEdit (0);
    t.typeDigit ('4');
    EXPECT_TRUE (t.key (juce::KeyPress::escapeKey));
    EXPECT_FALSE (t.tc.editing);
    // The typed 4 is gone and the segments match the unchanged position again.
    EXPECT_EQ (t.tc.editValues, (std::vector<juce::int64> { 1, 5, 250 }));
    EXPECT_DOUBLE_EQ (t.tc.positionSeconds, 65.25);
    EXPECT_TRUE (t.seeks.empty());

    t.tc.enterEdit (0);
    t.typeDigit ('2');
    // Called directly, because the component is not on screen and has no focus to lose. The commit
    // combines the typed 2 minutes with the old 5.25 seconds.
    t.tc.focusLost (juce::Component::focusChangedByMouseClick);
    ASSERT_EQ (t.seeks.size(), 1u);
    EXPECT_NEAR (t.seeks[0], 125.25, 1.0e-9);

    // A pushed selection cancels an edit without seeking.
    t.tc.enterEdit (0);
    t.typeDigit ('0');
    // The typed 0 would have sought to 5.25, so an unchanged count of seeks shows that it was
    // dropped.
    t.tc.setTimeText ("[00:01.00 / 00:02.50]");
    EXPECT_FALSE (t.tc.editing);
    EXPECT_EQ (t.seeks.size(), 1u);
}

TEST (UITimeCode, SamplesTakeTenDigitsAndUnknownRatesSeekNowhere)
{
    TimeCode t;
    t.tc.setSampleRate (48000.0);
    // A pushed length of zero counts as unknown.
    t.tc.setTimeText ("00:01.50 / 00:00.00");
    t.tc.applyMenuChoice (3);
    t.tc.enterEdit (0);
    for (int i = 0; i < 10; ++i)
        t.typeDigit ('9');
    // Ten nines exceed the segment's limit, so the value is clamped to 2000000000.
    EXPECT_EQ (t.tc.editValues[0], 2000000000);
    EXPECT_EQ (t.tc.activeSegment, 0);
    EXPECT_EQ (t.tc.digitsTyped, 0);
    t.key (juce::KeyPress::returnKey);
    EXPECT_NEAR (t.seeks.back(), 2000000000.0 / 48000.0, 1.0e-6) << "an unknown length does not limit";

    // Bars without a tempo: the commit keeps the position.
    t.tc.applyMenuChoice (2);
    // Without a tempo, bars cannot be turned into seconds, so the typed 3 has no effect. Return
    // still reports a seek, to where the position already is.
    t.tc.enterEdit (0);
    t.typeDigit ('3');
    t.key (juce::KeyPress::returnKey);
    EXPECT_DOUBLE_EQ (t.seeks.back(), t.tc.positionSeconds);
}
