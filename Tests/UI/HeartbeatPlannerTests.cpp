/*
 * Steps the decisions of a periodic UI tick by hand, without a timer or a window. Countdowns, the
 * pending load, the refilter flag and the poll counter belong to the caller and are changed
 * through references, so each test keeps them in locals and checks what a call leaves behind. In
 * the countdowns and the pending load, -1 means that nothing is waiting. Button texts, progress
 * and times are worked out from the arguments alone. EndTracker is the exception: it remembers
 * earlier ticks, and a stop request must reach it before the tick that follows.
 */
#include "UI/HeartbeatPlanner.h"

#include <gtest/gtest.h>

// A countdown of 3 fires on the third call and is then left at -1, not 0. That idle value is what
// keeps later calls from firing again.
TEST (UIHeartbeatPlanner, SearchDebounceFiresOnceWhenCountdownReachesZero)
{
    int countdown = 3;
    std::vector<bool> fired;
    for (int i = 0; i < 6; ++i)
        fired.push_back (HeartbeatPlanner::stepCountdown (countdown));
    EXPECT_EQ (fired, (std::vector<bool> { false, false, true, false, false, false }));
    EXPECT_EQ (countdown, -1);

    int idle = -1;
    EXPECT_FALSE (HeartbeatPlanner::stepCountdown (idle));
    EXPECT_EQ (idle, -1);
}

// With a countdown of 2 the first call returns row -1, meaning not yet, and the second hands over
// the whole request. The pending copy is cleared in the same call, so the load cannot happen
// twice.
TEST (UIHeartbeatPlanner, DeferredLoadHandsOverRowAndPlayOnceThenClears)
{
    int countdown = 2;
    HeartbeatPlanner::DeferredLoad pending { 17, 412, 5, true };
    auto first = HeartbeatPlanner::stepDeferredLoad (countdown, pending);
    EXPECT_EQ (first.row, -1);
    auto second = HeartbeatPlanner::stepDeferredLoad (countdown, pending);
    EXPECT_EQ (second.row, 17);
    EXPECT_EQ (second.sampleId, 412);
    EXPECT_EQ (second.listGeneration, 5);
    EXPECT_TRUE (second.play);
    EXPECT_EQ (countdown, -1);
    EXPECT_EQ (pending.row, -1);
    EXPECT_EQ (pending.sampleId, -1);
    EXPECT_FALSE (pending.play);
    EXPECT_EQ (HeartbeatPlanner::stepDeferredLoad (countdown, pending).row, -1);

    // Countdown already at 0 with no row: consumed, nothing loads.
    int zero = 0;
    HeartbeatPlanner::DeferredLoad none;
    EXPECT_EQ (HeartbeatPlanner::stepDeferredLoad (zero, none).row, -1);
    EXPECT_EQ (zero, -1);
}

// Reading the flag also clears it, so one request gives one refilter. Setting it again afterwards
// must be noticed by the next call.
TEST (UIHeartbeatPlanner, RefilterFlagIsConsumedOnce)
{
    std::atomic<bool> flag { true };
    EXPECT_TRUE (HeartbeatPlanner::consumeFlag (flag));
    EXPECT_FALSE (HeartbeatPlanner::consumeFlag (flag));
    flag = true;
    EXPECT_TRUE (HeartbeatPlanner::consumeFlag (flag));
}

TEST (UIHeartbeatPlanner, StatusTexts)
{
    struct Case
    {
        bool running;
        const char* status;
        bool enrolling;
        int found, total, done;
        const char* expected;
    };
    // A running analysis shows its own status even while enrolling, as in the first row. Enrolling
    // with a total of 0 shows the number found; with a total it shows done/total. Numbers from
    // 1000 are shortened, so 1234 becomes 1.2k while 999 stays as it is.
    const Case cases[] = {
        { true, "12/40", true, 5, 5, 1, "12/40" },
        { false, "", true, 999, 0, 0, "Found 999" },
        { false, "", true, 1000, 0, 0, "Found 1.0k" },
        { false, "", true, 1234, 1234, 15, "Save 15/1.2k" },
        { false, "Done", false, 0, 0, 0, "Done" },
        { false, "", false, 0, 0, 0, "Analyze" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (HeartbeatPlanner::analyzeButtonText (c.running, c.status, c.enrolling, c.found, c.total, c.done),
                   juce::String (c.expected));
}

TEST (UIHeartbeatPlanner, ProgressValueAndVisibility)
{
    // The total comes before the done count: 50 of 200 gives 0.25. A total of 0 gives -1 instead
    // of a division by zero.
    EXPECT_DOUBLE_EQ (HeartbeatPlanner::progressValue (true, 200, 50, true, 0.9, 0.3), 0.25);
    EXPECT_DOUBLE_EQ (HeartbeatPlanner::progressValue (true, 0, 0, true, 0.9, 0.3), -1.0);
    // When the first argument is false, the fourth picks between the last two values, and a
    // negative result such as -0.5 becomes exactly -1.
    EXPECT_DOUBLE_EQ (HeartbeatPlanner::progressValue (false, 0, 0, true, 0.9, 0.3), 0.9);
    EXPECT_DOUBLE_EQ (HeartbeatPlanner::progressValue (false, 0, 0, false, 0.9, 0.3), 0.3);
    EXPECT_DOUBLE_EQ (HeartbeatPlanner::progressValue (false, 0, 0, false, 0.9, -0.5), -1.0);

    EXPECT_TRUE (HeartbeatPlanner::progressShown (false, 0.0));
    EXPECT_FALSE (HeartbeatPlanner::progressShown (false, -1.0));
    // With the first argument true, a value a hair below zero still counts as shown; only a clear
    // -1 hides the bar.
    EXPECT_TRUE (HeartbeatPlanner::progressShown (true, -1e-9));
    EXPECT_FALSE (HeartbeatPlanner::progressShown (true, -1.0));
}

TEST (UIHeartbeatPlanner, TimeDisplay)
{
    EXPECT_EQ (HeartbeatPlanner::timeDisplayText (0.0, 0.0, false, 0, 0), "00:00.00 / 00:00.00");
    // 125.25 s is two minutes and 5.25 s. These fractions are exact in binary, so the two decimals
    // do not depend on rounding.
    EXPECT_EQ (HeartbeatPlanner::timeDisplayText (61.5, 125.25, false, 0, 0), "01:01.50 / 02:05.25");
    // The bracketed form takes the length before the position, 4.0 then 1.5, but prints the
    // position first. The first two arguments do not appear in it.
    EXPECT_EQ (HeartbeatPlanner::timeDisplayText (3.0, 10.0, true, 4.0, 1.5), "[00:01.50 / 00:04.00]");
}

TEST (UIHeartbeatPlanner, LoopRestartsOnlyWhenPlaybackEndedByItself)
{
    // Ticks over a 2 s sample. Each step is what one tick sees: the engine's playing flag,
    // its position, its count of ends, and whether a stop was requested just before.
    struct Step
    {
        // A request holds beyond its own tick: if the engine counts the end one tick later, that
        // is still the user's stop. Once playback is seen again the request no longer applies, and
        // the next natural end is reported.
        bool stopRequested;
        bool playing;
        // Position alone cannot decide, because the engine may already have rewound to 0.0 or to a
        // start such as 0.7 when the tick looks.
        double position;
        // A raised count reveals an end whose position is already lost. If it rises while playback
        // is running again, it is used up without a report, so a later stop at 0.5 is not taken
        // for an end.
        juce::uint32 engineEnds;
        // True on one tick per end. When the tick notices the end at 2.0 before or after the
        // engine counts it, the following tick must stay false.
        bool ended;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] {
        { "the tick sees the end before the engine handles it",
          { { false, true, 1.9, 0, false }, { false, false, 2.0, 0, true }, { false, false, 2.0, 0, false } } },
        { "the engine counted the end but has not rewound yet",
          { { false, true, 1.9, 0, false }, { false, false, 2.0, 1, true }, { false, false, 0.0, 1, false } } },
        { "the engine handled the end first and rewound to the start",
          { { false, true, 1.9, 0, false }, { false, false, 0.0, 1, true }, { false, false, 0.0, 1, false } } },
        { "the engine handled the end first and rewound to where playback started",
          { { false, true, 1.9, 0, false }, { false, false, 0.7, 1, true } } },
        { "an end counted while the last tick still saw playback",
          { { false, true, 1.99, 0, false }, { false, true, 1.99, 0, false }, { false, false, 0.0, 1, true } } },
        { "a loop that went round ends again",
          { { false, true, 1.9, 0, false }, { false, false, 0.0, 1, true }, { false, true, 0.1, 1, false },
            { false, false, 0.0, 2, true } } },
        { "paused by the user 20 ms before the end",
          { { false, true, 1.97, 0, false }, { true, false, 1.98, 0, false } } },
        { "stopped by the user near the end, the engine counts it on a later tick",
          { { false, true, 1.97, 0, false }, { true, false, 0.0, 0, false }, { false, false, 0.0, 1, false } } },
        { "stopped by the user near the end, the engine counted it first",
          { { false, true, 1.97, 0, false }, { true, false, 0.0, 1, false }, { false, false, 0.0, 1, false } } },
        { "played again after a user's stop, then ended by itself",
          { { false, true, 1.0, 0, false }, { true, false, 1.0, 0, false }, { true, true, 1.1, 0, false },
            { false, false, 0.0, 1, true } } },
        { "stopped in the middle", { { false, true, 0.5, 0, false }, { false, false, 0.5, 0, false } } },
        { "an end seen while playing again already (a quick play)",
          { { false, true, 1.9, 0, false }, { false, true, 0.05, 1, false }, { false, false, 0.5, 1, false } } },
    };

    for (const auto& c : cases)
    {
        // The tracker carries memory from tick to tick, so each case needs a new one.
        HeartbeatPlanner::EndTracker tracker;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];
            if (step.stopRequested)
                tracker.noteStopRequested();
            EXPECT_EQ (tracker.tick (step.playing, step.position, 2.0, step.engineEnds), step.ended)
                << c.name << ", tick " << i;
        }
    }

    // Both conditions are needed: looping must be on, and playback must have ended by itself.
    EXPECT_TRUE (HeartbeatPlanner::shouldRestartLoop (true, true));
    EXPECT_FALSE (HeartbeatPlanner::shouldRestartLoop (false, true)) << "not looping";
    EXPECT_FALSE (HeartbeatPlanner::shouldRestartLoop (true, false));
}

TEST (UIHeartbeatPlanner, MissingFileRecheckOnComingToTheFrontAndMountPollEverySixtiethTick)
{
    // A recheck needs the change from back to front and more than 5000 ms since the last one:
    // 10000 - 5000 is not enough, 10001 - 5000 is.
    struct Case
    {
        bool fg, wasFg;
        juce::int64 now, last;
        bool recheck;
    } cases[] {
        { true, false, 5001, 0, true },   // the first time in front after start
        { true, false, 10000, 5000, false }, // 5000 ms since the last check
        { true, false, 10001, 5000, true },
        { true, true, 99999, 0, false },  // already in front
        { false, true, 99999, 0, false }, // went to the back
    };
    for (const auto& c : cases)
        EXPECT_EQ (HeartbeatPlanner::shouldRecheckMissing (c.fg, c.wasFg, c.now, c.last), c.recheck) << c.now << " " << c.last;

    // The counter starts at 0, so the first poll comes on tick 60 and not at once. Running to 180
    // shows that the interval starts afresh after each poll.
    int ticks = 0;
    std::vector<int> polls;
    for (int tick = 1; tick <= 180; ++tick)
        if (HeartbeatPlanner::stepMountPoll (ticks))
            polls.push_back (tick);
    EXPECT_EQ (polls, std::vector<int> ({ 60, 120, 180 }));
}
