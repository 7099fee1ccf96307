/*
 * Runs the analysis engine over audio synthesised into a temporary folder and checks the record
 * that its callback hands back. Signals with a known tempo, pitch or burst position give expected
 * values that can be worked out by hand, while damaged files and raised cancel flags check that
 * exactly one answer still arrives. The test groups are aliases of one fixture, which registers
 * the audio formats before anything is analysed. Most tests go through one helper that counts
 * callbacks and keeps the last record. The timing test depends on process-wide state and skips
 * itself when that state was fixed too early.
 */
#include "Analysis/AnalysisEngine.h"
#include "Analysis/SoundClassifier.h"
#include "Audio/AudioFileOpener.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace velto::test;

namespace
{
// Counting the calls next to the record lets a test tell a missing answer from a default record,
// and notice a second answer that would overwrite the first.
struct Outcome
{
    int calls = 0;
    ProcessedAudio record;
};

// Relies on the callback having run by the time analyzeFileAsync returns: `cancel` and `out` are
// locals captured or passed by reference, and `out` is returned straight after the call. An engine
// that answered later would write to dead stack memory here.
Outcome analyse (AnalysisEngine& engine, const juce::File& file, int id = 7, bool cancelled = false)
{
    std::atomic<bool> cancel { cancelled };
    Outcome out;
    engine.analyzeFileAsync (file, id, cancel, [&out] (const ProcessedAudio& p)
    {
        ++out.calls;
        out.record = p;
    });
    return out;
}

// GoogleTest constructs a new fixture for each test, so library folders set on the engine in one
// test do not carry over into the next.
struct EngineFixture : ::testing::Test
{
    EngineFixture() { AudioFileOpener::registerFormats (engine.getFormatManager()); }

    AnalysisEngine engine;
    // Neutral folder and file names: the analysis reads words in both.
    juce::File folder = makeTempFolder ("audio");
};

// What a failed record must still look like: the caller's id and no partial results. Key and
// category use -1 for "none" because 0 is a real value; the C major triad below is expected to
// give key 0.
void expectStartRecord (const ProcessedAudio& p, int id)
{
    EXPECT_EQ (p.id, id);
    EXPECT_EQ (p.durMs, 0);
    EXPECT_EQ (p.bpmInt, 0);
    EXPECT_EQ (p.keyInt, -1);
    EXPECT_EQ (p.category, -1);
    EXPECT_TRUE (p.autoTags.isEmpty());
    EXPECT_EQ (p.peaks, (std::array<uint8_t, 50> {}));
}

// Offset of a RIFF chunk's id in a WAV file image, or -1.
int findChunk (const juce::MemoryBlock& data, const char* id)
{
    // Starts behind the 12 bytes of "RIFF", size and "WAVE". The bound i + 4 <= size keeps the
    // compare inside the block, and a block under 16 bytes simply gives -1.
    for (size_t i = 12; i + 4 <= data.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (data.getData()) + i, id, 4) == 0)
            return (int) i;
    return -1;
}

// Overwrites four bytes in place, lowest first: 0x7ffffff0 is stored as f0 ff ff 7f. The file
// length stays the same, so just the declared value changes. The offset must lie inside the block.
void patchLE32 (juce::MemoryBlock& data, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        data[offset + i] = (char) ((value >> (8 * i)) & 0xff);
}

// The fixed seed gives the same 64 KiB on every run, so a failure can be repeated.
bool writeRandomBytes (const juce::File& f)
{
    juce::MemoryBlock junk (64 * 1024);
    juce::Random r (5);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) r.nextInt (256);
    return f.replaceWithData (junk.getData(), junk.getSize());
}

// The 16-bit counterpart of patchLE32, for header fields of two bytes.
void patchLE16 (juce::MemoryBlock& data, int offset, uint16_t value)
{
    data[offset] = (char) (value & 0xff);
    data[offset + 1] = (char) (value >> 8);
}
} // namespace

// ---------------------------------------------------------------------------------------
using AnalysisEngineTempo = EngineFixture;

TEST_F (AnalysisEngineTempo, ClickTrainLoopsGiveTheirTempoNotHalfOrDouble)
{
    struct Case
    {
        double bpm;
        int bars;
    };
    // 8 bars at 96 BPM last 20 s: only 15 s are decoded, the candidates use all 20. One bar
    // at 180 or 165 lasts under 1.5 s: in a plainly named folder only its tempo makes it a loop.
    for (const auto c : { Case { 120.0, 2 }, Case { 90.0, 4 }, Case { 140.0, 4 }, Case { 174.0, 8 }, Case { 96.0, 8 },
                          Case { 180.0, 1 }, Case { 165.0, 1 } })
    {
        const auto file = folder.getChildFile ("groove" + juce::String ((int) c.bpm) + ".wav");
        // A bar of four beats lasts 240 / bpm seconds: 2 bars at 120 make 4 s, 8 bars at 96 make
        // 20 s, 1 bar at 180 makes 1.33 s.
        ASSERT_TRUE (writeMono (file, clickTrain (c.bpm, c.bars * 240.0 / c.bpm, 44100.0)));
        const auto out = analyse (engine, file);
        SCOPED_TRACE (c.bpm);
        ASSERT_EQ (out.calls, 1);
        EXPECT_FALSE (out.record.failed);
        // The cast truncates, so a detected 120.4 passes while 119.9 becomes 119 and fails.
        EXPECT_EQ ((int) out.record.bpmDetected, (int) c.bpm);
        EXPECT_GE (out.record.bpmConfidence, 0.7f);
        EXPECT_EQ (out.record.bpmInt, (int) c.bpm);
        EXPECT_TRUE (out.record.isLoop);
        // One click per beat, four beats per bar.
        EXPECT_NEAR (out.record.onsetCountPerBar, 4.0f, 0.3f);
    }
}

TEST_F (AnalysisEngineTempo, SingleHitsAreOneShotsWithoutTempo)
{
    // One hit each, lasting a whole number of bars at some tempo, under neutral names:
    // nothing but the audio decides, and one onset shows no period.
    const double rate = 44100.0;
    // Takes the signal by value, so the caller's vector stays as it was. The envelope falls to 1/e
    // (about 0.37) after `timeConstant` seconds.
    auto decaying = [rate] (std::vector<float> s, double timeConstant)
    {
        for (size_t i = 0; i < s.size(); ++i)
            s[i] *= (float) std::exp (-(double) i / rate / timeConstant);
        return s;
    };
    auto cymbal = decaying (noise (4.0, rate, 0.9f, 3), 1.5);   // 2 bars at 120
    auto hat = noise (2.0, rate, 0.9f, 4);                     // 1 bar at 120
    // A first difference, which removes low frequencies. It runs from the end so that hat[i - 1]
    // is still the unfiltered sample; run forwards, each output would feed into the next. The
    // factor 0.5 keeps samples within 0.9 within that range, since their difference can reach 1.8.
    for (size_t i = hat.size() - 1; i > 0; --i)
        hat[i] = 0.5f * (hat[i] - hat[i - 1]);
    hat = decaying (hat, 0.35);
    std::vector<float> tom ((size_t) (1.6 * rate));            // 1 bar at 150
    double phase = 0.0;
    for (size_t i = 0; i < tom.size(); ++i)
    {
        const double t = (double) i / rate;
        // The pitch glides from 150 Hz down towards 90 Hz, so the phase is summed sample by
        // sample. Taking the sine of frequency times elapsed time would give a wrong pitch while
        // the frequency changes.
        phase += 2.0 * juce::MathConstants<double>::pi * (90.0 + 60.0 * std::exp (-t / 0.05)) / rate;
        tom[i] = 0.9f * (float) (std::sin (phase) * std::exp (-t / 0.4));
    }

    const std::pair<const char*, const std::vector<float>*> cases[] = { { "sample_a", &cymbal }, { "sample_b", &hat }, { "sample_c", &tom } };
    for (const auto& [name, signal] : cases)
    {
        SCOPED_TRACE (name);
        const auto file = folder.getChildFile (juce::String (name) + ".wav");
        ASSERT_TRUE (writeMono (file, *signal));
        const auto out = analyse (engine, file);
        ASSERT_FALSE (out.record.failed);
        EXPECT_EQ (out.record.bpmInt, 0);
        // "No tempo" is exactly zero, not merely a small number, so an exact compare is right
        // here.
        EXPECT_EQ (out.record.bpmDetected, 0.0f);
        EXPECT_FALSE (out.record.isLoop);
    }
}

TEST_F (AnalysisEngineTempo, SilenceGivesNoTempoKeyOrFeatures)
{
    const auto file = folder.getChildFile ("quiet.wav");
    ASSERT_TRUE (writeMono (file, silence (4.0, 44100.0)));
    // Silence is a completed analysis, not a failed one: the duration is reported while tempo, key
    // and features stay at their "none" values. The exact compares also catch a NaN from a
    // division by zero energy, because NaN equals nothing.
    const auto p = analyse (engine, file).record;
    EXPECT_FALSE (p.failed);
    EXPECT_EQ (p.durMs, 4000);
    EXPECT_EQ (p.bpmInt, 0);
    EXPECT_EQ (p.bpmDetected, 0.0f);
    EXPECT_EQ (p.keyDetected, -1);
    EXPECT_EQ (p.features.centroid, 0.0f);
    EXPECT_EQ (p.features.noisiness, 0.0f);
    EXPECT_EQ (p.features.pitchConfidence, 0.0f);
    EXPECT_EQ (p.rmsPeak, 0.0f);
    EXPECT_EQ (p.peaks, (std::array<uint8_t, 50> {}));
}

TEST_F (AnalysisEngineTempo, NameTempoWinsAndDisagreementIsTagged)
{
    // The audio says 120; the name says 60 (an octave apart) and 100 (simply wrong).
    const auto clicks = clickTrain (120.0, 8.0, 44100.0);
    const auto octave = folder.getChildFile ("groove_60bpm.wav");
    const auto wrong = folder.getChildFile ("groove_100bpm.wav");
    ASSERT_TRUE (writeMono (octave, clicks));
    ASSERT_TRUE (writeMono (wrong, clicks));

    const auto a = analyse (engine, octave).record;
    // Both tempos survive in the record: bpmInt carries the one from the name, bpmDetected the one
    // from the audio. A ratio of 2 (120 against 60) gets the octave tag, a ratio of 1.2 (120
    // against 100) the hard one.
    EXPECT_EQ (a.bpmInt, 60);
    EXPECT_EQ ((int) a.bpmDetected, 120);
    EXPECT_TRUE (a.autoTags.endsWith ("bpm-octave-mismatch")) << a.autoTags;

    const auto b = analyse (engine, wrong).record;
    EXPECT_EQ (b.bpmInt, 100);
    EXPECT_TRUE (b.autoTags.endsWith ("bpm-mismatch-hard")) << b.autoTags;
}

// ---------------------------------------------------------------------------------------
using AnalysisEnginePitch = EngineFixture;

TEST_F (AnalysisEnginePitch, SineAndTriadGiveTheirKeysInEveryWritableFormat)
{
    struct Case
    {
        FixtureFormat format;
        const char* extension;
    };
    for (const auto c : { Case { FixtureFormat::wav, ".wav" }, Case { FixtureFormat::aiff, ".aiff" },
                          Case { FixtureFormat::flac, ".flac" }, Case { FixtureFormat::ogg, ".ogg" } })
    {
        SCOPED_TRACE (c.extension);
        const auto tone = folder.getChildFile (juce::String ("tone440") + c.extension);
        const auto triad = folder.getChildFile (juce::String ("triad") + c.extension);
        ASSERT_TRUE (writeMono (tone, sine (440.0, 3.5, 44100.0), { 44100.0, 1, 16, c.format }));
        // The frequencies are C4, E4 and G4, a C major triad.
        ASSERT_TRUE (writeMono (triad, chord ({ 261.63, 329.63, 392.00 }, 3.5, 44100.0), { 44100.0, 1, 16, c.format }));

        const auto a = analyse (engine, tone).record;
        EXPECT_FALSE (a.failed);
        EXPECT_NEAR (a.durMs, 3500, 30); // Ogg may pad its last page a little
        // Keys count semitones up from C. 440 Hz is an A, nine semitones above C, hence 9, and the
        // C triad gives 0.
        EXPECT_EQ (a.keyDetected, 9);
        EXPECT_GT (a.keyConfidence, 0.0f);
        // A clean sine is strongly periodic in every YIN block.
        EXPECT_GT (a.pitchConfidence, 0.9f);
        // One value appears in two places of the record; the exact compare keeps them from
        // drifting apart.
        EXPECT_EQ (a.pitchConfidence, a.features.pitchConfidence);
        EXPECT_NEAR (a.features.centroid, 440.0f, 15.0f);
        // The RMS of a sine is its amplitude divided by the square root of 2, here 0.5 / 1.414 =
        // 0.354. The tolerance leaves room for Ogg's lossy coding.
        EXPECT_NEAR (a.rmsPeak, 0.5f / std::sqrt (2.0f), 0.01f);

        EXPECT_EQ (analyse (engine, triad).record.keyDetected, 0);
    }
}

TEST_F (AnalysisEnginePitch, NoiseHasLowPitchConfidence)
{
    const auto file = folder.getChildFile ("static.wav");
    ASSERT_TRUE (writeMono (file, noise (3.0, 44100.0)));
    const auto p = analyse (engine, file).record;
    EXPECT_FALSE (p.failed);
    // Together with the bound of 0.9 for a sine above, this leaves a wide gap between pitched and
    // unpitched sound, so the test does not hang on exact values.
    EXPECT_LT (p.pitchConfidence, 0.5f);
    EXPECT_GT (p.features.noisiness, 0.5f);
}

TEST_F (AnalysisEnginePitch, PercussiveNameSkipsKeyAndPitch)
{
    const auto file = folder.getChildFile ("tone_snare.wav");
    // The same 440 Hz tone gives key 9 under a neutral name, so a missing key here comes from the
    // word "snare" and not from the audio.
    ASSERT_TRUE (writeMono (file, sine (440.0, 3.0, 44100.0)));
    const auto p = analyse (engine, file).record;
    EXPECT_EQ (p.keyDetected, -1);
    EXPECT_EQ (p.pitchConfidence, 0.0f);
    EXPECT_EQ (p.keyInt, -1); // snare category
}

// Folder words count from the folder the user added down; those above it (a home named
// "tommy", a drive named "hitachi") say nothing about the sound.
TEST_F (AnalysisEnginePitch, OnlyFolderWordsFromTheAddedFolderDownCount)
{
    struct Case
    {
        const char* file;  // under the test's folder
        const char* added; // the library folder (or the file added alone)
        int key;
        SoundCategory category;
    };
    // Every row holds the same 440 Hz sine, so a different result comes from the folder words. The
    // first two rows expect key 9 and bass despite the words above the added folder; "Toms" inside
    // it changes the category and suppresses the key.
    const Case cases[] = {
        { "tommy/Samples/tone.wav", "tommy/Samples", 9, SoundCategories::bass },
        { "hitachi/Samples/Mine/tone.wav", "hitachi/Samples", 9, SoundCategories::bass },
        // The words inside the user's folders still decide.
        { "tommy/Samples/Toms/tone.wav", "tommy/Samples", -1, SoundCategories::tom },
        { "tommy/Keys/tone.wav", "tommy/Keys/tone.wav", 9, SoundCategories::keys },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto file = folder.getChildFile (c.file);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (writeMono (file, sine (440.0, 3.0, 44100.0)));
        // The unrelated first entry makes the engine find the entry that contains the file. In the
        // last row that entry is the file itself, and its parent folder "Keys" still counts.
        engine.setLibraryFolders ({ folder.getChildFile ("elsewhere").getFullPathName(),
                                    folder.getChildFile (c.added).getFullPathName() });

        const auto p = analyse (engine, file).record;
        EXPECT_FALSE (p.failed);
        EXPECT_EQ (p.keyDetected, c.key);
        EXPECT_EQ ((int) p.category, (int) c.category);
    }
}

// ---------------------------------------------------------------------------------------
using AnalysisEnginePeaks = EngineFixture;

TEST_F (AnalysisEnginePeaks, OverviewCoversTheWholeFileShortAndLong)
{
    struct Case
    {
        double seconds;
        double burstAt;
        // Follows from burstAt / seconds x 100: 5 / 10 gives level 50 and 17 / 20 gives level 85.
        // At 90 s a chunk lasts 4.5 s, so 45 s opens chunk 10, which fills levels 50 to 54.
        int firstLevel, lastLevel; // overview levels the burst must fill
    };
    // 10 s: decoded levels; 20 s: max-level scan over 100 chunks; 90 s: 20 chunks, each
    // level repeated over 5 overview levels. The bursts in the long files lie past the
    // decoded 15 s, so only the max-level scan can see them.
    const Case cases[] = { { 10.0, 5.0, 50, 50 }, { 20.0, 17.0, 85, 85 }, { 90.0, 45.0, 50, 54 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        const double rate = 8000.0;
        auto signal = silence (c.seconds, rate);
        // 400 samples at 8 kHz last 50 ms, shorter than the 100 ms that one level covers in the 10
        // s file. As the burst starts on a level boundary, it cannot spill into the next level.
        // The alternating sign keeps its mean at zero.
        for (int i = 0; i < 400; ++i)
            signal[(size_t) (c.burstAt * rate) + (size_t) i] = (i % 2 == 0 ? 0.8f : -0.8f);
        const auto file = folder.getChildFile ("span" + juce::String ((int) c.seconds) + ".wav");
        ASSERT_TRUE (writeMono (file, signal, { rate, 1, 16, FixtureFormat::wav }));

        const auto p = analyse (engine, file).record;
        EXPECT_FALSE (p.failed);
        EXPECT_EQ (p.durMs, (int) (c.seconds * 1000));
        // The 50 packed bytes unpack to 100 levels. A burst of 0.8 must read 15, and in the tests
        // below a sine of amplitude 0.5 does too, so a level is not simply amplitude x 15.
        const auto levels = ProcessedAudio::unpackPeakLevels (p.peaks.data(), p.peaks.size());
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ (levels[(size_t) i], (i >= c.firstLevel && i <= c.lastLevel) ? 15 : 0) << "level " << i;
    }
}

TEST_F (AnalysisEnginePeaks, OppositePhaseStereoIsSilentMonoButFullLevel)
{
    const auto tone = sine (440.0, 3.0, 44100.0);
    std::vector<float> inverted (tone.size());
    // Negating a float is exact, so each pair of samples sums to exactly zero.
    for (size_t i = 0; i < tone.size(); ++i)
        inverted[i] = -tone[i];
    const auto file = folder.getChildFile ("wide.wav");
    // Float samples, so that the two channels cancel exactly.
    ASSERT_TRUE (writeAudioFile (file, { tone, inverted }, { 44100.0, 2, 32, FixtureFormat::wav }));

    const auto p = analyse (engine, file).record;
    EXPECT_FALSE (p.failed);
    // Loudness and overview must survive although the channels cancel, so they cannot be taken
    // from the mono sum. Key and centroid do come out as "none", as they do for silence.
    EXPECT_NEAR (p.rmsPeak, 0.5f / std::sqrt (2.0f), 0.01f);
    EXPECT_EQ (p.keyDetected, -1);
    EXPECT_EQ (p.features.centroid, 0.0f);
    EXPECT_EQ (ProcessedAudio::unpackPeakLevels (p.peaks.data(), 50)[0], 15);
}

TEST_F (AnalysisEnginePeaks, NonFiniteSamplesAreTreatedAsSilence)
{
    auto signal = sine (440.0, 2.0, 44100.0);
    // The odd step of 7 makes the index alternate between even and odd, so both NaN and infinity
    // are written. The bad samples all lie in the first 0.68 s of the 2 s file.
    for (size_t i = 1000; i < 30000; i += 7)
        signal[i] = (i % 2 == 0) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    const auto file = folder.getChildFile ("broken_float.wav");
    // 32-bit float samples, because an integer format cannot hold NaN or infinity.
    ASSERT_TRUE (writeMono (file, signal, { 44100.0, 1, 32, FixtureFormat::wav }));

    const auto p = analyse (engine, file).record;
    EXPECT_FALSE (p.failed);
    EXPECT_TRUE (std::isfinite (p.rmsPeak));
    // The clean remainder still reaches the level of an undisturbed sine, 0.354. A single NaN let
    // into a sum would turn the whole result into NaN.
    EXPECT_NEAR (p.rmsPeak, 0.5f / std::sqrt (2.0f), 0.02f);
    EXPECT_TRUE (std::isfinite (p.features.centroid));
    EXPECT_TRUE (std::isfinite (p.pitchConfidence));
    EXPECT_EQ (ProcessedAudio::unpackPeakLevels (p.peaks.data(), 50)[0], 15);
}

TEST_F (AnalysisEnginePeaks, LessThanOneBlockIsFailedAndOneBlockAnalyses)
{
    // Less than one block of sound is nothing to analyse: stored, it would read as 0 ms,
    // which is how a row still waiting for analysis looks.
    const auto blip = folder.getChildFile ("blip.wav");
    // 400 frames fall short of the 512 that the second half of this test shows to be enough.
    ASSERT_TRUE (writeMono (blip, sine (1000.0, 400.0 / 44100.0, 44100.0)));
    const auto short_ = analyse (engine, blip).record;
    EXPECT_TRUE (short_.failed);
    EXPECT_EQ (short_.durMs, 0);

    const auto block = folder.getChildFile ("block.wav");
    ASSERT_TRUE (writeMono (block, sine (1000.0, 512.0 / 44100.0, 44100.0)));
    const auto p = analyse (engine, block).record;
    EXPECT_FALSE (p.failed);
    // 512 / 44100 s is 11.6 ms; the duration is cut to whole milliseconds, not rounded.
    EXPECT_EQ (p.durMs, 11);
    EXPECT_GT (p.rmsPeak, 0.0f);
}

// ---------------------------------------------------------------------------------------
using AnalysisEngineFailures = EngineFixture;

TEST_F (AnalysisEngineFailures, BadFilesGiveOneFailedRecordWithTheCallersId)
{
    // Gives the bytes of a valid WAV, so that a case can break one header field and leave the rest
    // intact. It checks with EXPECT because the ASSERT macros return without a value and do not
    // compile in a lambda that returns data.
    auto wavImage = [this] (int channels = 1)
    {
        const auto source = folder.getChildFile ("source.wav");
        std::vector<std::vector<float>> chans ((size_t) channels, sine (440.0, 0.5, 44100.0));
        EXPECT_TRUE (writeAudioFile (source, chans, { 44100.0, channels, 16, FixtureFormat::wav }));
        juce::MemoryBlock data;
        source.loadFileAsData (data);
        return data;
    };

    struct Case
    {
        juce::String name;
        // Returns whether the test input could be prepared, not whether it is valid audio.
        // "missing.wav" therefore returns true without creating anything.
        std::function<bool (const juce::File&)> make;
    };
    const std::vector<Case> cases = {
        { "missing.wav", [] (const juce::File&) { return true; } },
        { "empty.wav", [] (const juce::File& f) { return f.replaceWithData ("", 0); } },
        { "cut.wav", [] (const juce::File& f) { return writeTruncatedWav (f); } },
        { "text.wav", [] (const juce::File& f) { return writeNonAudio (f); } },
        { "text.aiff", [] (const juce::File& f) { return writeNonAudio (f); } },
        { "text.flac", [] (const juce::File& f) { return writeNonAudio (f); } },
        { "text.ogg", [] (const juce::File& f) { return writeNonAudio (f); } },
        { "text.mp3", [] (const juce::File& f) { return writeNonAudio (f); } },
        { "random.wav", writeRandomBytes },
        { "random.flac", writeRandomBytes },
        { "random.ogg", writeRandomBytes },
        { "nochannels.wav", [&] (const juce::File& f)
          {
              auto d = wavImage();
              // The channel count sits 10 bytes into the chunk: id 4, size 4, format tag 2.
              patchLE16 (d, findChunk (d, "fmt ") + 10, 0);
              return f.replaceWithData (d.getData(), d.getSize());
          } },
        { "zerorate.wav", [&] (const juce::File& f)
          {
              auto d = wavImage();
              // The sample rate follows the two-byte channel count, at 12. A rate of zero would
              // make any duration a division by zero.
              patchLE32 (d, findChunk (d, "fmt ") + 12, 0);
              return f.replaceWithData (d.getData(), d.getSize());
          } },
        { "absurdrate.wav", [&] (const juce::File& f)
          {
              auto d = wavImage();
              // About 2.1 billion Hz, the largest value of a signed 32-bit integer.
              patchLE32 (d, findChunk (d, "fmt ") + 12, 0x7fffffff);
              return f.replaceWithData (d.getData(), d.getSize());
          } },
        { "hugelength.wav", [&] (const juce::File& f)
          {
              auto d = wavImage();
              // The chunk size comes right after the four-byte id. It now claims almost 2 GiB of
              // samples, while half a second of 16-bit mono is 44100 bytes.
              patchLE32 (d, findChunk (d, "data") + 4, 0x7ffffff0);
              return f.replaceWithData (d.getData(), d.getSize());
          } },
        { "tenchannels.wav", [&] (const juce::File& f)
          {
              // This file is well formed and is refused for its ten channels;
              // AnalysisFingerprintTests.cpp has a four-channel file that must analyse.
              auto d = wavImage (10);
              return f.replaceWithData (d.getData(), d.getSize());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (c.make (file));
        // 42 differs from the helper's default of 7, so the check on the id shows that the
        // caller's own id comes back.
        const auto out = analyse (engine, file, 42);
        EXPECT_EQ (out.calls, 1);
        EXPECT_TRUE (out.record.failed);
        expectStartRecord (out.record, 42);
    }
}

TEST_F (AnalysisEngineFailures, RandomBytesNamedMp3NeitherCrashNorHang)
{
    // The MP3 decoder is lenient and may find frames in noise; what matters is one answer.
    const auto file = folder.getChildFile ("random.mp3");
    ASSERT_TRUE (writeRandomBytes (file));
    const auto out = analyse (engine, file, 42);
    EXPECT_EQ (out.calls, 1);
    // `failed` is left unchecked on purpose, since either outcome is acceptable for this input.
    EXPECT_EQ (out.record.id, 42);
}

TEST_F (AnalysisEngineFailures, EveryLibraryExtensionHasAReader)
{
    for (auto extension : { ".wav", ".mp3", ".aif", ".aiff", ".flac", ".ogg" })
        EXPECT_NE (engine.getFormatManager().findFormatForFileExtension (extension), nullptr) << extension;
}

TEST_F (AnalysisEngineFailures, MisnamedFilesAreReadByTheirContent)
{
    // An AIFF saved as ".wav" and a WAV saved as ".aif" both read in full.
    const auto aiff = folder.getChildFile ("a.aiff"), wav = folder.getChildFile ("b.wav");
    ASSERT_TRUE (writeMono (aiff, sine (440.0, 1.0, 44100.0), { 44100.0, 1, 16, FixtureFormat::aiff }));
    ASSERT_TRUE (writeMono (wav, sine (440.0, 1.0, 44100.0)));
    const auto aiffNamedWav = folder.getChildFile ("tone one.wav"), wavNamedAif = folder.getChildFile ("tone two.aif");
    ASSERT_TRUE (aiff.moveFileTo (aiffNamedWav));
    ASSERT_TRUE (wav.moveFileTo (wavNamedAif));

    for (const auto& file : { aiffNamedWav, wavNamedAif })
    {
        const auto out = analyse (engine, file);
        EXPECT_FALSE (out.record.failed) << file.getFileName();
        EXPECT_EQ (out.record.durMs, 1000) << file.getFileName();
    }
}

// The counterpart to the table of bad files: an engine that failed everything would pass that test
// but not this one.
TEST_F (AnalysisEngineFailures, AGoodFileIsNotFailed)
{
    const auto file = folder.getChildFile ("fine.wav");
    ASSERT_TRUE (writeMono (file, sine (440.0, 1.0, 44100.0)));
    EXPECT_FALSE (analyse (engine, file).record.failed);
}

// ---------------------------------------------------------------------------------------
namespace
{
// A reader of endless-looking tone that raises the cancel flag once it has been read from.
class CancellingReader : public juce::AudioFormatReader
{
public:
    // Passes no stream to the base class, because the samples are made up in readSamples. The flag
    // is held by reference and must outlive the reader.
    CancellingReader (std::atomic<bool>& flag) : juce::AudioFormatReader (nullptr, "Cancelling"), cancel (flag)
    {
        sampleRate = 44100.0;
        bitsPerSample = 32;
        // Tells JUCE that the int buffers given to readSamples hold floats, which is what makes
        // the casts there correct.
        usesFloatingPointData = true;
        numChannels = 1;
        // 30 s of audio, so that plenty is left to read when the flag goes up during the first
        // read.
        lengthInSamples = 44100 * 30;
    }

    bool readSamples (int* const* dest, int numDestChannels, int startOffset, juce::int64, int numSamples) override
    {
        // JUCE passes a null pointer for a channel whose samples are not wanted.
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (dest[ch] != nullptr)
                std::fill (reinterpret_cast<float*> (dest[ch]) + startOffset,
                           reinterpret_cast<float*> (dest[ch]) + startOffset + numSamples, 0.25f);
        // The read itself succeeds and fills its buffer, so a dropped record can be put down to
        // the flag and not to a read error.
        cancel = true;
        return true;
    }

    std::atomic<bool>& cancel;
};

class CancellingFormat : public juce::AudioFormat
{
public:
    CancellingFormat (std::atomic<bool>& flag) : juce::AudioFormat ("Cancelling", ".cnc"), cancel (flag) {}
    juce::Array<int> getPossibleSampleRates() override { return { 44100 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return true; }
    // Hands a new reader to the caller, who owns it. The reader does not keep the stream, so the
    // stream is deleted here when the caller has passed on its ownership; otherwise it would leak.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStream) override
    {
        if (deleteStream)
            delete in;
        return new CancellingReader (cancel);
    }
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    std::atomic<bool>& cancel;
};
} // namespace

using AnalysisEngineCancel = EngineFixture;

// A dropped record has id -1, whereas a failed one keeps the caller's id. That lets the receiver
// tell "stopped" from "unreadable".
TEST_F (AnalysisEngineCancel, CancelBeforeStartGivesOneDroppedRecord)
{
    const auto file = folder.getChildFile ("fine.wav");
    ASSERT_TRUE (writeMono (file, sine (440.0, 1.0, 44100.0)));
    const auto out = analyse (engine, file, 9, true);
    EXPECT_EQ (out.calls, 1);
    EXPECT_EQ (out.record.id, -1);
    EXPECT_EQ (out.record.durMs, 0);
}

TEST_F (AnalysisEngineCancel, CancelDuringTheReadLoopGivesOneDroppedRecord)
{
    // Declared before the engine so that it is destroyed after it: the format registered in that
    // engine refers to this flag.
    std::atomic<bool> cancel { false };
    AnalysisEngine cancelling;
    // The format manager takes ownership of the new format. This engine gets no other formats, so
    // ".cnc" can be opened by the fake one alone.
    cancelling.getFormatManager().registerFormat (new CancellingFormat (cancel), true);
    const auto file = folder.getChildFile ("long.cnc");
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("x", 1024)));

    int calls = 0;
    ProcessedAudio record;
    // Starts at 5 so that the -1 checked below must have come from the callback.
    record.id = 5;
    cancelling.analyzeFileAsync (file, 11, cancel, [&] (const ProcessedAudio& p)
    {
        ++calls;
        record = p;
    });
    // Shows that the reader was really reached. Without this check, an engine that gave up before
    // reading could pass.
    EXPECT_TRUE (cancel.load());
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (record.id, -1);
    EXPECT_FALSE (record.failed);
}

// ---------------------------------------------------------------------------------------
using AnalysisEngineTiming = EngineFixture;

TEST_F (AnalysisEngineTiming, WritesOneLinePerCompletedRun)
{
    // The switch is read once per process; ctest runs each test in its own process.
    setenv ("VELTO_ANALYZE_TIMING", "1", 1);
    // If something has already read the switch in this process, setting the variable above comes
    // too late, and there is nothing to test.
    if (! AnalysisEngine::isTimingEnabled())
        GTEST_SKIP() << "timing switch was read earlier in this process";

    const auto file = folder.getChildFile ("fine.wav");
    const auto longer = folder.getChildFile ("longer.wav");
    ASSERT_TRUE (writeMono (file, sine (440.0, 1.0, 44100.0)));
    // 20 s exceed the 15 s that are decoded, so the overview needs the extra max-level scan and
    // the log says "readMaxLevels". The 1 s file logs "skip".
    ASSERT_TRUE (writeMono (longer, sine (440.0, 20.0, 8000.0), { 8000.0, 1, 16, FixtureFormat::wav }));
    analyse (engine, file);
    analyse (engine, folder.getChildFile ("missing.wav")); // failed runs log nothing
    analyse (engine, longer);

    juce::StringArray lines;
    lines.addLines (AppPaths::dataFolder().getChildFile ("analyze_timing.log").loadFileAsString());
    lines.removeEmptyStrings();
    // One header line plus two completed runs. The exact count also needs the log to be absent or
    // empty when the test starts.
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (lines[0], "# phase ms columns: open spectral peaks classify total | path file");
    EXPECT_TRUE (lines[1].startsWith ("open=")) << lines[1];
    EXPECT_TRUE (lines[1].contains (" classify=")) << lines[1];
    EXPECT_TRUE (lines[1].endsWith ("| peakPath=skip | " + file.getFullPathName())) << lines[1];
    EXPECT_TRUE (lines[2].endsWith ("| peakPath=readMaxLevels | " + longer.getFullPathName())) << lines[2];
}

// ---------------------------------------------------------------------------------------
using AnalysisEngineConcurrency = EngineFixture;

TEST_F (AnalysisEngineConcurrency, ParallelRunsOnOneEngineMatchSequentialOnes)
{
    std::vector<juce::File> files;
    for (int i = 0; i < 4; ++i)
    {
        files.push_back (folder.getChildFile ("piece" + juce::String (i) + ".wav"));
        // Even files are click trains at 100 and 120 BPM, odd ones sines at 440 and 880 Hz.
        // Neighbouring threads thus work on different material, and results mixed up between them
        // would show.
        ASSERT_TRUE (writeMono (files.back(), i % 2 == 0 ? clickTrain (100.0 + 10 * i, 4.8, 44100.0)
                                                         : sine (220.0 * (i + 1), 2.0, 44100.0)));
    }

    std::vector<ProcessedAudio> sequential;
    for (const auto& f : files)
        sequential.push_back (analyse (engine, f).record);

    std::vector<ProcessedAudio> parallel (files.size());
    std::vector<std::thread> threads;
    // Each thread writes to its own element of a vector that is already at full size, so no lock
    // is needed. `i` is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < files.size(); ++i)
        threads.emplace_back ([&, i] { parallel[i] = analyse (engine, files[i]).record; });
    for (auto& t : threads)
        t.join();

    // Compared after the joins, when all writes are finished and visible. The floats are compared
    // exactly, because the same input must give the same bits; a tolerance could hide interference
    // between runs.
    for (size_t i = 0; i < files.size(); ++i)
    {
        EXPECT_EQ (parallel[i].bpmDetected, sequential[i].bpmDetected);
        EXPECT_EQ (parallel[i].keyDetected, sequential[i].keyDetected);
        EXPECT_EQ (parallel[i].peaks, sequential[i].peaks);
        EXPECT_EQ (parallel[i].features.centroid, sequential[i].features.centroid);
        EXPECT_EQ (parallel[i].autoTags, sequential[i].autoTags);
    }
}
