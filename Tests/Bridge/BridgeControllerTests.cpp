// The DAW bridge over its empty scripting layer: every call's message, the readiness
// states of Connect, Test and Disconnect, transport follow, session opening through the
// desktop seam, spot validation and slice ranges, the compact alert's size, and the owner
// letting go while a worker runs.
#include "Bridge/ProToolsBridgeController.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"
#include "UI/AppSettings.h"

#include <gtest/gtest.h>

using namespace velto::test;
using Controller = ProToolsBridgeController;

namespace
{
const juce::String notIncluded = ProToolsSDKBridge::notIncludedMessage;

// Test bed for one controller. Its desktop calls are replaced by recorders: opened paths, chooser
// titles and readiness snapshots are kept in the order they came, while openResult and
// chooserAnswer are what the replaced calls answer and can be changed between steps. The lambdas
// hold this, so the bed must stay where it was built. The scripting layer underneath fails its
// calls, so tests look at messages and states, not at a workstation.
struct Bridge
{
    explicit Bridge (Controller::Callbacks callbacks = {})
    {
        controller = Controller::create (owner, settings, std::move (callbacks));
        controller->onReadinessChanged = [this] (const Controller::ReadinessSnapshot& s) { notified.push_back (s); };
        controller->desktop.openDocument = [this] (const juce::File& f)
        {
            opened.push_back (f.getFullPathName());
            return openResult;
        };
        // Answers at once, before chooseFile returns, so a test can check the outcome on the next
        // line without pumping messages. A default File stands for a cancelled dialog.
        controller->desktop.chooseFile = [this] (const juce::String& title, const juce::File&, const juce::String& pattern, bool,
                                                 std::function<void (juce::File)> done)
        {
            chooserTitles.add (title + "|" + pattern);
            done (chooserAnswer);
        };
    }

    // The worker's result is handed back on this thread, so messages must be pumped while waiting;
    // a plain sleep would leave busy set. A false return means it stayed busy.
    bool waitIdle() { return pumpUntil ([this] { return ! controller->getSnapshot().busy; }); }

    // The compact alerts' titles and texts, in the order they opened.
    juce::StringArray alertTexts()
    {
        // An alert is recognised by its call-out content having an accessibility title; contents
        // without one are passed over. New children go to the end of the owner's list, which is
        // what makes the order that of opening.
        juce::StringArray texts;
        for (auto* child : owner.getChildren())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                for (auto* content : box->getChildren())
                    if (content->getTitle().isNotEmpty())
                        texts.add (content->getTitle() + ": " + content->getDescription());
        return texts;
    }

    // The compact alerts open as call-outs inside the owner.
    int alertCount()
    {
        int n = 0;
        for (auto* child : owner.getChildren())
            n += dynamic_cast<juce::CallOutBox*> (child) != nullptr ? 1 : 0;
        return n;
    }

    juce::Component owner;
    AppSettings settings { makeTempFolder ("bridge").getChildFile ("Velto.settings") };
    std::shared_ptr<Controller> controller;
    std::vector<Controller::ReadinessSnapshot> notified;
    std::vector<juce::String> opened;
    juce::Result openResult = juce::Result::ok();
    juce::StringArray chooserTitles;
    juce::File chooserAnswer;
};
} // namespace

TEST (BridgeLayer, EveryWorkstationCallFailsWithTheNotIncludedMessage)
{
    ProToolsSDKBridge sdk;
    juce::String error, session, track;
    // Starts off zero, and written starts non-empty, so the checks after the loop prove that a
    // failing call clears its outputs and does not just leave them alone.
    double seconds = 5.0;
    juce::StringArray written { "stale" };
    const std::vector<std::pair<const char*, std::function<bool()>>> calls {
        { "connect", [&] { return sdk.connect (error); } },
        { "queryReadiness", [&] { return sdk.queryReadiness (session, track, error); } },
        { "play", [&] { return sdk.play (error); } },
        { "stop", [&] { return sdk.stop (error); } },
        { "getTimelinePosition", [&] { return sdk.getTimelinePosition (seconds, error); } },
        { "exportSelectedClips", [&] { return sdk.exportSelectedClips (written, error); } },
        { "spotFiles", [&] { return sdk.spotFiles ({ "/a.wav" }, { 10 }, 1, error); } },
    };
    for (const auto& [name, call] : calls)
    {
        // Emptied before each call, or a message left by the call before would pass for this
        // one's.
        error = {};
        EXPECT_FALSE (call()) << name;
        EXPECT_EQ (error, notIncluded) << name;
    }
    EXPECT_EQ (seconds, 0.0);
    EXPECT_TRUE (written.isEmpty());
    sdk.disconnect();
    EXPECT_FALSE (sdk.isConnected());
}

TEST (BridgeController, ConnectTestAndDisconnectStates)
{
    Bridge b;
    auto s = b.controller->getSnapshot();
    EXPECT_EQ (s.state, 0);
    EXPECT_EQ (s.status, "Not Connected");
    EXPECT_EQ (s.detail, "Pro Tools has not been contacted. Connect explicitly.");
    EXPECT_EQ (s.session, "Session: -");
    EXPECT_EQ (s.track, "Track: -");

    // Two quick Connects start one operation.
    b.controller->connectAsync();
    // connectAsync sets busy before it returns, so this needs no pumping, and it is what makes the
    // next two calls drop out.
    s = b.controller->getSnapshot();
    EXPECT_TRUE (s.busy);
    EXPECT_EQ (s.busyText, "Connecting");
    b.controller->connectAsync();
    b.controller->testAsync();
    ASSERT_TRUE (b.waitIdle());
    s = b.controller->getSnapshot();
    EXPECT_EQ (s.state, 3);
    EXPECT_EQ (s.status, "Error");
    EXPECT_EQ (s.detail, "Bridge command failed. Test or reconnect.");
    EXPECT_EQ (s.lastError, notIncluded);
    EXPECT_TRUE (s.busyText.isEmpty());
    // The dropped calls were not queued either: a second operation would have added its own pair
    // of notifications.
    ASSERT_EQ (b.notified.size(), 2u); // busy, then the result
    EXPECT_TRUE (b.notified[0].busy);
    EXPECT_FALSE (b.notified[1].busy);

    b.controller->testAsync();
    EXPECT_EQ (b.controller->getSnapshot().busyText, "Testing");
    ASSERT_TRUE (b.waitIdle());
    EXPECT_EQ (b.controller->getSnapshot().lastError, notIncluded);

    // Disconnect is the not-connected state, never the layer's message.
    b.controller->disconnectAsync();
    EXPECT_EQ (b.controller->getSnapshot().busyText, "Disconnecting");
    ASSERT_TRUE (b.waitIdle());
    s = b.controller->getSnapshot();
    EXPECT_EQ (s.state, 0);
    EXPECT_EQ (s.status, "Not Connected");
    EXPECT_TRUE (s.lastError.isEmpty());
}

TEST (BridgeController, TransportFollowSendsEachChangeOnceWithOneCommandInFlight)
{
    bool playing = false;
    Controller::Callbacks callbacks;
    // Reads the local by reference, so changing playing between ticks is how the test presses play
    // and stop.
    callbacks.isPlaying = [&] { return playing; };
    Bridge b (callbacks);
    auto& c = *b.controller;

    // The remembered play state starts as stopped, so a first tick while stopped finds no change.
    c.syncDawTransportToPlayState (true);
    EXPECT_FALSE (c.isTransportCommandInFlight()); // no change, nothing sent

    playing = true;
    c.syncDawTransportToPlayState (true);
    EXPECT_TRUE (c.isTransportCommandInFlight());
    // The change back waits while the first command is in flight.
    playing = false;
    // A tick during a command must not mark the new state as sent, or the stop would be lost; it
    // stays a difference that a later tick picks up.
    c.syncDawTransportToPlayState (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! c.isTransportCommandInFlight(); }));
    EXPECT_EQ (c.getSnapshot().state, 3);
    EXPECT_EQ (c.getSnapshot().lastError, notIncluded);
    // Taken after the first command has reported, so the count checked below covers the second
    // command alone.
    const auto notifications = b.notified.size();

    // The next tick sends it; the ticks after send nothing while the state holds.
    c.syncDawTransportToPlayState (true);
    EXPECT_TRUE (c.isTransportCommandInFlight());
    ASSERT_TRUE (pumpUntil ([&] { return ! c.isTransportCommandInFlight(); }));
    c.syncDawTransportToPlayState (true);
    EXPECT_FALSE (c.isTransportCommandInFlight());
    // One more for the failed stop; the idle tick added none, and a failed command is not sent
    // again.
    EXPECT_EQ (b.notified.size(), notifications + 1);

    // Disabled: the state is taken as sent without a command.
    playing = true;
    // Remembering the state while disabled keeps a later switch-on from sending a play that began
    // before it.
    c.syncDawTransportToPlayState (false);
    c.syncDawTransportToPlayState (true);
    EXPECT_FALSE (c.isTransportCommandInFlight());

    // A transport failure does not overwrite a running operation's snapshot.
    c.connectAsync();
    playing = false;
    c.syncDawTransportToPlayState (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! c.isTransportCommandInFlight() && ! c.getSnapshot().busy; }));
    EXPECT_EQ (c.getSnapshot().state, 3);

    bool called = false, ok = true;
    double position = -1.0;
    c.fetchTimelinePositionAsync ([&] (bool o, double p)
                                  {
                                      called = true;
                                      ok = o;
                                      position = p;
                                  });
    EXPECT_TRUE (called); // before it returns
    EXPECT_FALSE (ok);
    EXPECT_EQ (position, 0.0);
}

TEST (BridgeController, SessionOpeningPassesTheChosenPathAsItStands)
{
    Bridge b;
    const auto folder = makeTempFolder ("sessions");
    // Spaces, quotes and $( ) would be split or expanded if the path were put into a shell command
    // line; the opener must get the plain path, without escaping.
    const auto session = folder.getChildFile ("My $(touch PWNED) \"Song\".ptx");
    ASSERT_TRUE (session.create());

    b.chooserAnswer = session;
    b.controller->chooseAndOpenPtProject();
    EXPECT_EQ (b.chooserTitles, juce::StringArray ({ "Open Pro Tools Session|*.ptx" }));
    ASSERT_EQ (b.opened.size(), 1u);
    EXPECT_EQ (b.opened[0], session.getFullPathName());
    EXPECT_EQ (b.alertCount(), 0);

    // Cancelled, missing or a folder: nothing.
    for (const auto& answer : { juce::File(), folder.getChildFile ("gone.ptx"), folder })
    {
        b.chooserAnswer = answer;
        b.controller->chooseAndOpenPtProject();
    }
    EXPECT_EQ (b.opened.size(), 1u);

    // A launcher failure is reported.
    b.openResult = juce::Result::fail ("no launcher");
    b.chooserAnswer = session;
    b.controller->chooseAndOpenPtProject();
    EXPECT_EQ (b.alertCount(), 1);
}

TEST (BridgeController, SpotValidationAndTheWorkerEndInTheirMessages)
{
    const auto folder = makeTempFolder ("spot");
    const auto active = folder.getChildFile ("kick.wav");
    ASSERT_TRUE (writeMono (active, sine (100.0, 1.0, 22050.0), { 22050.0 }));

    Controller::RenderSettings settings;
    settings.activePath = active.getFullPathName();
    settings.transientTimes = { 0.5 };
    juce::StringArray selected;
    Controller::Callbacks callbacks;
    callbacks.getSelectedPaths = [&] (std::function<void (SharedPaths)> done) { done (PathLists::share (selected)); };
    // Hands out the settings as they are at the time of the call, so the changes made below take
    // effect without building a new controller.
    callbacks.getRenderSettings = [&] (const juce::StringArray&) { return settings; };
    Bridge b (callbacks);
    auto& c = *b.controller;
    std::vector<BridgeActionResult> finished;
    c.onSpotFinished = [&] (const BridgeActionResult& r) { finished.push_back (r); };

    // Refusals before any work: an alert each, never busy. The loaded file is looked at
    // first (on a worker): one gone from disk is not the loaded sample any more.
    const auto gone = folder.getChildFile ("gone.wav").getFullPathName();
    c.runSpotAction ({}, Controller::Raw, Controller::NewTrack);
    // Three refusals for different reasons: two paths where one is required, one path that is not
    // the active one, and then a path equal to the active one whose file is missing.
    c.spotSlices (PathLists::share ({ active.getFullPathName(), "/other.wav" }), Controller::NewTrack);
    c.spotSlices (PathLists::share ({ "/other.wav" }), Controller::NewTrack);
    settings.activePath = gone;
    c.spotSlices (PathLists::share ({ gone }), Controller::NewTrack);
    // The file check runs on a worker, so the settings are changed back after the four alerts are
    // up; that also fixes the alerts' order for the comparison below.
    ASSERT_TRUE (pumpUntil ([&] { return b.alertCount() == 4; }));
    settings.activePath = active.getFullPathName();
    settings.transientTimes.clear();
    c.spotSlices (PathLists::share ({ active.getFullPathName() }), Controller::NewTrack);
    ASSERT_TRUE (pumpUntil ([&] { return b.alertCount() == 5; }));
    const char* const notTheLoadedSample = "Spot Slices: Spot Slices uses the active waveform sample. Load the sample in the waveform first.";
    EXPECT_EQ (b.alertTexts(), juce::StringArray ({ "Spot Raw: No active sample to send.",
                                                    "Spot Slices: Spot Slices requires one active waveform sample.",
                                                    notTheLoadedSample, notTheLoadedSample,
                                                    "Spot Slices: No transient markers available for Spot Slices." }));
    EXPECT_TRUE (b.notified.empty());
    EXPECT_EQ (c.getSnapshot().state, 0) << "the workstation was asked";

    // A valid spot reaches the worker, whose connection step fails: no file is staged.
    const auto staged = Controller::stagingFolder();
    // Removed first, so that a folder left by an earlier run cannot be taken for one made by this
    // spot.
    staged.deleteRecursively();
    c.spotVeltoSamplesToProTools (PathLists::share ({ active.getFullPathName() }), 3);
    EXPECT_EQ (c.getSnapshot().busyText, "Spotting Raw");
    c.spotRaw (PathLists::share ({ active.getFullPathName() }), Controller::SelectedTrack); // busy: dropped
    ASSERT_TRUE (b.waitIdle());
    EXPECT_EQ (c.getSnapshot().state, 3);
    EXPECT_EQ (c.getSnapshot().lastError, notIncluded);
    EXPECT_FALSE (staged.exists());
    EXPECT_EQ (b.alertCount(), 6);
    EXPECT_EQ (b.alertTexts()[5], "Spot Failed: " + notIncluded);
    EXPECT_TRUE (finished.empty()); // only a spot that reached the workstation reports
}

TEST (BridgeController, SliceRangesFromMarkers)
{
    using Ranges = std::vector<std::pair<double, double>>;
    struct Case
    {
        std::vector<double> markers;
        double duration;
        Ranges expected;
    };
    // Markers are sorted and cut the span from 0 to the duration. Too short a piece is left out
    // without joining its neighbour: 0.02 gives 0.02 to 1.0, not 0.0 to 1.0. A marker 0.0005 s
    // after another is ignored, so the next slice still starts at 0.5. No markers give no slices,
    // but markers that all fall at the ends or outside give the whole span as one.
    const std::vector<Case> cases {
        { {}, 1.0, {} },
        { { 0.5 }, 0.0, {} },
        { { 0.5 }, 1.0, { { 0.0, 0.5 }, { 0.5, 1.0 } } },
        { { 0.02 }, 1.0, { { 0.02, 1.0 } } },                 // the 0.02 s head is too short
        { { 0.0, 1.0, -3.0, 7.0 }, 1.0, { { 0.0, 1.0 } } },   // no cut at the ends or outside
        { { 0.5, 0.5005 }, 1.0, { { 0.0, 0.5 }, { 0.5, 1.0 } } },
        { { 0.7, 0.3 }, 1.0, { { 0.0, 0.3 }, { 0.3, 0.7 }, { 0.7, 1.0 } } },
    };
    for (const auto& [markers, duration, expected] : cases)
        EXPECT_EQ (Controller::buildTransientSliceRanges (markers, duration), expected) << markers.size() << " " << duration;
}

TEST (BridgeController, CompactAlertSizeAndText)
{
    // The heights fit 92 for one line plus 18 for each further one, up to 344: 47 characters fit a
    // line, 48 need a second (110), 15 lines give 92 + 14 x 18 = 344, and 2000 characters stay at
    // that limit. Empty text counts as one line.
    const std::vector<std::pair<juce::String, int>> heights {
        { juce::String::repeatedString ("a", 47), 92 },
        { juce::String::repeatedString ("a", 48), 110 },
        { juce::String::repeatedString ("line\n", 15), 344 },
        { juce::String::repeatedString ("x", 2000), 344 },
        { {}, 92 },
    };
    for (const auto& [text, height] : heights)
        EXPECT_EQ (Controller::compactAlertSize (text), juce::Rectangle<int> (320, height)) << text.length();
    EXPECT_EQ (Controller::alertText ("x RegisterConnection failed y"), "no active samples to import");
    EXPECT_EQ (Controller::alertText ("OS_ProToolsIsNotAvailable"), "no active samples to import");
    // The match minds case: lower-case text is passed on unchanged.
    EXPECT_EQ (Controller::alertText ("registerconnection failed"), "registerconnection failed");
}

TEST (BridgeController, LettingGoDuringAWorkerDropsItsResult)
{
    Bridge b;
    // Watches the controller's life without prolonging it; expiry shows that the last reference is
    // gone.
    std::weak_ptr<Controller> weak = b.controller;
    int late = 0;
    // Counts just the notifications with busy off, since connectAsync reports its start before the
    // reference is released.
    b.controller->onReadinessChanged = [&] (const Controller::ReadinessSnapshot& s) { late += s.busy ? 0 : 1; };
    b.controller->connectAsync();
    b.controller.reset();
    // The worker's hand-back releases the controller on this thread and reports nothing.
    ASSERT_TRUE (pumpUntil ([&] { return weak.expired(); }));
    pumpFor (50);
    EXPECT_EQ (late, 0);
    EXPECT_EQ (b.alertCount(), 0);
}
