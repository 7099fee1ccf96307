// Offline renders: unchanged answers, lengths per mode, exact sample edits, cache names,
// error texts and cancellation.
#include "Audio/AudioRenderer.h"
#include "Audio/ClipGainEnvelope.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <thread>

using velto::test::FixtureSpec;

namespace
{
// The defaults ask for no edit, and zero for depth, rate or channels means "take it from the
// source". The test tables fill this struct by position, so the order of the fields matters: { 0,
// 0, 0, 1.0f, 0, 100.0 } sets unity gain and a rate of 100 Hz. New fields belong at the end.
struct Request
{
    double startSec = 0.0, endSec = 0.0, semitones = 0.0;
    float gain = 1.0f;
    int bitDepth = 0;
    double sampleRate = 0.0;
    int numChannels = 0, mode = 0;
    bool reverse = false, normalize = false;
    float normalizeDb = -0.1f;
    double fadeInSec = 0.0, fadeOutSec = 0.0;
    // The envelope and the cancel flag are borrowed, so both must outlive the render call that
    // reads them.
    const ClipGainEnvelope* clipGain = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    double transposeSemitones = 0.0;
};

// The helpers write sources into a temporary folder and pass requests to the renderer, whose
// finished files land in the shared cache folder. Tests judge a render by its status, by its file
// name and by reading the file back.
class AudioRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        formats.registerBasicFormats();
        folder = velto::test::makeTempFolder ("render");
        AppPaths::renderCacheFolder().deleteRecursively(); // each test starts with an empty cache
    }

    AudioRenderer::RenderResult render (const juce::File& source, const Request& r)
    {
        // Many neighbouring arguments have types that convert to each other, so a swapped pair
        // would still compile; keep this list in step with the renderer's signature.
        return AudioRenderer::renderProcessed (formats, source, r.startSec, r.endSec, r.semitones, r.gain, r.bitDepth,
                                               r.sampleRate, r.numChannels, r.mode, r.reverse, r.normalize,
                                               r.normalizeDb, r.fadeInSec, r.fadeOutSec, r.clipGain, r.cancel,
                                               r.transposeSemitones);
    }

    // A float source holding a ramp, so every frame has its own exact value.
    juce::File rampSource (int frames, int channels = 1)
    {
        std::vector<std::vector<float>> data ((size_t) channels, std::vector<float> ((size_t) frames));
        // Channel c runs from 0.1 * (c + 1) up by almost 0.5, so channels differ at each frame and
        // a swapped or dropped one shows. Four channels peak just below 0.9, inside full scale.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                data[(size_t) c][(size_t) i] = (float) (c + 1) * 0.1f + 0.5f * (float) i / (float) frames;
        // The name holds only the channel count, so a second ramp with the same count overwrites
        // the first within a test.
        auto file = folder.getChildFile ("ramp" + juce::String (channels) + ".wav");
        EXPECT_TRUE (velto::test::writeAudioFile (file, data, FixtureSpec { 44100.0, channels, 32 }));
        return file;
    }

    // All channels carry the same tone. The file name is built from channels and bits alone, so
    // two sources in one test must differ in one of these; length and frequency do not separate
    // them.
    juce::File sineSource (double seconds, int channels = 1, int bits = 16, double frequency = 440.0)
    {
        auto tone = velto::test::sine (frequency, seconds, 44100.0);
        auto file = folder.getChildFile ("sine" + juce::String (channels) + "_" + juce::String (bits) + ".wav");
        EXPECT_TRUE (velto::test::writeAudioFile (file, std::vector<std::vector<float>> ((size_t) channels, tone),
                                                  FixtureSpec { 44100.0, channels, bits }));
        return file;
    }

    // Lists files directly in the cache folder; subfolders are neither returned nor searched.
    static juce::Array<juce::File> cacheFiles (const juce::String& pattern = "*")
    {
        return AppPaths::renderCacheFolder().findChildFiles (juce::File::findFiles, false, pattern);
    }

    juce::AudioFormatManager formats;
    juce::File folder;
};

// Positive-going zero crossings per second of channel 0, skipping the edges.
double estimateFrequency (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // A fifth is dropped at either end, where a resampler or stretcher may still be settling.
    const int from = audio.getNumSamples() / 5, to = audio.getNumSamples() * 4 / 5;
    int crossings = 0;
    const auto* x = audio.getReadPointer (0);
    for (int i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            ++crossings;
    // For 22050 frames the window spans 13230; an 882 Hz tone at 44100 Hz crosses about 264 times
    // there, which gives 880 Hz. One crossing more or less shifts the answer by about 3.3 Hz,
    // hence the callers' tolerance.
    return crossings * sampleRate / (to - from);
}
} // namespace

TEST (AudioRendererHash, HashesCodePointsWithBase101)
{
    // The hash starts from zero and is printed in hexadecimal without padding, so an empty key is
    // a single digit.
    EXPECT_EQ (AudioRenderer::hashCacheKey (""), "0");
    // The letter a is code point 97, or 61 in hexadecimal.
    EXPECT_EQ (AudioRenderer::hashCacheKey ("a"), "61");
    EXPECT_EQ (AudioRenderer::hashCacheKey ("ab"), "26a7"); // 97 * 101 + 98 = 9895
    // Code points, not bytes: U+00E9 counts once as 0xe9.
    EXPECT_EQ (AudioRenderer::hashCacheKey (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9"))), "e9");
}

TEST_F (AudioRendererTest, RequestsThatChangeNothingAnswerWithTheSource)
{
    const auto stereo16 = sineSource (3.0, 2, 16);
    ClipGainEnvelope idle; // no points, no offset, not bypassed: inactive

    struct Case { const char* name; Request request; };
    // Each row stays below what counts as an edit, though not all of its values are zero: 0.005
    // semitones, a gain of 1.005 and fades of 0.5 ms and 1 ms all leave the source as the answer.
    const Case cases[] = {
        { "all derived", {} },
        { "explicit equal format", { 0, 0, 0, 1.0f, 16, 44100.0, 2 } },
        { "5 ms selection means the whole file", { 2.0, 2.005 } },
        { "tiny pitch and gain", { 0, 0, 0.005, 1.005f } },
        { "inactive envelope", { 0, 0, 0, 1.0f, 0, 0, 0, 0, false, false, -0.1f, 0.0005, 0.001, &idle } },
    };
    for (const auto& c : cases)
    {
        const auto result = render (stereo16, c.request);
        EXPECT_EQ (result.status, AudioRenderer::RenderResult::Unchanged) << c.name;
        EXPECT_EQ (result.file, stereo16) << c.name;
        EXPECT_TRUE (result.error.isEmpty()) << c.name;
    }
    // None of the rows may leave a file behind, since the source itself was the answer.
    EXPECT_TRUE (cacheFiles().isEmpty());

    // An 8-bit source derives 16 bits, so it is always rendered.
    auto eightBit = folder.getChildFile ("eight.wav");
    ASSERT_TRUE (velto::test::writeMono (eightBit, velto::test::sine (440, 0.2, 44100), FixtureSpec { 44100, 1, 8 }));
    EXPECT_EQ (render (eightBit, {}).status, AudioRenderer::RenderResult::Rendered);

    // A bypassed envelope alone makes a render with unity gain.
    ClipGainEnvelope bypassed;
    // Bypass differs from an idle envelope: it has no points either, yet it forces a render.
    bypassed.bypass = true;
    Request withBypass;
    withBypass.clipGain = &bypassed;
    const auto result = render (stereo16, withBypass);
    ASSERT_EQ (result.status, AudioRenderer::RenderResult::Rendered);
    // A cached name starts with "vw_" and ends with the source's base name and the kind of edit;
    // the part between separates requests.
    EXPECT_TRUE (result.file.getFileName().endsWith ("_sine2_16_processed.wav"));
    EXPECT_TRUE (result.file.getFileName().startsWith ("vw_"));
    EXPECT_EQ (result.file.getParentDirectory(), AppPaths::renderCacheFolder());
    const auto original = velto::test::readAudioFile (stereo16);
    const auto rendered = velto::test::readAudioFile (result.file);
    ASSERT_EQ (rendered.getNumSamples(), original.getNumSamples());
    // At unity gain a 16-bit sample must come through the render unchanged.
    EXPECT_EQ (rendered.getSample (1, 1000), original.getSample (1, 1000));
}

TEST_F (AudioRendererTest, DurationsAndPitchFollowTheMode)
{
    // At 441 Hz one period is exactly 100 frames at 44100 Hz.
    const auto source = sineSource (1.0, 1, 16, 441.0);
    struct Case { int mode; double semitones; double sampleRate; int frames; double frequency; const char* suffix; double transpose = 0.0; };
    // Twelve semitones are a factor of two, and the frame count is duration times output rate. In
    // the fifth row -12 semitones turn 1 s into 2 s, and 2 * 22050 is 44100 frames. Transposition
    // multiplies the pitch afterwards: varispeed at +12 gives 882 Hz, and -12 on top brings it
    // back to 441 Hz while the length stays halved. The suffix follows the mode.
    const Case cases[] = {
        { 1, 12.0, 0, 22050, 441.0, "_stretched" }, // half the time, same pitch
        { 2, 12.0, 0, 44100, 882.0, "_pitched" },   // same time, an octave up
        { 0, 12.0, 0, 22050, 882.0, "_varispeed" }, // both
        { 0, 0.0, 48000, 48000, 441.0, "_processed" },
        { 1, -12.0, 22050, 44100, 441.0, "_stretched" }, // twice as long, at half the rate
        // A transposition on top moves the pitch alone, whatever the mode.
        { 1, 12.0, 0, 22050, 882.0, "_stretched", 12.0 },   // half the time, an octave up
        { 0, 12.0, 0, 22050, 441.0, "_varispeed", -12.0 },  // half the time, pitched back
        { 2, 0.0, 0, 44100, 882.0, "_pitched", 12.0 },      // alone
    };
    for (const auto& c : cases)
    {
        Request r;
        r.mode = c.mode;
        r.semitones = c.semitones;
        r.sampleRate = c.sampleRate;
        r.bitDepth = 32;
        r.transposeSemitones = c.transpose;
        const auto result = render (source, r);
        ASSERT_EQ (result.status, AudioRenderer::RenderResult::Rendered) << c.suffix << result.error;
        EXPECT_TRUE (result.file.getFileName().endsWith (juce::String (c.suffix) + ".wav"));
        double rate = 0;
        // The rate is read from the rendered file, because a frequency worked out with the
        // source's rate would be wrong for resampled rows.
        const auto audio = velto::test::readAudioFile (result.file, &rate);
        EXPECT_EQ (audio.getNumSamples(), c.frames) << c.suffix;
        // Zero-crossing counting over 60 % of the render; 2 % covers the window edges.
        EXPECT_NEAR (estimateFrequency (audio, rate), c.frequency, c.frequency * 0.02) << c.suffix;
    }
}

TEST_F (AudioRendererTest, StretchedRendersStartOnTime)
{
    // One click at 0.5 s; at double tempo it must sit at 0.25 s, not later by a latency.
    std::vector<float> clicks (44100, 0.0f);
    // The click jumps to 0.9 and decays over 64 frames, so its loudest point marks its onset.
    for (int i = 0; i < 64; ++i)
        clicks[(size_t) (22050 + i)] = 0.9f * (1.0f - (float) i / 64.0f);
    const auto source = folder.getChildFile ("click.wav");
    ASSERT_TRUE (velto::test::writeMono (source, clicks));

    Request r;
    r.mode = 1;
    r.semitones = 12.0;
    const auto result = render (source, r);
    ASSERT_EQ (result.status, AudioRenderer::RenderResult::Rendered) << result.error;
    const auto audio = velto::test::readAudioFile (result.file);
    int loudest = 0;
    // The strict comparison keeps the first of equally loud frames.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (0, i)) > std::abs (audio.getSample (0, loudest)))
            loudest = i;
    // The onset at frame 22050 is halved by the double tempo.
    EXPECT_NEAR (loudest, 11025, 441); // within 10 ms
}

TEST_F (AudioRendererTest, TrimGainFadesReverseAndClipGainGiveExactSamples)
{
    const int frames = 44100;
    const auto source = rampSource (frames);
    const auto input = velto::test::readAudioFile (source);
    const auto* x = input.getReadPointer (0);

    // The envelope changes level inside the selection, between 0.3 s and 0.4 s, and its times
    // count from the start of the source file, not of the selection.
    ClipGainEnvelope envelope;
    envelope.points = { { 0.3, -6.0f }, { 0.4, 0.0f } };
    envelope.offsetDb = -1.0f;

    struct Case { const char* name; bool reverse; double fadeIn, fadeOut; bool envelope; };
    const Case cases[] = {
        { "trim and gain", false, 0, 0, false },
        { "fades", false, 0.01, 0.02, false },
        { "reverse with fades", true, 0.01, 0.02, false },
        { "clip gain", false, 0, 0, true },
        { "clip gain reversed", true, 0, 0, true },
    };
    for (const auto& c : cases)
    {
        Request r;
        r.startSec = 0.25;
        r.endSec = 0.5;
        r.gain = 0.5f;
        r.bitDepth = 32;
        r.reverse = c.reverse;
        r.fadeInSec = c.fadeIn;
        r.fadeOutSec = c.fadeOut;
        r.clipGain = c.envelope ? &envelope : nullptr;
        const auto result = render (source, r);
        ASSERT_EQ (result.status, AudioRenderer::RenderResult::Rendered) << c.name << result.error;
        const auto out = velto::test::readAudioFile (result.file);
        const int n = 11025, first = 11025; // frames 0.25 s .. 0.5 s
        ASSERT_EQ (out.getNumSamples(), n) << c.name;

        // These are 441 and 882 frames.
        const int fadeIn = (int) (c.fadeIn * 44100), fadeOut = (int) (c.fadeOut * 44100);
        // The expected value is built in source order, edit by edit, and only its position is
        // mirrored afterwards.
        for (int i = 0; i < n; ++i)
        {
            double expected = (double) (x[first + i] * 0.5f);
            // Frame 0 is silent and frame 441 is the first at full level.
            if (i < fadeIn)
                expected *= (double) i / fadeIn;
            // The fade begins at frame 10143 with factor 1 and ends on 1/882, so the last frame is
            // nearly but not wholly silent.
            if (i >= n - fadeOut)
                expected *= 1.0 - (double) (i - (n - fadeOut)) / fadeOut;
            // The selection's start is added back to get source time; without it the envelope
            // would be read 0.25 s too early.
            if (c.envelope)
                expected *= envelope.gainAt (0.25 + i / 44100.0);
            // Reversal comes last: source frame 0 lands on output frame 11024, so the fade-in is
            // heard at the end of a reversed render and the clip gain stays with the audio it was
            // drawn on.
            const int at = c.reverse ? n - 1 - i : i;
            ASSERT_NEAR (out.getSample (0, at), expected, 1.0e-6) << c.name << " frame " << i;
        }
    }
}

TEST_F (AudioRendererTest, ClipGainFollowsSourceTimeAtOtherSpeeds)
{
    // Constant 0.5 source; the envelope drops to -inf-ish (-120 dB) from 0.5 s of source time.
    const auto source = folder.getChildFile ("flat.wav");
    ASSERT_TRUE (velto::test::writeMono (source, std::vector<float> (44100, 0.5f), FixtureSpec { 44100, 1, 32 }));
    ClipGainEnvelope envelope;
    // Two points at the same time make a step instead of a slope.
    envelope.points = { { 0.5, 0.0f }, { 0.5, -120.0f } };

    Request r;
    r.semitones = 12.0; // varispeed at double speed: 0.5 s of source ends at 0.25 s of output
    r.bitDepth = 32;
    r.clipGain = &envelope;
    const auto result = render (source, r);
    ASSERT_EQ (result.status, AudioRenderer::RenderResult::Rendered) << result.error;
    const auto out = velto::test::readAudioFile (result.file);
    ASSERT_EQ (out.getNumSamples(), 22050);
    // The step falls on output frame 11025. Frame 10000 plays source time 0.45 s, before it, and
    // frame 12000 plays 0.54 s, after it. Both keep a distance from the step so that resampling
    // ripple does not reach them. At -120 dB a level of 0.5 becomes 5e-7, well under the limit
    // below.
    EXPECT_NEAR (out.getSample (0, 10000), 0.5f, 0.01f);
    EXPECT_LT (std::abs (out.getSample (0, 12000)), 1.0e-5f);
}

TEST_F (AudioRendererTest, TruncatedSourceRendersWhatItHas)
{
    const auto truncated = folder.getChildFile ("cut.wav");
    ASSERT_TRUE (velto::test::writeTruncatedWav (truncated, 1.0));
    Request r;
    // The gain makes this a real edit, so that the file has to be read and rendered.
    r.gain = 0.5f;
    const auto result = render (truncated, r);
    ASSERT_EQ (result.status, AudioRenderer::RenderResult::Rendered) << result.error;
    // The exact length is left open; what matters is that missing data shortens the render instead
    // of failing it.
    EXPECT_GT (velto::test::readAudioFile (result.file).getNumSamples(), 0);
}

TEST_F (AudioRendererTest, ChannelsAreKeptOrMixedDown)
{
    const auto quad = rampSource (4410, 4);
    const auto input = velto::test::readAudioFile (quad);

    // The channel count stays zero here, so the four source channels are kept; the gain is what
    // forces a render.
    Request keep;
    keep.bitDepth = 32;
    keep.gain = 2.0f;
    auto result = render (quad, keep);
    ASSERT_EQ (result.status, AudioRenderer::RenderResult::Rendered);
    auto out = velto::test::readAudioFile (result.file);
    ASSERT_EQ (out.getNumChannels(), 4);
    for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ (out.getSample (c, 100), input.getSample (c, 100) * 2.0f) << c;

    const auto stereo = rampSource (4410, 2);
    const auto stereoIn = velto::test::readAudioFile (stereo);
    Request mono;
    mono.numChannels = 1;
    mono.bitDepth = 32;
    result = render (stereo, mono);
    ASSERT_EQ (result.status, AudioRenderer::RenderResult::Rendered);
    out = velto::test::readAudioFile (result.file);
    ASSERT_EQ (out.getNumChannels(), 1);
    // Each channel is weighted by 1/sqrt(2), not averaged. At frame 100 the channels hold about
    // 0.1113 and 0.2113, so the mix is about 0.228. Equal channels therefore come out about 3 dB
    // louder than one of them alone.
    EXPECT_NEAR (out.getSample (0, 100), (stereoIn.getSample (0, 100) + stereoIn.getSample (1, 100)) * 0.70710677f, 1e-6);
}

TEST_F (AudioRendererTest, NormalisationCountsTheNegativePeak)
{
    // The negative peak is twice the positive one. Reaching 0 dB takes a factor of 2, so -0.5
    // becomes -1 and 0.25 becomes 0.5; a peak search that ignored the sign would choose 4 and
    // drive the negative sample to -2.
    std::vector<float> samples (4410, 0.0f);
    samples[100] = 0.25f;
    samples[200] = -0.5f;
    const auto source = folder.getChildFile ("asym.wav");
    ASSERT_TRUE (velto::test::writeMono (source, samples, FixtureSpec { 44100, 1, 32 }));

    Request r;
    r.normalize = true;
    r.normalizeDb = 0.0f;
    auto result = render (source, r);
    ASSERT_EQ (result.status, AudioRenderer::RenderResult::Rendered);
    EXPECT_TRUE (result.file.getFileName().endsWith ("_processed_norm.wav"));
    const auto out = velto::test::readAudioFile (result.file);
    EXPECT_NEAR (out.getSample (0, 200), -1.0f, 1e-6);
    EXPECT_NEAR (out.getSample (0, 100), 0.5f, 1e-6);

    r.normalizeDb = -120.0f; // at or below -100 dB: silence
    result = render (source, r);
    ASSERT_EQ (result.status, AudioRenderer::RenderResult::Rendered);
    EXPECT_EQ (velto::test::readAudioFile (result.file).getMagnitude (0, 4410), 0.0f);
}

TEST_F (AudioRendererTest, CacheAnswersTheSameRequestAndSeparatesDifferentOnes)
{
    const auto source = sineSource (1.0);
    Request r;
    r.startSec = 0.1;
    r.endSec = 0.3;
    const auto first = render (source, r);
    ASSERT_EQ (first.status, AudioRenderer::RenderResult::Rendered);
    // The cached file is moved 30 s into the past, so that a rewrite would show in its time even
    // on a file system with coarse timestamps.
    first.file.setLastModificationTime (first.file.getLastModificationTime() - juce::RelativeTime::seconds (30));
    // The time is read back rather than computed, because the file system may round what was set.
    const auto aged = first.file.getLastModificationTime();

    const auto again = render (source, r);
    EXPECT_EQ (again.file, first.file);
    EXPECT_EQ (again.file.getLastModificationTime(), aged); // served, not rewritten

    // A cache hit is answered even with the cancel flag already set.
    std::atomic<bool> cancel { true };
    r.cancel = &cancel;
    EXPECT_EQ (render (source, r).status, AudioRenderer::RenderResult::Rendered);
    // The following requests are copies of this one and are not cached yet; with the flag still
    // attached they would be cancelled.
    r.cancel = nullptr;

    // Full precision: a selection a nanosecond longer is another render.
    Request nearly = r;
    // A nanosecond is far less than one frame at 44100 Hz, so the audio need not differ; only the
    // key does.
    nearly.endSec = 0.300000001;
    const auto other = render (source, nearly);
    ASSERT_EQ (other.status, AudioRenderer::RenderResult::Rendered);
    EXPECT_NE (other.file, first.file);

    // Fields never run together: "0.1" + "20.3" and "0.12" + "0.3" read alike when joined.
    Request a = r, b = r;
    // Joined without a separator, both pairs would read "0.120.3".
    a.startSec = 0.1; a.endSec = 20.3;
    b.startSec = 0.12; b.endSec = 0.3;
    EXPECT_NE (render (source, a).file, render (source, b).file);

    // normalizeDb is part of the key even with normalisation off.
    Request db = r;
    db.normalizeDb = -3.0f;
    EXPECT_NE (render (source, db).file, first.file);

    // A touched source renders again.
    source.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    // The source's modification time is part of the key, so edits made to the file outside the
    // program do not get an old render.
    EXPECT_NE (render (source, r).file, first.file);

    EXPECT_TRUE (cacheFiles ("*.tmp").isEmpty());
}

TEST_F (AudioRendererTest, EveryFailureHasItsText)
{
    const auto source = sineSource (1.0);
    auto nonAudio = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (velto::test::writeNonAudio (nonAudio));
    const auto tiny = folder.getChildFile ("tiny.wav");
    // One frame, resampled to 100 Hz in the last row below, amounts to 0.002 of a frame, which
    // leaves nothing to write.
    ASSERT_TRUE (velto::test::writeMono (tiny, { 0.5f }));

    struct Case { const char* name; juce::File file; Request request; juce::String error; };
    // For the "too long" row, -240 semitones slow the audio by 2^20: 44100 frames become about
    // 4.6e10, far above 2^31. In the writer row the gain forces a render, so that the 12-bit depth
    // reaches the WAV writer.
    std::vector<Case> cases = {
        { "no format", nonAudio, {}, "Could not open source file: notes.wav" },
        { "outside", source, { 5.0, 6.0 }, "Selection is empty or outside the source audio." },
        { "reversed selection", source, { 0.5, 0.2 }, "Selection is empty or outside the source audio." },
        { "too long", source, { 0, 0, -240.0 }, "Render is too long (exceeds 2^31 samples)." },
        { "writer", source, { 0, 0, 0, 0.5f, 12 }, "Could not create WAV writer (12-bit / 44100 Hz)." },
        { "nothing produced", tiny, { 0, 0, 0, 1.0f, 0, 100.0 }, "Render produced no audio." },
    };
    for (const auto& c : cases)
    {
        const auto result = render (c.file, c.request);
        EXPECT_EQ (result.status, AudioRenderer::RenderResult::Failed) << c.name;
        EXPECT_EQ (result.error, c.error) << c.name;
        EXPECT_EQ (result.file, juce::File()) << c.name;
    }

    // Both blocks below use this request. It has not succeeded before, so the first of them cannot
    // be answered from the cache.
    Request half;
    half.gain = 0.5f;

    // The cache folder's name taken by a file: the temporary file cannot be created.
    {
        const auto cacheFolder = AppPaths::renderCacheFolder();
        const auto moved = cacheFolder.getSiblingFile ("Velto_Cache_aside");
        ASSERT_TRUE (cacheFolder.moveFileTo (moved));
        ASSERT_TRUE (cacheFolder.replaceWithText ("not a folder"));
        const auto result = render (source, half);
        EXPECT_EQ (result.error, "Could not create temp render file in cache directory.");
        ASSERT_TRUE (cacheFolder.deleteFile());
        ASSERT_TRUE (moved.moveFileTo (cacheFolder));
    }

    // A folder under the target name: publication fails and nothing is left behind.
    {
        // A successful render reveals the target name, which depends on the request. The file is
        // then replaced by a folder, so the next render finds no cached file and cannot move its
        // result into place.
        const auto first = render (source, half);
        ASSERT_EQ (first.status, AudioRenderer::RenderResult::Rendered);
        ASSERT_TRUE (first.file.deleteFile());
        ASSERT_TRUE (first.file.createDirectory());
        const auto result = render (source, half);
        EXPECT_EQ (result.error, "Could not publish rendered file into the cache.");
        EXPECT_TRUE (first.file.isDirectory());
        EXPECT_TRUE (cacheFiles ("*.tmp").isEmpty());
        // The folder is removed so that it cannot block this name for later renders.
        first.file.deleteRecursively();
    }

    // A full disk, simulated by a file-size limit.
    {
        struct rlimit saved;
        ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
        // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error that the renderer can report.
        auto* previous = std::signal (SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Only the soft limit is lowered; the hard limit stays, so the old value can be restored.
        // 65536 bytes are well below the 44100 * 2 * 4 = 352800 bytes of samples.
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
        Request big;
        big.bitDepth = 32;
        big.numChannels = 2; // about 350 kB
        const auto result = render (source, big);
        // The limit applies to the whole process, including the test's own output, so it is
        // restored before any check can fail.
        setrlimit (RLIMIT_FSIZE, &saved);
        std::signal (SIGXFSZ, previous);
        EXPECT_EQ (result.error, "Disk write failed (disk full?).");
        EXPECT_TRUE (cacheFiles ("*.tmp").isEmpty());
        // No finished file may appear under the final name either. Earlier blocks removed theirs,
        // so a match could only come from this render.
        EXPECT_TRUE (cacheFiles ("*_sine1_16_processed.wav").isEmpty());
    }
}

TEST_F (AudioRendererTest, CancelledRendersLeaveNoTemporaryFile)
{
    // With the flag set and nothing cached for this request, the render stops without publishing.
    std::atomic<bool> cancel { true };
    Request r;
    r.gain = 0.5f;
    r.cancel = &cancel;
    const auto source = sineSource (1.0);
    auto result = render (source, r);
    EXPECT_EQ (result.status, AudioRenderer::RenderResult::Cancelled);
    EXPECT_EQ (result.error, "Cancelled");
    EXPECT_EQ (result.file, juce::File());

    // Cancel while the blocks are being processed: wait for the temporary file to appear.
    const auto longSource = sineSource (30.0, 2);
    // The request still points to this flag, so it has to be cleared before the second render
    // starts.
    cancel = false;
    r.mode = 1;
    r.semitones = -5.0;
    std::thread canceller ([&cancel]
    {
        // The deadline keeps the thread from waiting forever if no temporary file ever shows up.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (cacheFiles ("*.tmp").isEmpty() && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::yield();
        cancel = true;
    });
    result = render (longSource, r);
    // The thread refers to the local flag, so it must end before the test returns.
    canceller.join();
    EXPECT_EQ (result.status, AudioRenderer::RenderResult::Cancelled);
    // Neither a partial file nor a finished one may remain from the two renders.
    EXPECT_TRUE (cacheFiles().isEmpty());
}

TEST_F (AudioRendererTest, ConcurrentIdenticalRendersShareOneFile)
{
    const auto source = sineSource (2.0, 2);
    Request r;
    r.semitones = 2.0;
    r.fadeInSec = 5.0; // longer than the render: covers all of it
    // The vector gets its full size first, so the addresses handed to the threads stay valid, and
    // each thread writes only its own element.
    std::vector<AudioRenderer::RenderResult> results (4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back ([&, slot = &result] { *slot = render (source, r); });
    for (auto& t : threads)
        t.join();

    for (const auto& result : results)
    {
        // The status is the same for a thread that rendered and for one that was answered from the
        // cache.
        EXPECT_EQ (result.status, AudioRenderer::RenderResult::Rendered) << result.error;
        EXPECT_EQ (result.file, results.front().file);
    }
    // The count covers temporary files too, so renders that lost the race must have cleaned up
    // after themselves.
    EXPECT_EQ (cacheFiles().size(), 1);
    const auto audio = velto::test::readAudioFile (results.front().file);
    // Two semitones up at varispeed shorten 88200 frames by 2^(1/6), about 1.1225, to 78577.
    EXPECT_EQ (audio.getNumSamples(), (int) std::llround (88200 / std::pow (2.0, 2.0 / 12.0)));
    EXPECT_EQ (audio.getSample (0, 0), 0.0f);
    EXPECT_LT (audio.getMagnitude (0, 0, 1000), 0.01f); // still fading in
}

TEST_F (AudioRendererTest, SweepDeletesOnlyOldRenders)
{
    const auto cache = AppPaths::renderCacheFolder();
    const auto now = juce::Time::getCurrentTime();
    // All ages are measured from one captured time, so slow file creation does not shift them
    // against each other.
    auto make = [now] (const juce::File& file, double hoursOld)
    {
        EXPECT_TRUE (file.replaceWithText ("x"));
        EXPECT_TRUE (file.setLastModificationTime (now - juce::RelativeTime::hours (hoursOld)));
        return file;
    };
    // The age limit is held between the 10 minutes of the file that stays and the 2 hours of those
    // that go. Left-over temporary files are swept like finished renders.
    const auto oldRender = make (cache.getChildFile ("vw_1_a_processed.wav"), 2.0);
    const auto oldTemp = make (cache.getChildFile ("vw_2_a_processed.wav.ff.tmp"), 2.0);
    const auto newRender = make (cache.getChildFile ("vw_3_a_processed.wav"), 10.0 / 60.0);
    // Five hours old, but without the "vw_" prefix: the sweep leaves files it does not recognise
    // by name.
    const auto otherOld = make (cache.getChildFile ("keep.wav"), 5.0);
    // The right name in the parent of neither matters nor helps: only the cache folder itself is
    // swept.
    const auto outside = make (AppPaths::tempFolder().getChildFile ("vw_4_a_processed.wav"), 5.0);
    // The subfolder has the prefix as well, yet it is neither deleted nor entered, so the old file
    // in it survives.
    const auto nested = cache.getChildFile ("vw_sub");
    ASSERT_TRUE (nested.createDirectory());
    const auto inNested = make (nested.getChildFile ("vw_5_a.wav"), 5.0);

    AudioRenderer::sweepStaleRenderFiles();

    EXPECT_FALSE (oldRender.exists());
    EXPECT_FALSE (oldTemp.exists());
    EXPECT_TRUE (newRender.existsAsFile());
    EXPECT_TRUE (otherOld.existsAsFile());
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_TRUE (inNested.existsAsFile());
    nested.deleteRecursively();
}
