// Variation renders with their digest, and slice export.
#include "Audio/AudioFileOpener.h"
#include "Audio/AudioRenderer.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

using velto::test::FixtureSpec;

namespace
{
// Each test gets its own temporary folder with one generated source and an empty destination
// beside it. The destination is a subfolder, so directory listings of it hold exported slices and
// not the source.
class AudioRendererExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AudioFileOpener::registerFormats (formats);
        folder = velto::test::makeTempFolder ("slices");
        // The render cache is shared between tests and outlives them; emptying it lets a test
        // count the files its own exports put there.
        AppPaths::renderCacheFolder().deleteRecursively();
        // A ramp, so each slice's first sample tells where it was cut.
        std::vector<float> ramp (3 * 44100);
        // The values climb from 0 to just under 1 in steps of 1/132300, so no two frames are
        // equal; 32 bits keep those steps distinct in the file.
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = (float) i / (float) ramp.size();
        source = folder.getChildFile ("Loop 01.wav");
        ASSERT_TRUE (velto::test::writeMono (source, ramp, FixtureSpec { 44100, 1, 32 }));
        destination = folder.getChildFile ("out");
        ASSERT_TRUE (destination.createDirectory());
    }

    // The order of a directory listing is unspecified, so the names are sorted, ignoring case,
    // before they are compared with a fixed list.
    juce::StringArray writtenNames() const
    {
        juce::StringArray names;
        for (const auto& f : destination.findChildFiles (juce::File::findFiles, false))
            names.add (f.getFileName());
        names.sort (true);
        return names;
    }

    static juce::String digestOf (const juce::File& file) { return juce::SHA256 (file).toHexString(); }

    juce::AudioFormatManager formats;
    juce::File folder, source, destination;
};
} // namespace

TEST_F (AudioRendererExportTest, VariationRenderReturnsSourceRenderOrFailure)
{
    // The digest starts with junk, so the checks below show that the call overwrites it.
    juce::String digest = "stale", error;

    // Nothing edited and the source's own format: the source itself, with its digest.
    RenderSnapshot plain;
    auto file = AudioRenderer::renderForVariation (formats, source, plain, 32, 44100.0, 1, false, -1.0f, &digest, &error);
    EXPECT_EQ (file, source);
    EXPECT_EQ (digest, digestOf (source));
    EXPECT_EQ (digest.length(), 64);
    EXPECT_TRUE (error.isEmpty());

    // The range 0.5 s to 1.5 s at 44100 Hz gives the 44100 frames expected below, and asking for
    // two channels widens the mono source.
    RenderSnapshot edited;
    edited.startSec = 0.5;
    edited.endSec = 1.5;
    edited.reverse = true;
    file = AudioRenderer::renderForVariation (formats, source, edited, 32, 44100.0, 2, false, -1.0f, &digest, &error);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_NE (file, source);
    EXPECT_TRUE (file.getFileName().endsWith ("_processed_rev.wav"));
    EXPECT_EQ (digest, digestOf (file));
    const auto audio = velto::test::readAudioFile (file);
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), 44100);

    // A failed render is reported, not replaced by the unedited source.
    auto broken = folder.getChildFile ("broken.wav");
    ASSERT_TRUE (velto::test::writeNonAudio (broken));
    // The digest still holds the previous render's value here, so the empty result shows that a
    // failure clears it.
    file = AudioRenderer::renderForVariation (formats, broken, edited, 32, 44100.0, 2, false, -1.0f, &digest, &error);
    EXPECT_EQ (file, juce::File());
    EXPECT_TRUE (digest.isEmpty());
    EXPECT_EQ (error, "Could not open source file: broken.wav");

    // Without the optional outputs.
    EXPECT_TRUE (AudioRenderer::renderForVariation (formats, source, edited, 24, 48000.0, 2, false, -1.0f, nullptr).existsAsFile());
}

TEST_F (AudioRendererExportTest, SlicesAreNumberedByCutAndShortOnesSkipped)
{
    struct Case { const char* name; std::vector<double> cuts; juce::StringArray files; std::vector<int> frames; std::vector<int> firstFrame; };
    // Worked through for the first row: the cuts fall at frames 0, 44100 and 44982 of 132300. The
    // second piece lasts 882 frames and is dropped but keeps its number, so the last one is
    // Slice_3 with 132300 - 44982 = 87318 frames. In the descending row the first piece would run
    // from 2 s back to 1 s and is dropped. In the last row 0.049 s is frame 2160.9, cut at 2160,
    // and the final 30 ms are too short.
    const Case cases[] = {
        { "20 ms piece skipped", { 0.0, 1.0, 1.02 }, { "Loop 01_Slice_1.wav", "Loop 01_Slice_3.wav" }, { 44100, 87318 }, { 0, 44982 } },
        { "audio before the first cut", { 0.5 }, { "Loop 01_Slice_1.wav" }, { 110250 }, { 22050 } },
        { "descending cuts", { 2.0, 1.0 }, { "Loop 01_Slice_2.wav" }, { 88200 }, { 44100 } },
        { "0.05 s minimum", { 0.0, 0.049, 0.1, 2.97 }, { "Loop 01_Slice_2.wav", "Loop 01_Slice_3.wav" }, { 2250, 126567 }, { 2160, 4410 } },
    };
    const auto input = velto::test::readAudioFile (source);
    for (const auto& c : cases)
    {
        // Files left by the previous row would show up in the listing and push new slices to
        // numbered names, so every row starts with an empty folder.
        destination.deleteRecursively();
        ASSERT_TRUE (destination.createDirectory());
        // Skipped pieces do not count as failures: the export still returns true.
        EXPECT_TRUE (AudioRenderer::exportSlicesToDirectory (formats, source, destination, c.cuts, 32, 0.0, nullptr)) << c.name;
        EXPECT_EQ (writtenNames(), c.files) << c.name;
        for (int i = 0; i < c.files.size() && i < (int) c.frames.size(); ++i)
        {
            const auto audio = velto::test::readAudioFile (destination.getChildFile (c.files[i]));
            EXPECT_EQ (audio.getNumSamples(), c.frames[(size_t) i]) << c.name << " " << c.files[i];
            // Exact equality works because source and slice are both 32-bit and the ramp gives
            // each frame its own value; a cut one frame off would fail.
            EXPECT_EQ (audio.getSample (0, 0), input.getSample (0, c.firstFrame[(size_t) i])) << c.name << " " << c.files[i];
        }
    }
}

TEST_F (AudioRendererExportTest, SlicesNeverReplaceExistingFiles)
{
    // A text file takes the first slice's name, so any overwrite would change its content.
    const auto existing = destination.getChildFile ("Loop 01_Slice_1.wav");
    ASSERT_TRUE (existing.replaceWithText ("mine"));

    EXPECT_TRUE (AudioRenderer::exportSlicesToDirectory (formats, source, destination, { 0.0, 1.0 }, 16, 0.0, nullptr));
    EXPECT_EQ (existing.loadFileAsString(), "mine");
    // "(2)" sorts before the plain name because a space comes before a full stop.
    EXPECT_EQ (writtenNames(), juce::StringArray ({ "Loop 01_Slice_1 (2).wav", "Loop 01_Slice_1.wav", "Loop 01_Slice_2.wav" }));

    // Again: the next free number, and the 16-bit slices come from the render cache.
    EXPECT_TRUE (AudioRenderer::exportSlicesToDirectory (formats, source, destination, { 0.0, 1.0 }, 16, 0.0, nullptr));
    EXPECT_TRUE (destination.getChildFile ("Loop 01_Slice_1 (3).wav").existsAsFile());
    EXPECT_TRUE (destination.getChildFile ("Loop 01_Slice_2 (2).wav").existsAsFile());
    // Two exports of two slices put four files in the destination but only two in the cache, so
    // the second export rendered nothing new.
    EXPECT_EQ (AppPaths::renderCacheFolder().getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (AudioRendererExportTest, SliceExportFailures)
{
    auto broken = folder.getChildFile ("broken.wav");
    ASSERT_TRUE (velto::test::writeNonAudio (broken));
    // The flag is set before the export starts, so the call that receives it must give up without
    // writing a slice.
    std::atomic<bool> cancel { true };

    // An empty list of cuts is a failure, not an export of the whole file.
    EXPECT_FALSE (AudioRenderer::exportSlicesToDirectory (formats, source, destination, {}, 24, 0.0, nullptr));
    EXPECT_FALSE (AudioRenderer::exportSlicesToDirectory (formats, broken, destination, { 0.0 }, 24, 0.0, nullptr));
    EXPECT_FALSE (AudioRenderer::exportSlicesToDirectory (formats, source, destination, { 0.0 }, 24, 0.0, &cancel));
    // A depth the WAV writer refuses fails every slice; the others are still tried.
    EXPECT_FALSE (AudioRenderer::exportSlicesToDirectory (formats, source, destination, { 0.0, 1.0 }, 12, 0.0, nullptr));
    // A folder that does not exist: nothing can be copied.
    EXPECT_FALSE (AudioRenderer::exportSlicesToDirectory (formats, source, folder.getChildFile ("missing"), { 0.0 }, 24, 0.0, nullptr));
    // One check covers all the calls above, since they share the destination; broken.wav lies one
    // level up and is not listed.
    EXPECT_TRUE (writtenNames().isEmpty());
}
