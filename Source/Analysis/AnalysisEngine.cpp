/*
 * Turns one audio file into a ProcessedAudio record holding duration, loudness, peak levels,
 * tempo, key, fingerprint, category and tags. The public call wraps run, which checks the header,
 * reads the leading part of the file in chunks and cuts it into mono hops for a HopPipeline. That
 * pipeline is local to the run, so parallel runs keep their detector state apart; the folder list
 * and the timing log are shared and locked. Longer files are scanned a second time for peaks over
 * their full length. At the end the detector results are merged with hints from the file name,
 * then classified and tagged, in that order.
 */
#include "AnalysisEngine.h"

#include "AnalysisRecordRules.h"
#include "BpmDetector.h"
#include "EnergyTransientDetector.h"
#include "FileNameHints.h"
#include "KeyDetector.h"
#include "MfccFingerprint.h"
#include "SoundClassifier.h"
#include "SpectralFeatures.h"
#include "VectorOps.h"
#include "YinDifference.h"
#include "Audio/AudioFileOpener.h"
#include "Platform/AppPaths.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

namespace
{
constexpr int kHopSize = 512;
static_assert (kHopSize == MfccFingerprint::hopSize, "the fingerprint takes the analysis' hops");
// Four hops of 512 fill this exactly. With a size that is no multiple of the hop, processHop would
// drop the part of a hop that does not fit.
constexpr int kYinBlockSize = 2048;
// Frames per read, 256 whole hops. It bounds the buffer's memory and, with the check in
// processHop, how long a cancel can go unnoticed.
constexpr int kReadChunk = 131072;
constexpr double kAnalysedSeconds = AnalysisEngine::analysedSeconds;
constexpr double kKeySeconds = 5.0;
constexpr double kMinSampleRate = 1000.0;
constexpr double kMaxSampleRate = 1536000.0;
// Compressed formats can shrink digital silence enormously, but not below one byte per
// this many frames; a header claiming more frames than that is lying.
constexpr juce::int64 kMaxFramesPerCompressedByte = 4096;
// Long-file peak scans are split so a cancel is noticed within about this many frames.
constexpr juce::int64 kMaxLevelsSlice = 1 << 21;

using Clock = std::chrono::steady_clock;

bool isFinite (float v) noexcept
{
    return std::isfinite (v);
}

// The file's header must be consistent with the bytes it has: uncompressed data cannot be
// shorter than the frames it claims (a truncated file), compressed data cannot claim an
// absurd number of frames per byte.
bool isPlausibleLength (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const juce::int64 fileSize = file.getSize();
    const juce::int64 length = reader.lengthInSamples;
    // Less than one block is no sound to analyse; stored, it would read as 0 ms, which is
    // how a row that still needs analysis looks.
    if (length < kHopSize || fileSize <= 0)
        return false;

    const auto& format = reader.getFormatName();
    if (format == "WAV file" || format == "AIFF file")
    {
        // Bits are rounded up to whole bytes: 24-bit stereo gives 2 * ((24 + 7) / 8) = 6 bytes per
        // frame, so a file of 6,000,000 bytes can hold at most 1,000,000 frames.
        const juce::int64 bytesPerFrame = (juce::int64) reader.numChannels * (((juce::int64) reader.bitsPerSample + 7) / 8);
        if (bytesPerFrame <= 0)
            return false;
        // Dividing the file size, rather than multiplying the claimed length, cannot overflow
        // however large that claim is.
        return length <= fileSize / bytesPerFrame;
    }

    return length / kMaxFramesPerCompressedByte <= fileSize;
}

// Optional timing log, switched on by an environment variable. Its state sits in function-local
// statics, which C++ initialises once and on first use, even when several workers arrive together.
struct TimingLog
{
    static bool enabled()
    {
        static const bool kTimingEnabled = std::getenv ("VELTO_ANALYZE_TIMING") != nullptr;
        return kTimingEnabled;
    }

    static std::FILE* file()
    {
        // Opened once per process in append mode. A failure is kept as null too, so it is not
        // tried again and callers must check for null.
        static std::FILE* logFp = []() -> std::FILE*
        {
            const auto folder = AppPaths::dataFolder();
            if (! folder.isDirectory() && ! folder.createDirectory())
                return nullptr;
            auto* fp = std::fopen (folder.getChildFile ("analyze_timing.log").getFullPathName().toRawUTF8(), "a");
            if (fp != nullptr)
            {
                std::fputs ("# phase ms columns: open spectral peaks classify total | path file\n", fp);
                std::fflush (fp);
            }
            return fp;
        }();
        return logFp;
    }

    static std::mutex& mutex()
    {
        // Held while a line is written, so that workers finishing together do not mix their lines.
        static std::mutex logMu;
        return logMu;
    }
};

double millisSince (Clock::time_point origin, Clock::time_point t)
{
    // Counts in microseconds and scales afterwards to keep the fraction: 1234 microseconds become
    // 1.234 ms.
    return (double) std::chrono::duration_cast<std::chrono::microseconds> (t - origin).count() * 0.001;
}

// Averages the finite values; 0 for none or a non-finite mean.
float finiteMean (const std::vector<float>& values)
{
    double sum = 0.0;
    int count = 0;
    for (auto v : values)
        if (std::isfinite (v))
        {
            sum += v;
            ++count;
        }
    if (count == 0)
        return 0.0f;
    const auto mean = (float) (sum / count);
    return std::isfinite (mean) ? mean : 0.0f;
}

// Everything one run accumulates hop by hop.
struct HopPipeline
{
    HopPipeline (double rate, const NameHints& hints, juce::int64 keyLimit)
        : effectiveRate (rate),
          keyWindowLimit (keyLimit),
          percussiveByName (hints.percussiveByName),
          oneShotByName (hints.oneShotByName),
          transients (std::max (rate, 1.0), 0.08f, 0),
          tempo (rate),
          key (rate),
          fingerprint (rate),
          yinBlock ((size_t) kYinBlockSize, 0.0f)
    {
    }

    // Runs every detector on the full hop that starts at `start`; false when cancelled.
    bool processHop (juce::int64 start, const std::atomic<bool>& cancel)
    {
        // Returning here leaves hopFill at a full hop. The caller must then give up the run, since
        // no room is left for more frames.
        if (cancel.load (std::memory_order_relaxed))
            return false;

        double onsetTime = 0.0;
        // Onsets are counted whatever the name says, because the onsets per bar need them; just
        // the tempo detector is spared for names that mean a one-shot.
        if (transients.processHop (hop.data(), kHopSize, start, onsetTime))
        {
            if (! oneShotByName)
                tempo.addOnsetTime (onsetTime);
            ++onsetCount;
        }

        if (! oneShotByName)
            tempo.processFrame (hop.data());

        // Tests the hop's start, so the last hop may reach past the limit. At 44100 Hz the limit
        // is 220500: the hop at 220160 still counts, the next one at 220672 does not.
        if (! percussiveByName && start < keyWindowLimit)
            key.addSamples (hop.data(), kHopSize);

        fingerprint.addHop (hop.data());

        // A hop that yields no features adds nothing, so it does not pull the averages towards
        // zero.
        if (auto features = hopFeatures (hop.data(), effectiveRate))
        {
            zeroCrossingFrequencies.push_back (features->first);
            noisinessValues.push_back (features->second);
        }

        if (! percussiveByName)
        {
            // Collects hops into blocks that do not overlap. A block still incomplete when the
            // audio ends gives no pitch estimate.
            const int toCopy = std::min (kHopSize, kYinBlockSize - yinFill);
            std::copy (hop.begin(), hop.begin() + toCopy, yinBlock.begin() + yinFill);
            yinFill += toCopy;
            if (yinFill == kYinBlockSize)
            {
                if (auto confidence = estimatePitchConfidence (yinBlock.data(), kYinBlockSize, effectiveRate, yinDifference))
                    pitchConfidences.push_back (*confidence);
                yinFill = 0;
            }
        }

        // The caller fills the hop from hopFill onwards, so it must go back to 0 once the
        // detectors have seen the hop.
        hopFill = 0;
        return true;
    }

    double effectiveRate;
    juce::int64 keyWindowLimit;
    bool percussiveByName;
    bool oneShotByName;
    EnergyTransientDetector transients;
    BpmDetector tempo;
    KeyDetector key;
    MfccFingerprint fingerprint;
    std::array<float, kHopSize> hop {};
    int hopFill = 0;
    std::vector<float> yinBlock;
    YinDifference yinDifference { kYinBlockSize };
    int yinFill = 0;
    int onsetCount = 0;
    std::vector<float> zeroCrossingFrequencies, noisinessValues, pitchConfidences;
};
} // namespace

AnalysisEngine::AnalysisEngine() = default;

AnalysisEngine::~AnalysisEngine()
{
    formatManager.clearFormats();
}

bool AnalysisEngine::isTimingEnabled()
{
    return TimingLog::enabled();
}

// Works on the calling thread and calls onDone before it returns. The result is a full record, a
// failed one that keeps the sample's id, or one with id -1 after a cancel.
void AnalysisEngine::analyzeFileAsync (const juce::File& file, int sampleId, std::atomic<bool>& cancel, const Callback& onDone)
{
    ProcessedAudio result;
    try
    {
        result = run (file, sampleId, cancel);
    }
    catch (...)
    {
        // One bad file (or an allocation failure on an absurd one) must not take the worker down.
        result = ProcessedAudio();
        result.id = sampleId;
        result.failed = true;
    }

    if (result.failed)
    {
        // A size of -1 tells a missing file from an empty one, which gives 0.
        result.failedFileSize = file.existsAsFile() ? file.getSize() : -1;
        result.failedFileModifiedMs = file.getLastModificationTime().toMilliseconds();
    }

    // Stands outside the try block, so an exception from the callback reaches the caller instead
    // of being reported as a failed file.
    if (onDone)
        onDone (result);
}

void AnalysisEngine::setLibraryFolders (const juce::StringArray& folders)
{
    // run copies the list under the same lock, so a change counts for files whose name words are
    // taken after it.
    const std::lock_guard<std::mutex> lock (foldersLock);
    libraryFolders = folders;
}

ProcessedAudio AnalysisEngine::run (const juce::File& file, int sampleId, std::atomic<bool>& cancel)
{
    const auto t0 = Clock::now();
    ProcessedAudio out;
    out.id = sampleId;

    if (cancel.load())
    {
        out.id = -1;
        return out;
    }

    auto reader = AudioFileOpener::createReader (formatManager, file);
    const auto t1 = Clock::now();

    // The order matters: the null test guards every later use of the reader, and the channel limit
    // bounds the buffers allocated below. NaN needs its own test because it would pass both rate
    // comparisons.
    if (reader == nullptr || reader->numChannels == 0 || (int) reader->numChannels > maxChannels
        || ! std::isfinite (reader->sampleRate) || reader->sampleRate < kMinSampleRate || reader->sampleRate > kMaxSampleRate
        || ! isPlausibleLength (*reader, file))
    {
        out.failed = true;
        return out;
    }

    const juce::int64 length = reader->lengthInSamples;
    const int numChannels = (int) reader->numChannels;
    // 66150 frames at 44100 Hz give 1500 ms. The clamp keeps a huge length from overflowing the
    // int.
    out.durMs = (int) juce::jlimit (0.0, (double) INT_MAX, std::trunc ((double) length * 1000.0 / std::max (reader->sampleRate, 1.0)));
    // A block-long file at a very high rate still truncates to nothing: 512 frames at 1536000 Hz
    // are 0.33 ms.
    if (out.durMs <= 0)
    {
        out.failed = true;
        return out;
    }

    const double rate = reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0;
    const auto analysedFrames = (juce::int64) (kAnalysedSeconds * rate);
    const juce::int64 limit = std::min (length, analysedFrames);
    const auto keyLimit = (juce::int64) (kKeySeconds * rate);
    // Taken from the whole length, which equals the limit for files short enough to be read in
    // full. For longer files these levels are replaced by the later scan.
    const juce::int64 samplesPerLevel = std::max ((juce::int64) 1, length / ProcessedAudio::numPeakLevels);

    // The lambda copies the folders and releases the lock when it returns, so the path work does
    // not hold up setLibraryFolders.
    const auto words = wordPath (file.getFullPathName(), [this]
    {
        const std::lock_guard<std::mutex> lock (foldersLock);
        return libraryFolders;
    }());
    const auto hints = classifyNameHints (makeNameHintText (words));
    HopPipeline pipeline (rate, hints, keyLimit);
    std::array<float, ProcessedAudio::numPeakLevels> levels {};

    double sumOfSquares = 0.0;
    juce::int64 framesRead = 0;

    juce::AudioBuffer<float> buffer (numChannels, (int) std::min ((juce::int64) kReadChunk, std::max ((juce::int64) 1, limit)));
    bool cancelled = false;

    for (juce::int64 p = 0; p < limit && ! cancelled;)
    {
        if (cancel.load())
        {
            cancelled = true;
            break;
        }

        const int count = (int) std::min ((juce::int64) kReadChunk, limit - p);
        buffer.clear();
        // A reader reports data that ends before the length its header promised: such a
        // file is failed, never stored with the wrong length or padded silence.
        if (! reader->read (buffer.getArrayOfWritePointers(), numChannels, p, count))
        {
            // A fresh record, so that nothing already filled in, such as the duration, goes out
            // with the failure.
            ProcessedAudio bad;
            bad.id = sampleId;
            bad.failed = true;
            return bad;
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            // Broken float files can hold NaN or infinity; they would poison every sum
            // downstream. (A NaN fails the comparison too.)
            auto* data = buffer.getWritePointer (ch);
            for (int j = 0; j < count; ++j)
                data[j] = std::abs (data[j]) <= std::numeric_limits<float>::max() ? data[j] : 0.0f;
            // Every channel counts towards the RMS, while the peaks and the mono mix use the first
            // two.
            sumOfSquares += (double) VectorOps::sumOfSquares (data, count);
        }
        framesRead += count;

        // Frames go out in runs that stay within one peak level and one hop.
        const float* first = buffer.getReadPointer (0);
        const float* second = numChannels >= 2 ? buffer.getReadPointer (1) : nullptr;
        for (int j = 0; j < count && ! cancelled;)
        {
            const juce::int64 position = p + j;
            const auto levelIndex = std::min (position / samplesPerLevel, (juce::int64) ProcessedAudio::numPeakLevels - 1);
            // The last level runs to the limit and so takes the frames left over by the integer
            // division.
            const juce::int64 levelEnd = levelIndex == ProcessedAudio::numPeakLevels - 1 ? limit : (levelIndex + 1) * samplesPerLevel;
            // Suppose a level ends at 4410 and the hop is empty at position 4096: 314 frames go to
            // that level, then a second run of 198 goes to the next level and completes the hop.
            const int n = (int) std::min ({ (juce::int64) (count - j), levelEnd - position, (juce::int64) (kHopSize - pipeline.hopFill) });

            float peak = levels[(size_t) levelIndex];
            float* mono = pipeline.hop.data() + pipeline.hopFill;
            if (second != nullptr)
            {
                for (int k = 0; k < n; ++k)
                {
                    const float a = first[j + k], b = second[j + k];
                    // Peaks come from the channels, not from the mix: 0.5 and -0.5 cancel to 0 in
                    // mono but still give a peak of 0.5.
                    peak = std::max (peak, std::max (std::abs (a), std::abs (b)));
                    mono[k] = (a + b) * 0.5f;
                }
            }
            else
            {
                for (int k = 0; k < n; ++k)
                {
                    peak = std::max (peak, std::abs (first[j + k]));
                    mono[k] = first[j + k];
                }
            }
            levels[(size_t) levelIndex] = peak;
            pipeline.hopFill += n;
            j += n;

            // j has already moved past the run, so the hop began kHopSize frames before p + j.
            if (pipeline.hopFill == kHopSize && ! pipeline.processHop (p + j - kHopSize, cancel))
                cancelled = true;
        }
        p += count;
    }

    if (! cancel.load() && framesRead > 0)
        out.rmsPeak = (float) std::sqrt (sumOfSquares / ((double) framesRead * numChannels));
    // Checks the flag again because a cancel may arrive after the last hop. A partial record must
    // not pass for a finished one.
    if (cancelled || cancel.load())
    {
        ProcessedAudio dropped;
        dropped.id = -1;
        return dropped;
    }
    const auto t2 = Clock::now();

    // Up to here the levels cover just the analysed start of a long file, so they are cleared and
    // measured again over its full length.
    const bool longFile = length > analysedFrames;
    if (longFile)
    {
        const int chunks = (double) length / std::max (rate, 1.0) > 60.0 ? 20 : 100;
        const juce::int64 chunkSize = std::max ((juce::int64) 1, length / chunks);
        const int channelsToRead = std::min (numChannels, 2);
        levels.fill (0.0f);

        for (int b = 0; b < chunks; ++b)
        {
            const juce::int64 start = b * chunkSize;
            // The last chunk takes the remainder: 10,000,050 frames in 20 chunks make 500,002 each
            // and 500,012 for the last.
            const juce::int64 frames = (b == chunks - 1) ? length - start : chunkSize;
            if (frames < 1)
                break;

            float level = 0.0f;
            for (juce::int64 s = start; s < start + frames; s += kMaxLevelsSlice)
            {
                // A long file's scan decodes all of it; stay responsive to a cancel meanwhile.
                if (cancel.load())
                {
                    ProcessedAudio dropped;
                    dropped.id = -1;
                    return dropped;
                }
                juce::Range<float> ranges[2];
                reader->readMaxLevels (s, std::min (kMaxLevelsSlice, start + frames - s), ranges, channelsToRead);
                for (int ch = 0; ch < (numChannels == 1 ? 1 : 2); ++ch)
                {
                    // The larger of the lowest value's magnitude and the highest value is the
                    // peak. A negative highest value needs no abs, as the lowest is then larger in
                    // magnitude.
                    const float lo = std::abs (ranges[ch].getStart()), hi = ranges[ch].getEnd();
                    if (isFinite (lo))
                        level = std::max (level, lo);
                    if (isFinite (hi))
                        level = std::max (level, hi);
                }
            }

            // Spreads each chunk over its share of the levels: with 20 chunks, chunk 3 fills
            // levels 15 to 19; with 100, each chunk fills one.
            const int from = b * 100 / chunks;
            const int to = (b == chunks - 1) ? 100 : (b * 100 + 100) / chunks;
            for (int i = from; i < to; ++i)
                levels[(size_t) i] = level;
        }
    }
    if (longFile)
    {
        // The scan above does not report short reads; the file's last frames must exist.
        const int tail = (int) std::min ((juce::int64) kHopSize, length);
        juce::AudioBuffer<float> end (numChannels, tail);
        if (! reader->read (end.getArrayOfWritePointers(), numChannels, length - tail, tail))
        {
            ProcessedAudio bad;
            bad.id = sampleId;
            bad.failed = true;
            return bad;
        }
    }
    out.peaks = ProcessedAudio::packPeakLevels (levels);
    const auto t3 = Clock::now();

    const double durationSeconds = (double) length / std::max (rate, 1.0);
    const auto tempo = pipeline.tempo.finalize (durationSeconds);
    const auto key = pipeline.key.estimateKey();

    const auto name = file.getFileNameWithoutExtension();
    const auto nameText = name.toLowerCase();
    const int nameBpm = parseNameBpm (nameText);
    const int nameKey = parseNameKey (nameText);
    // Must run before the code below reads out.bpmInt for the bar length and the classifier.
    AnalysisRecordRules::applyDetections (out, tempo, key, nameBpm, nameKey);

    // The last partial hop only counts towards the fingerprint, which must see a short
    // one-shot whole.
    out.mfcc = pipeline.fingerprint.finish (pipeline.hop.data(), pipeline.hopFill);

    out.features.centroid = finiteMean (pipeline.zeroCrossingFrequencies);
    out.features.noisiness = finiteMean (pipeline.noisinessValues);
    // No pitch estimates are made for names that mean percussion, so their confidence is 0 here.
    out.features.pitchConfidence = finiteMean (pipeline.pitchConfidences);
    out.pitchConfidence = out.features.pitchConfidence;

    const double referenceBpm = out.bpmInt > 0 ? (double) out.bpmInt : 120.0;
    // A bar is four beats, 240 / bpm seconds. At 120 bpm that is 2 s, so 8 analysed seconds hold 4
    // bars and 12 onsets give 3 per bar. The time is capped because onsets are counted in the
    // analysed part alone.
    const double bars = std::min ((double) length / rate, kAnalysedSeconds) / std::max (240.0 / referenceBpm, 0.001);
    out.onsetCountPerBar = bars > 0.01 ? (float) (pipeline.onsetCount / bars) : 0.0f;

    const std::vector<float> envelope (levels.begin(), levels.end());
    // The loop decision comes first because the category and the tags both take it as input.
    const bool isLoop = SoundClassifier::classifyIsLoop (out.features, out.durMs, out.bpmInt, name, words, envelope);
    out.isLoop = isLoop ? 1 : 0;
    out.category = SoundClassifier::classify (out.features, out.durMs, out.bpmInt, isLoop, name, words);

    AnalysisRecordRules::applyCategoryRules (out, nameBpm, nameKey);

    out.autoTags = SoundClassifier::generateAutoTags (out.features, out.durMs, isLoop, name, words, out.category);
    const auto t4 = Clock::now();

    // Compares the detector's own tempo with the one in the name, not the merged value in the
    // record. It comes after generateAutoTags, whose assignment would overwrite the tag.
    AnalysisRecordRules::appendTag (out.autoTags, AnalysisRecordRules::tempoDisagreementTag (tempo.bpm, tempo.confidence, nameBpm));

    if (TimingLog::enabled())
    {
        if (auto* fp = TimingLog::file())
        {
            // Taken before the lock, so waiting for other workers' lines does not count towards
            // the total. Failed and cancelled runs return earlier and leave no line.
            const auto t5 = Clock::now();
            std::lock_guard<std::mutex> lock (TimingLog::mutex());
            std::fprintf (fp, "open=%.1f spectral=%.1f peaks=%.1f classify=%.1f total=%.1f | peakPath=%s | %s\n",
                          millisSince (t0, t1), millisSince (t0, t2) - millisSince (t0, t1),
                          millisSince (t0, t3) - millisSince (t0, t2), millisSince (t0, t4) - millisSince (t0, t3),
                          millisSince (t0, t5), longFile ? "readMaxLevels" : "skip", file.getFullPathName().toRawUTF8());
            std::fflush (fp);
        }
    }

    return out;
}
