/*
 * Renders a processed copy of an audio file to a WAV in the render cache, or hands back the cached
 * file when the same request was rendered before. renderProcessed names the target by a hash of
 * the request and the source's modification time and size. On a miss it reads the source in
 * blocks, maps channels and applies gain, then passes the audio through the optional time
 * stretcher and after it the optional rate converter into an in-memory Accumulator. Fades, clip
 * gain and reversal then run over the whole result, in that order. The audio goes to a temporary
 * file that is moved onto the target at the end, so a render that fails or is cancelled leaves
 * nothing under the cache name.
 */
#include "Audio/AudioRenderer.h"
#include "AudioFileOpener.h"

#include "Audio/ClipGainEnvelope.h"
#include "Audio/OfflineTimeStretcher.h"
#include "Audio/SampleRateConverter.h"
#include "Platform/AppPaths.h"
#include "Platform/ExclusiveFileOutputStream.h"
#include "Platform/SafeFileOps.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <random>
#include <sys/stat.h>

namespace
{
using RenderResult = AudioRenderer::RenderResult;

constexpr int blockFrames = 4096;
constexpr int writeBlockFrames = 65536;
// Spare frames added to each allocation, so that a small overshoot of the expected length does not
// reallocate the whole render.
constexpr juce::int64 accumulatorSlack = 16384;
// Lies 65536 below the largest int, so a length at this limit plus accumulatorSlack (2147434495)
// still fits the int sizes that AudioBuffer takes.
constexpr double maxRenderFrames = 2147418111.0; // 2^31 - 65537
constexpr int maxStemBytes = 150;                // keeps cache names under NAME_MAX

RenderResult failed (const juce::String& message) { return { RenderResult::Failed, {}, message }; }
RenderResult cancelled() { return { RenderResult::Cancelled, {}, "Cancelled" }; }

// A null flag means the render cannot be cancelled.
bool isSet (const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

// Shortest text that reads back as the same double, independent of the locale: keys must
// tell apart every two different requests.
juce::String exactNumber (double value)
{
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), value);
    // to_chars writes no terminating zero, so the length comes from the end pointer.
    return juce::String (text, (size_t) (result.ptr - text));
}

// A bypassed envelope counts as active: it gets its own cache key and rules out the Unchanged
// result, while applyClipGain leaves the samples as they are.
bool isEnvelopeActive (const ClipGainEnvelope* envelope)
{
    return envelope != nullptr
           && (! envelope->points.empty() || std::abs ((double) envelope->offsetDb) >= 1.0e-6 || envelope->bypass);
}

// The name stays readable but bounded: very long source names would exceed NAME_MAX.
juce::String boundedStem (const juce::String& stem)
{
    if ((int) stem.getNumBytesAsUTF8() <= maxStemBytes)
        return stem;
    auto shortened = stem;
    // The limit is in bytes but whole characters are dropped, so a UTF-8 sequence is never cut in
    // half. Sixty three-byte characters (180 bytes) lose ten to reach 150.
    while ((int) shortened.getNumBytesAsUTF8() > maxStemBytes)
        shortened = shortened.dropLastCharacters (1);
    return shortened;
}

// The part of the cache key that changes when the source file is rewritten. Both values stay 0
// when the file cannot be examined.
struct SourceStatus
{
    juce::int64 modifiedMs = 0, size = 0;
};

SourceStatus statusOf (const juce::File& source)
{
    struct stat info;
    if (source.getFullPathName().isEmpty() || ::stat (source.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return { (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000, (juce::int64) info.st_size };
}

// The whole render, grown as blocks arrive.
class Accumulator
{
public:
    Accumulator (int channels, juce::int64 expected)
    {
        // The buffer's sample count is only capacity; the frames that hold audio are the first
        // `used` ones. Allocating the expected length up front avoids copying the render as it
        // grows.
        buffer.setSize (channels, (int) juce::jmin (maxRenderFrames, (double) (expected + accumulatorSlack)));
    }

    void append (const float* const* data, int numFrames, int sourceOffset = 0)
    {
        if (numFrames <= 0)
            return;
        reserve (used + numFrames);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, (int) used, data[c] + sourceOffset, numFrames);
        used += numFrames;
    }

    void appendSilence (int numFrames)
    {
        if (numFrames <= 0)
            return;
        reserve (used + numFrames);
        // reserve leaves new space uninitialised, so silence has to be written out.
        buffer.clear ((int) used, numFrames);
        used += numFrames;
    }

    // Can only shorten: a length beyond the current one changes nothing, and a negative one
    // empties the render.
    void truncate (juce::int64 frames) { used = juce::jmin (used, juce::jmax ((juce::int64) 0, frames)); }

    juce::int64 size() const noexcept { return used; }
    int channels() const noexcept { return buffer.getNumChannels(); }
    float* channel (int c) { return buffer.getWritePointer (c); }
    const float* const* readPointers() const { return buffer.getArrayOfReadPointers(); }

private:
    void reserve (juce::int64 needed)
    {
        // Growing keeps the audio already there but may move it, so pointers from channel() or
        // readPointers() must be fetched again after an append.
        if (needed > buffer.getNumSamples())
            buffer.setSize (buffer.getNumChannels(),
                            (int) juce::jmin ((double) std::numeric_limits<int>::max(), (double) (needed + accumulatorSlack)),
                            true, false, false);
    }

    juce::AudioBuffer<float> buffer;
    juce::int64 used = 0;
};

// Per-channel sample-rate conversion into the accumulator, with an exact total length.
class RateConversion
{
public:
    bool configure (int channels, double inputRate, double outputRate)
    {
        // Sets up one converter per channel. After a false return the set may be incomplete, so
        // the object must not be used.
        converters.clear();
        for (int c = 0; c < channels; ++c)
        {
            converters.push_back (std::make_unique<SampleRateConverter>());
            if (! converters.back()->configure (inputRate, outputRate))
                return false;
        }
        ratio = outputRate / inputRate;
        return true;
    }

    void push (const float* const* input, int numFrames, Accumulator& out)
    {
        if (numFrames <= 0)
            return;
        inputFrames += numFrames;
        // The converter states the most it can produce for this input, and scratch is sized to
        // that before any channel runs. The last setSize argument lets later blocks reuse the
        // allocation.
        const int room = converters.front()->getMaxOutputFor (numFrames);
        scratch.setSize ((int) converters.size(), room, false, false, true);
        int produced = -1;
        for (size_t c = 0; c < converters.size(); ++c)
        {
            const int got = converters[c]->process (input[c], numFrames, scratch.getWritePointer ((int) c), room);
            // Every channel runs the same converter on the same count, so they agree; take
            // the least to stay aligned if they ever did not.
            produced = produced < 0 ? got : juce::jmin (produced, got);
        }
        out.append (scratch.getArrayOfReadPointers(), produced);
    }

    // Plays out the converters' tails, then cuts or pads to round(input x ratio) frames
    // counted from `startFrame` of the accumulator.
    void finish (Accumulator& out, juce::int64 startFrame)
    {
        // The length comes from the total input, not from a sum of rounded blocks, so no rounding
        // error builds up. 1000 frames from 44100 to 48000 Hz give 1088.4, so 1088 frames.
        const auto wanted = startFrame + (juce::int64) std::llround ((double) inputFrames * ratio);
        scratch.setSize ((int) converters.size(), blockFrames, false, false, true);
        // The round limit ends the loop even if flush keeps producing; 256 rounds cover 1048576
        // frames. Whatever is still lacking afterwards is filled with silence.
        for (int round = 0; round < 256 && out.size() < wanted; ++round)
        {
            int produced = -1;
            for (size_t c = 0; c < converters.size(); ++c)
            {
                const int got = converters[c]->flush (scratch.getWritePointer ((int) c), blockFrames);
                produced = produced < 0 ? got : juce::jmin (produced, got);
            }
            if (produced <= 0)
                break;
            out.append (scratch.getArrayOfReadPointers(), (int) juce::jmin ((juce::int64) produced, wanted - out.size()));
        }
        if (out.size() < wanted)
            out.appendSilence ((int) (wanted - out.size()));
        // Needed when push alone has already delivered more than the wanted length, in which case
        // the loop above never ran.
        out.truncate (wanted);
    }

private:
    std::vector<std::unique_ptr<SampleRateConverter>> converters;
    juce::AudioBuffer<float> scratch;
    // Runs over all blocks and is not reset by configure, so one object serves one render.
    juce::int64 inputFrames = 0;
    double ratio = 1.0;
};

// Deletes the temporary render file unless it was published.
struct TemporaryFileGuard
{
    juce::File file;
    bool keep = false;
    // Does nothing while `file` is still unset. In renderProcessed the guard is declared before
    // the stream and writer, so on an early return those are destroyed first and the file is
    // closed before it is deleted.
    ~TemporaryFileGuard()
    {
        if (! keep && file.existsAsFile())
            file.deleteFile();
    }
};

enum class WriteOutcome { written, failed, cancelled };

// Writes the whole accumulator in large blocks, polling the cancel flag before each.

WriteOutcome writeAll (juce::AudioFormatWriter& writer, Accumulator& audio, const std::atomic<bool>* cancel)
{
    std::vector<const float*> pointers ((size_t) audio.channels());
    for (juce::int64 done = 0; done < audio.size(); done += writeBlockFrames)
    {
        if (isSet (cancel))
            return WriteOutcome::cancelled;
        const auto n = (int) juce::jmin ((juce::int64) writeBlockFrames, audio.size() - done);
        // The writer takes one pointer per channel, so each is moved on to the first frame not yet
        // written.
        for (int c = 0; c < audio.channels(); ++c)
            pointers[(size_t) c] = audio.readPointers()[c] + done;
        if (! writer.writeFromFloatArrays (pointers.data(), audio.channels(), n))
            return WriteOutcome::failed;
    }
    return WriteOutcome::written;
}

// Linear ramps of k / n: a four-frame fade-in multiplies by 0, 0.25, 0.5, 0.75 and a four-frame
// fade-out by 1, 0.75, 0.5, 0.25. A fade longer than the audio is shortened to it, so the ramp
// still covers its full range. Where the two overlap, their factors multiply.
void applyFades (Accumulator& audio, juce::int64 fadeInFrames, juce::int64 fadeOutFrames)
{
    const auto total = audio.size();
    if (fadeInFrames > 0)
    {
        const auto n = juce::jmin (fadeInFrames, total);
        for (int c = 0; c < audio.channels(); ++c)
        {
            auto* data = audio.channel (c);
            for (juce::int64 k = 0; k < n; ++k)
                data[k] *= (float) ((double) k / (double) n);
        }
    }
    if (fadeOutFrames > 0)
    {
        const auto n = juce::jmin (fadeOutFrames, total);
        for (int c = 0; c < audio.channels(); ++c)
        {
            auto* data = audio.channel (c) + (total - n);
            for (juce::int64 k = 0; k < n; ++k)
                data[k] *= (float) (1.0 - (double) k / (double) n);
        }
    }
}

// Output frame i lies at source time startSec + i / outputRate * speed, where speed is how
// many source seconds one output second covers.
void applyClipGain (Accumulator& audio, const ClipGainEnvelope& envelope, double startSec, double speed, double outputRate)
{
    if (envelope.bypass)
        return;
    for (juce::int64 i = 0; i < audio.size(); ++i)
    {
        // With startSec 10, speed 2 and 48000 Hz, output frame 24000 takes the gain at source
        // second 11.
        const auto gain = envelope.gainAt (startSec + (double) i / outputRate * speed);
        if (gain != 1.0f)
            for (int c = 0; c < audio.channels(); ++c)
                audio.channel (c)[i] *= gain;
    }
}

void reverseAll (Accumulator& audio)
{
    for (int c = 0; c < audio.channels(); ++c)
        std::reverse (audio.channel (c), audio.channel (c) + audio.size());
}
} // namespace

// A base-101 polynomial hash over the key's characters, wrapping at 64 bits, written as lower-case
// hex without leading zeros. "ab" gives 97 * 101 + 98 = 9895, which is "26a7". Changing it renames
// every cache entry, so existing renders would no longer be found.
juce::String AudioRenderer::hashCacheKey (const juce::String& key)
{
    juce::uint64 h = 0;
    for (auto p = key.getCharPointer(); ! p.isEmpty();)
        h = h * 101u + (juce::uint64) p.getAndAdvance();
    // The digit loop below would return empty text for zero.
    if (h == 0)
        return "0";
    juce::String text;
    while (h != 0)
    {
        text = juce::String::charToString ("0123456789abcdef"[h & 15u]) + text;
        h >>= 4;
    }
    return text;
}

std::unique_ptr<juce::AudioFormatReader> AudioRenderer::openSource (juce::AudioFormatManager& formats, const juce::File& source)
{
    auto owned = AudioFileOpener::createReader (formats, source);
    // Later code divides by the rate and sizes buffers by the channel count, so a reader with
    // unusable values is treated like a file that did not open.
    if (owned != nullptr && owned->sampleRate > 0.0 && std::isfinite (owned->sampleRate) && owned->numChannels > 0)
        return owned;
    return {};
}

// Zero or less for bitDepth, sampleRate or numChannels means "as the source". Mode 1 changes speed
// and keeps pitch, mode 2 changes pitch and keeps speed, and any other mode changes both together.
// transposeSemitones adds a pitch shift on top of any mode. The call blocks until the render is
// done and holds all of its output in memory.
AudioRenderer::RenderResult AudioRenderer::renderProcessed (juce::AudioFormatManager& formats, const juce::File& source,
                                                            double startSec, double endSec, double semitones, float gain,
                                                            int bitDepth, double sampleRate, int numChannels, int mode,
                                                            bool reverse, bool normalize, float normalizeDb,
                                                            double fadeInSec, double fadeOutSec,
                                                            const ClipGainEnvelope* clipGain, const std::atomic<bool>* cancel,
                                                            double transposeSemitones)
{
    auto reader = openSource (formats, source);
    if (reader == nullptr)
        return failed ("Could not open source file: " + source.getFileName());

    const double sourceRate = reader->sampleRate;
    const int sourceChannels = (int) reader->numChannels;
    const int sourceBits = (int) reader->bitsPerSample;
    const juce::int64 sourceLength = reader->lengthInSamples;

    // Without a requested depth the source's is rounded up to 16, 24 or 32 bits: 8 becomes 16 and
    // 20 becomes 24.
    const int outBits = bitDepth > 0 ? bitDepth : (sourceBits < 17 ? 16 : (sourceBits <= 24 ? 24 : 32));
    const double outRate = sampleRate > 0.0 ? sampleRate : sourceRate;
    const int outChannels = numChannels > 0 ? numChannels : sourceChannels;

    // A span of 10 ms or less, such as 0 to 0, means the whole file. The negated comparison makes
    // a NaN span count as a selection, so it reaches the finite check below instead of passing as
    // an unchanged source.
    const bool hasSelection = ! (std::abs (endSec - startSec) <= 0.01);
    const bool hasPitch = std::abs (semitones) >= 0.01;
    const bool hasTranspose = std::isfinite (transposeSemitones) && std::abs (transposeSemitones) >= 0.01;
    const bool hasFadeIn = fadeInSec > 0.001, hasFadeOut = fadeOutSec > 0.001;
    const bool envelopeActive = isEnvelopeActive (clipGain);

    // When nothing would change, the caller gets the source file itself and no cache file is made.
    // Any new processing option has to be added to this test, or a request using it alone would
    // return the untouched source.
    if (! hasSelection && ! hasPitch && ! hasTranspose && outRate == sourceRate && outChannels == sourceChannels
        && std::abs (gain - 1.0f) < 0.01f && outBits == sourceBits && ! reverse && ! hasFadeIn && ! hasFadeOut
        && ! normalize && ! envelopeActive)
        return { RenderResult::Unchanged, source, {} };

    // Cache name. Fields are separated so that no two different requests can run together
    // into the same text.
    juce::String suffix;
    // The suffix only makes the name readable; requests are told apart by the hashed key.
    if (hasPitch)
        suffix = mode == 1 ? "_stretched" : (mode == 2 ? "_pitched" : "_varispeed");
    else
        suffix = hasTranspose ? "_pitched" : "_processed";
    if (reverse)
        suffix << "_rev";
    if (normalize)
        suffix << "_norm";
    if (hasFadeIn || hasFadeOut)
        suffix << "_fade";

    // Because time and size are in the key, an edited source gets a new cache name and its old
    // render is no longer matched.
    const auto status = statusOf (source);
    juce::String key;
    key << source.getFullPathName() << ';' << exactNumber (startSec) << ';' << exactNumber (endSec) << ';'
        << exactNumber (semitones) << ';' << exactNumber ((double) gain) << ';' << bitDepth << ';'
        << exactNumber (sampleRate) << ';' << numChannels << ';' << mode << ';' << (reverse ? "1" : "0") << ';'
        << (normalize ? "1" : "0") << ';' << exactNumber ((double) normalizeDb) << ';' << exactNumber (fadeInSec) << ';'
        << exactNumber (fadeOutSec) << '|' << status.modifiedMs << '|' << status.size;
    // Added only when the transposition takes effect, so 0 and 0.005 semitones share one cached
    // file.
    if (hasTranspose)
        key << "|tr" << exactNumber (transposeSemitones);
    if (envelopeActive)
    {
        key << "|cg" << exactNumber ((double) clipGain->offsetDb) << (clipGain->bypass ? "B" : "b");
        for (const auto& point : clipGain->points)
            key << exactNumber (point.t) << ',' << exactNumber ((double) point.db) << ';';
    }

    const auto cacheFolder = AppPaths::renderCacheFolder();
    const auto target = cacheFolder.getChildFile ("vw_" + hashCacheKey (key) + "_"
                                                  + boundedStem (source.getFileNameWithoutExtension()) + suffix + ".wav");

    // Comes before the cancel check, so a cancelled request still gets a result that is already
    // there. An empty file does not count as a render.
    if (target.existsAsFile() && target.getSize() > 0)
        return { RenderResult::Rendered, target, {} };

    if (isSet (cancel))
        return cancelled();

    try
    {
        float g = gain;
        if (normalize)
        {
            // The larger excursion of either sign sets the level: a negative peak clips too.
            std::vector<juce::Range<float>> ranges ((size_t) sourceChannels);
            // Measures the whole source file even when only a selection is rendered, so every
            // selection of one file gets the same normalising gain.
            reader->readMaxLevels (0, sourceLength, ranges.data(), sourceChannels);
            float peak = 0.0f;
            for (const auto& range : ranges)
                peak = juce::jmax (peak, std::abs (range.getStart()), std::abs (range.getEnd()));
            // The caller's gain stays on top: with a peak of 0.5 and a target of 0 dB, g is
            // doubled. A peak of 0.0001 or less is left alone, which avoids a division by zero and
            // a huge boost of near silence. A target of -100 dB or below gives silence.
            if (peak > 0.0001f)
                g *= (normalizeDb > -100.0f ? std::pow (10.0f, normalizeDb / 20.0f) : 0.0f) / peak;
        }

        if (isSet (cancel))
            return cancelled();

        if (! std::isfinite (startSec) || ! std::isfinite (endSec))
            return failed ("Selection is empty or outside the source audio.");
        double first = 0.0, count = (double) sourceLength;
        if (hasSelection)
        {
            // Both ends are truncated to frames before subtracting, so two selections that share a
            // boundary meet without a gap or an overlap.
            first = std::trunc (startSec * sourceRate);
            count = std::trunc (endSec * sourceRate) - first;
        }
        // Still in double, so extreme times cannot overflow an integer before they are rejected. A
        // selection that overlaps the source only in part is accepted at its full length.
        if (count <= 0.0 || first >= (double) sourceLength || first + count <= 0.0)
            return failed ("Selection is empty or outside the source audio.");

        const double ratio = std::pow (2.0, semitones / 12.0);
        const bool varispeed = mode != 1 && mode != 2 && hasPitch;
        const bool stretchPath = ((mode == 1 || mode == 2) && hasPitch) || hasTranspose;
        const double tempo = hasPitch && mode == 1 ? ratio : 1.0;
        // The two pitch factors multiply: mode 2 at +12 semitones with a transposition of -12
        // gives 2 * 0.5 = 1.
        const double transpose = (hasPitch && mode == 2 ? ratio : 1.0)
                                 * (hasTranspose ? std::pow (2.0, transposeSemitones / 12.0) : 1.0);
        // Varispeed reads the source as if at another rate; a transposition on top is
        // stretched first, at the source's own rate.
        const double effectiveRate = varispeed ? sourceRate * ratio : sourceRate;
        // 88200 frames at 44100 Hz, up 12 semitones and out at 48000 Hz, give 48000 frames in mode
        // 1 (tempo 2) and in varispeed (effective rate 88200), but 96000 in mode 2.
        const double expected = count * outRate / (tempo * effectiveRate);
        // Must precede the casts to integer frame counts and buffer sizes below. The negated
        // comparison also rejects NaN.
        if (count > maxRenderFrames || ! (expected <= maxRenderFrames))
            return failed ("Render is too long (exceeds 2^31 samples).");

        const auto startFrame = (juce::int64) first;
        const auto frameCount = (juce::int64) count;
        // Fades longer than any render cover all of it; clamped before the cast.
        const auto fadeInFrames = hasFadeIn ? (juce::int64) juce::jmin (fadeInSec * outRate, maxRenderFrames) : 0;
        // Fade lengths are in output seconds: half a second at 48000 Hz is 24000 frames, whatever
        // the tempo.
        const auto fadeOutFrames = hasFadeOut ? (juce::int64) juce::jmin (fadeOutSec * outRate, maxRenderFrames) : 0;

        // Publication is a no-replace move of a file created here, so nothing else's file is
        // ever written into.
        TemporaryFileGuard temporary;
        // Concurrent renders of the same key each need their own name: a per-thread generator
        // (JUCE's shared one is not thread-safe), and a fresh name if one is taken anyway.
        thread_local std::mt19937_64 nameGenerator { std::random_device{}() };
        juce::File temporaryName;
        std::unique_ptr<ExclusiveFileOutputStream> stream;
        // The first pass always runs because the stream starts out null, so it can be dereferenced
        // after the loop.
        for (int attempt = 0; attempt < 8 && (stream == nullptr || ! stream->openedOk()); ++attempt)
        {
            temporaryName = target.getSiblingFile (target.getFileName() + "."
                                                   + juce::String::toHexString ((juce::int64) nameGenerator()) + ".tmp");
            stream = std::make_unique<ExclusiveFileOutputStream> (temporaryName, 0644, 16384);
        }
        if (! stream->openedOk())
            return failed ("Could not create temp render file in cache directory.");
        temporary.file = temporaryName; // only a file this call created is ever deleted
        // Keeps access to the stream for the flush and the error check once the writer owns it.
        // Valid only until the writer is destroyed.
        auto* streamView = stream.get();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), outRate, (unsigned int) juce::jmax (1, outChannels), outBits, {}, 0));
        if (writer == nullptr || outChannels <= 0)
        {
            writer.reset();
            stream.reset();
            return failed ("Could not create WAV writer (" + juce::String (outBits) + "-bit / " + juce::String (outRate)
                           + " Hz).");
        }
        stream.release(); // the writer owns it now

        // Each output channel carries its own source channel; a mono render of a multichannel
        // source mixes every channel (two channels at 0.7071 each, more scaled alike).
        const bool downmix = outChannels == 1 && sourceChannels >= 2;
        const float downmixGain = 0.70710677f * 2.0f / (float) sourceChannels;

        juce::AudioBuffer<float> readBuffer (sourceChannels, blockFrames);
        juce::AudioBuffer<float> mapped (outChannels, blockFrames);
        Accumulator audio (outChannels, (juce::int64) std::ceil (expected));

        std::unique_ptr<OfflineTimeStretcher> stretcher;
        std::unique_ptr<RateConversion> conversion;
        juce::AudioBuffer<float> stretched;
        const double stageRate = effectiveRate;
        // One conversion covers both varispeed and a different output rate. A 44100 Hz source up
        // 12 semitones is converted from 88200 to 44100 Hz, which halves its length and raises it
        // an octave.
        if (std::abs (stageRate - outRate) > 0.01)
        {
            conversion = std::make_unique<RateConversion>();
            if (! conversion->configure (outChannels, stageRate, outRate))
                return failed ("Could not set up sample-rate conversion (" + juce::String (stageRate) + " Hz to "
                               + juce::String (outRate) + " Hz).");
        }
        if (stretchPath)
        {
            stretcher = std::make_unique<OfflineTimeStretcher>();
            if (! stretcher->configure (sourceRate, outChannels, tempo, transpose))
                return failed ("Time stretch does not support this request (" + juce::String (semitones)
                               + " semitones, " + juce::String (outChannels) + " channels).");
            stretched.setSize (outChannels, blockFrames);
        }

        auto deliver = [&] (const float* const* data, int n)
        {
            if (conversion != nullptr)
                conversion->push (data, n, audio);
            else
                audio.append (data, n);
        };
        // One block fed in may yield no output or several blocks, so this reads until the
        // stretcher has nothing ready.
        auto drainStretcher = [&]
        {
            for (int n = stretcher->read (stretched.getArrayOfWritePointers(), blockFrames); n > 0;
                 n = stretcher->read (stretched.getArrayOfWritePointers(), blockFrames))
                deliver (stretched.getArrayOfReadPointers(), n);
        };

        for (juce::int64 done = 0; done < frameCount; done += blockFrames)
        {
            if (isSet (cancel))
                return cancelled();

            const auto n = (int) juce::jmin ((juce::int64) blockFrames, frameCount - done);
            // Keeps the previous block's audio out of any frames the read does not fill.
            readBuffer.clear();
            reader->read (readBuffer.getArrayOfWritePointers(), sourceChannels, startFrame + done, n);

            for (int c = 0; c < outChannels; ++c)
            {
                auto* out = mapped.getWritePointer (c);
                if (downmix)
                {
                    juce::FloatVectorOperations::copy (out, readBuffer.getReadPointer (0), n);
                    for (int s = 1; s < sourceChannels; ++s)
                        juce::FloatVectorOperations::add (out, readBuffer.getReadPointer (s), n);
                    juce::FloatVectorOperations::multiply (out, downmixGain * g, n);
                }
                else
                {
                    // Output channels beyond the source's last one repeat it, so a mono source
                    // fills both sides of a stereo render. Surplus source channels are dropped
                    // unless the render is mono.
                    juce::FloatVectorOperations::copyWithMultiply (
                        out, readBuffer.getReadPointer (juce::jmin (c, sourceChannels - 1)), g, n);
                }
            }

            if (stretcher != nullptr)
            {
                stretcher->process (mapped.getArrayOfReadPointers(), n);
                drainStretcher();
            }
            else
            {
                deliver (mapped.getArrayOfReadPointers(), n);
            }
        }

        // The stretcher's tail has to pass through the converter before the converter finishes,
        // because finish fixes the total length from the input counted so far.
        if (stretcher != nullptr)
        {
            stretcher->finish();
            drainStretcher();
        }
        if (conversion != nullptr)
            conversion->finish (audio, 0);
        stretcher.reset();
        conversion.reset();

        if (isSet (cancel))
            return cancelled();

        if (audio.size() <= 0)
            return failed ("Render produced no audio.");

        // Fades and clip gain follow source order, so both travel with the audio when it is
        // reversed afterwards.
        applyFades (audio, fadeInFrames, fadeOutFrames);
        if (envelopeActive && outRate > 0.0)
        {
            // Source seconds per output second: 2 for +12 semitones in mode 1 or varispeed, 1 in
            // mode 2. The start time is taken from the truncated frame that was actually read, so
            // the envelope lines up with the audio.
            const double speed = tempo * effectiveRate / sourceRate;
            applyClipGain (audio, *clipGain, (double) startFrame / sourceRate, speed, outRate);
        }
        if (reverse)
            reverseAll (audio);

        const auto outcome = writeAll (*writer, audio, cancel);
        if (outcome == WriteOutcome::cancelled)
            return cancelled();
        // The writer is flushed before the stream it writes into, so that buffered data is handed
        // on and a late write error shows in hasFailed.
        writer->flush();
        streamView->flush();
        if (outcome == WriteOutcome::failed || streamView->hasFailed())
            return failed ("Disk write failed (disk full?).");
        // Destroys the stream as well, closing the file before it is moved; streamView must not be
        // used from here on.
        writer.reset();
        reader.reset();

        // Publish without replacing: a valid file already there is this same request, rendered
        // meanwhile by another call.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            if (SafeFileOps::moveNoReplace (temporary.file, target).wasOk())
            {
                temporary.keep = true;
                return { RenderResult::Rendered, target, {} };
            }
            // The guard still has keep == false here, so this call's own duplicate is deleted on
            // return.
            if (target.existsAsFile() && target.getSize() > 0)
                return { RenderResult::Rendered, target, {} };
            // An empty file under the target name is removed and the move tried once more. If the
            // target does not exist, the move failed for another reason and a retry is pointless.
            if (! target.existsAsFile() || ! target.deleteFile())
                break;
        }
        return failed ("Could not publish rendered file into the cache.");
    }
    catch (const std::bad_alloc&)
    {
        // The guard lives inside the try block, so the temporary file is already gone when this
        // runs. Other exceptions pass through to the caller.
        return failed ("Not enough memory to render.");
    }
}
