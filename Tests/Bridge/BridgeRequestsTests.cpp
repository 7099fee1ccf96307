// What the main window tells the bridge: the paths the user means (row order, no repeats,
// the loaded file as a fallback) and the render settings (the loaded sample's range, path
// and markers only when the request is for it; export values with their fallbacks).
#include "Bridge/BridgeRequests.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (BridgeRequests, SelectedPathsDropRepeatsAndFallBackToTheLoadedFile)
{
    const auto folder = makeTempFolder ("bridge-paths");
    const auto loaded = folder.getChildFile ("loaded.wav");
    ASSERT_TRUE (writeMono (loaded, sine (100.0, 0.1, 22050.0), { 22050.0 }));
    const auto gone = folder.getChildFile ("gone.wav").getFullPathName();
    const auto dir = folder.getFullPathName();
    const auto l = loaded.getFullPathName();

    struct Case
    {
        juce::StringArray rows;
        juce::String active;
        juce::StringArray expected;
    };
    const Case cases[] = {
        { { "/a/x.wav", "/a/y.wav", "/a/x.wav" }, l, { "/a/x.wav", "/a/y.wav" } }, // repeats dropped, order kept
        { { "/a/X.wav", "/a/x.wav" }, l, { "/a/X.wav", "/a/x.wav" } },             // case matters
        { {}, l, { l } },                                                          // the loaded file
        { {}, gone, {} },                                                          // deleted from disk
        { {}, dir, {} },                                                           // a folder
        { {}, {}, {} },                                                            // nothing loaded
    };
    for (const auto& c : cases)
        EXPECT_EQ (BridgeRequests::selectedPaths (c.rows, c.active), c.expected) << c.active << " " << c.rows.size();
}

TEST (BridgeRequests, RenderSettingsCarryTheLoadedSampleOnlyWhenAskedForIt)
{
    const auto folder = makeTempFolder ("bridge-render");
    const auto loaded = folder.getChildFile ("loaded.wav");
    ASSERT_TRUE (writeMono (loaded, sine (100.0, 0.5, 22050.0), { 22050.0 }));

    BridgeRequests::WindowState w;
    w.activePath = loaded.getFullPathName();
    w.selectionStart = 0.4;
    w.selectionEnd = 0.1; // dragged backwards
    w.fadeIn = 0.01;
    w.fadeOut = 0.02;
    w.reverse = true;
    w.transientsEdited = true;
    w.transients = { 0.1, 0.3 };
    w.hasStrip = true;
    w.semitones = -3.0;
    w.gain = 0.5f;
    w.playbackMode = 2;
    w.exportChannels = 1;
    w.deviceSampleRate = 48000.0;

    struct Case
    {
        juce::StringArray paths;
        int bitDepth;
        double sampleRate;
        bool forActive;
        int expectedBits;
        double expectedRate;
    };
    const Case cases[] = {
        { { w.activePath }, -1, -1.0, true, 24, 48000.0 },
        { { w.activePath }, 0, 0.0, true, 0, 0.0 },
        { { w.activePath, "/other.wav" }, 16, 44100.0, false, 16, 44100.0 },
        { { "/other.wav" }, 32, 96000.0, false, 32, 96000.0 },
    };
    for (const auto& c : cases)
    {
        auto state = w;
        state.exportBitDepth = c.bitDepth;
        state.exportSampleRate = c.sampleRate;
        const auto s = BridgeRequests::renderSettings (c.paths, state);
        SCOPED_TRACE (c.paths.joinIntoString (","));
        EXPECT_EQ (s.bitDepth, c.expectedBits);
        EXPECT_EQ (s.sampleRate, c.expectedRate);
        EXPECT_EQ (s.channels, 1);
        EXPECT_EQ (s.semitones, -3.0);
        EXPECT_EQ (s.gain, 0.5f);
        EXPECT_EQ (s.mode, 2);
        // Reverse and fades go with every request.
        EXPECT_TRUE (s.reverse);
        EXPECT_EQ (s.fadeInSec, 0.01);
        EXPECT_EQ (s.fadeOutSec, 0.02);
        if (c.forActive)
        {
            EXPECT_EQ (s.startSec, 0.1);
            EXPECT_EQ (s.endSec, 0.4);
            EXPECT_EQ (s.activePath, w.activePath);
            EXPECT_EQ (s.transientTimes, w.transients);
            EXPECT_TRUE (s.transientsEdited);
        }
        else
        {
            EXPECT_EQ (s.startSec, 0.0);
            EXPECT_EQ (s.endSec, 0.0);
            EXPECT_TRUE (s.activePath.isEmpty());
            EXPECT_TRUE (s.transientTimes.empty());
            EXPECT_FALSE (s.transientsEdited);
        }
    }

    // Without a strip: pitch 0, gain 1, mode 0.
    auto bare = w;
    bare.hasStrip = false;
    auto s = BridgeRequests::renderSettings ({ w.activePath }, bare);
    EXPECT_EQ (s.semitones, 0.0);
    EXPECT_EQ (s.gain, 1.0f);
    EXPECT_EQ (s.mode, 0);
    // Nothing loaded is never "the loaded sample", not even for an empty path.
    bare.activePath = {};
    s = BridgeRequests::renderSettings ({ juce::String() }, bare);
    EXPECT_TRUE (s.activePath.isEmpty());
    EXPECT_EQ (s.endSec, 0.0);
}
