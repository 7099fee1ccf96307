/*
 * Reduces audio to min/max/RMS peaks at a base spacing, then folds neighbours in pairs into
 * coarser levels until one peak is left, so that any range can be answered from a handful of
 * peaks. Decoded audio and stored blobs both enter through buildFromChannelBasePeaks, since a blob
 * holds just the base level. The file format stores the levels in full and is read back without
 * folding. Both formats share a header and little-endian packed peaks, so a writer and its reader
 * must change together. Bad input gives an empty result, a null pointer or false, not an exception
 * thrown here.
 */
#include "WaveformPeakPyramid.h"

#include "Analysis/VectorOps.h"
#include "Platform/SafeFileOps.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

// Whole peak tables are copied to and from storage as raw memory, so padding or an extra field in
// Peak would change both stored formats.
static_assert (sizeof (WaveformPeakPyramid::Peak) == 12 && std::is_standard_layout_v<WaveformPeakPyramid::Peak>,
               "peaks are read and written as packed triples of float32");

// Gives getLevelForChannel something with static lifetime to refer to when an index is out of
// range.
const WaveformPeakPyramid::Level WaveformPeakPyramid::kEmptyLevel {};

namespace
{
constexpr char magic[4] = { 'V', 'H', 'P', 'K' };
constexpr int blockFrames = 32768;
constexpr int cancelCheckBlocks = 8;
// Starting value for a running minimum, and negated for a running maximum, so that the first
// ordinary sample replaces both.
constexpr float floatMax = 3.4028235e38f;
constexpr size_t blobInitialCapacity = 8192;
// The samples-per-peak value (8 bytes) and the peak count (4 bytes) that precede each base table
// in a blob.
constexpr size_t baseRecordHeadBytes = 12;

// The squares are averaged with equal weight, which is exact when both peaks cover the same number
// of frames: RMS 0.3 and 0.4 give sqrt ((0.09 + 0.16) * 0.5), about 0.354, not 0.35.
WaveformPeakPyramid::Peak foldPair (const WaveformPeakPyramid::Peak& a, const WaveformPeakPyramid::Peak& b) noexcept
{
    WaveformPeakPyramid::Peak r = a;
    if (b.min < r.min)
        r.min = b.min;
    if (r.max < b.max)
        r.max = b.max;
    r.rms = std::sqrt ((a.rms * a.rms + b.rms * b.rms) * 0.5f);
    return r;
}

//==============================================================================
// Little-endian encoding into a byte vector and out of a bounded byte range.
void putBytes (std::vector<std::uint8_t>& out, const void* data, size_t n)
{
    const auto* p = static_cast<const std::uint8_t*> (data);
    out.insert (out.end(), p, p + n);
}

void putU32 (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    const auto le = juce::ByteOrder::swapIfBigEndian (v);
    putBytes (out, &le, 4);
}

void putI64 (std::vector<std::uint8_t>& out, juce::int64 v)
{
    const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint64) v);
    putBytes (out, &le, 8);
}

void putF64 (std::vector<std::uint8_t>& out, double v)
{
    // The double travels as its bit pattern, so the byte swap works on an integer and never on a
    // floating-point value.
    juce::uint64 bits = 0;
    std::memcpy (&bits, &v, 8);
    putI64 (out, (juce::int64) bits);
}

void putPeaks (std::vector<std::uint8_t>& out, const std::vector<WaveformPeakPyramid::Peak>& peaks)
{
    if constexpr (juce::ByteOrder::isBigEndian())
    {
        for (const auto& p : peaks)
            for (float f : { p.min, p.max, p.rms })
            {
                std::uint32_t bits = 0;
                std::memcpy (&bits, &f, 4);
                putU32 (out, bits);
            }
    }
    else
    {
        // On a little-endian host the memory layout already is the stored layout, so the table
        // goes out in one copy.
        putBytes (out, peaks.data(), peaks.size() * sizeof (WaveformPeakPyramid::Peak));
    }
}

// Peaks arrive as little-endian float triples; on a big-endian host each word is swapped.
void fixPeakByteOrder (std::vector<WaveformPeakPyramid::Peak>& peaks)
{
    if constexpr (juce::ByteOrder::isBigEndian())
    {
        for (auto& p : peaks)
            for (float* f : { &p.min, &p.max, &p.rms })
            {
                std::uint32_t bits = 0;
                std::memcpy (&bits, f, 4);
                bits = juce::ByteOrder::swap (bits);
                std::memcpy (f, &bits, 4);
            }
    }
    else
    {
        juce::ignoreUnused (peaks);
    }
}

// Reads forward through bytes it does not own, which must outlive it. The position never passes
// the size, so remaining() cannot wrap, and a read that does not fit fails without moving the
// position.
class ByteCursor
{
public:
    ByteCursor (const std::uint8_t* d, size_t n) : data (d), size (n) {}

    size_t remaining() const noexcept { return size - pos; }
    size_t position() const noexcept { return pos; }

    bool take (void* dest, size_t n)
    {
        // Compared with what is left, not as pos + n, because that sum could overflow for a huge
        // n.
        if (n > remaining())
            return false;
        // An empty table has no storage to copy into (memcpy with null is undefined even for 0).
        if (n > 0)
            std::memcpy (dest, data + pos, n);
        pos += n;
        return true;
    }

    bool u32 (std::uint32_t& v)
    {
        if (! take (&v, 4))
            return false;
        v = juce::ByteOrder::swapIfBigEndian (v);
        return true;
    }

    bool i64 (juce::int64& v)
    {
        juce::uint64 raw = 0;
        if (! take (&raw, 8))
            return false;
        v = (juce::int64) juce::ByteOrder::swapIfBigEndian (raw);
        return true;
    }

    bool f64 (double& v)
    {
        juce::int64 bits = 0;
        if (! i64 (bits))
            return false;
        std::memcpy (&v, &bits, 8);
        return true;
    }

private:
    const std::uint8_t* data;
    size_t size;
    size_t pos = 0;
};

// The && chain is the field order: magic (4 bytes), version (1), total samples (8), sample rate
// (8), channel count (4), 25 bytes together. It stops at the first mismatch, so after a false
// result the outputs may be only partly filled. writeHeader must keep the same order.
bool readHeader (ByteCursor& in, std::uint8_t expectedVersion, juce::int64& totalSamples, double& sampleRate,
                 std::uint32_t& channelCount)
{
    char m[4] {};
    std::uint8_t version = 0;
    return in.take (m, 4) && std::memcmp (m, magic, 4) == 0 && in.take (&version, 1) && version == expectedVersion
           && in.i64 (totalSamples) && in.f64 (sampleRate) && in.u32 (channelCount);
}

void writeHeader (std::vector<std::uint8_t>& out, std::uint8_t version, const WaveformPeakPyramid& p)
{
    putBytes (out, magic, 4);
    out.push_back (version);
    putI64 (out, p.totalSamples);
    putF64 (out, p.sampleRate);
    putU32 (out, (std::uint32_t) p.channels.size());
}

// Reads a peak table of `count` entries, refusing counts the input cannot hold.
bool readPeakTable (ByteCursor& in, std::uint32_t count, std::vector<WaveformPeakPyramid::Peak>& peaks)
{
    const size_t bytes = (size_t) count * sizeof (WaveformPeakPyramid::Peak);
    // Checked before the resize, so a damaged count cannot cause a huge allocation: a count of
    // 1,000,000 needs 12,000,000 bytes and is refused if the input has 500 left.
    if (count > WaveformPeakPyramid::maxPeaksPerLevel || bytes > in.remaining())
        return false;
    peaks.resize (count);
    if (! in.take (peaks.data(), bytes))
        return false;
    fixPeakByteOrder (peaks);
    return true;
}

bool readPeakTable (juce::InputStream& in, std::uint32_t count, std::vector<WaveformPeakPyramid::Peak>& peaks)
{
    const auto bytes = (juce::int64) count * (juce::int64) sizeof (WaveformPeakPyramid::Peak);
    // JUCE reports a negative remainder when a stream's length is unknown, so such a stream is
    // refused here, even for an empty table.
    if (count > WaveformPeakPyramid::maxPeaksPerLevel || bytes > in.getNumBytesRemaining())
        return false;
    peaks.resize (count);
    // An empty table skips the read, as its vector may have no storage to point to. A short read
    // counts as failure.
    if (bytes > 0 && in.read (peaks.data(), (size_t) bytes) != (int) bytes)
        return false;
    fixPeakByteOrder (peaks);
    return true;
}

// Fixed-size reads from a stream, each checked against what the stream still holds.
bool streamTake (juce::InputStream& in, void* dest, int n)
{
    return in.getNumBytesRemaining() >= n && in.read (dest, n) == n;
}

bool streamU32 (juce::InputStream& in, std::uint32_t& v)
{
    std::uint8_t b[4];
    if (! streamTake (in, b, 4))
        return false;
    // The raw bytes go through a ByteCursor so that the byte order is handled in one place for
    // blobs and streams.
    ByteCursor c (b, 4);
    return c.u32 (v);
}

bool streamI64 (juce::InputStream& in, juce::int64& v)
{
    std::uint8_t b[8];
    if (! streamTake (in, b, 8))
        return false;
    ByteCursor c (b, 8);
    return c.i64 (v);
}
} // namespace

//==============================================================================
bool WaveformPeakPyramid::isValid() const noexcept
{
    // Only channel 0 is checked for levels, so code using another channel has to test that one
    // itself. The comparison with the sample rate also fails for NaN.
    return totalSamples > 0 && sampleRate > 0.0 && ! channels.empty() && ! channels[0].empty();
}

juce::int64 WaveformPeakPyramid::chargedBytes() const noexcept
{
    juce::int64 peaks = 0;
    for (const auto& channel : channels)
        for (const auto& level : channel)
            peaks += (juce::int64) level.peaks.size();
    // Peaks are charged at 12 bytes, their packed size, with a floor for tiny pyramids: 10 peaks
    // come to 160 and are charged as 256, while 1000 peaks are charged as 12040.
    return juce::jmax ((juce::int64) 256, 40 + 12 * peaks);
}

WaveformPeakPyramid WaveformPeakPyramid::buildFromChannelBasePeaks (std::vector<std::vector<Peak>> basePeaks,
                                                                    juce::int64 totalSamples, juce::int64 samplesPerPeak,
                                                                    double sampleRate)
{
    WaveformPeakPyramid result;
    // Written as a negated comparison so that a NaN sample rate is rejected too. The result
    // returned here has no channels and therefore fails isValid().
    if (! (sampleRate > 0.0) || samplesPerPeak < 1 || totalSamples < 1 || basePeaks.empty())
        return result;

    result.totalSamples = totalSamples;
    result.sampleRate = sampleRate;

    for (auto& base : basePeaks)
    {
        // A channel without peaks is left out, so the channels after it move down one index. If
        // none has peaks, the result stays invalid.
        if (base.empty())
            continue;

        std::vector<Level> levels;
        levels.push_back ({ samplesPerPeak, std::move (base) });

        // Each pass halves the count, rounding up, and doubles the spacing: 5 peaks at 32 samples
        // become 3 at 64, 2 at 128 and 1 at 256, four levels in all.
        while (levels.back().peaks.size() > 1)
        {
            // This reference points into the last element of levels, and the push_back that ends
            // the pass may reallocate that vector, so it must not be used after it.
            const auto& below = levels.back().peaks;
            Level next;
            next.samplesPerPeak = levels.back().samplesPerPeak * 2;
            next.peaks.reserve ((below.size() + 1) / 2);
            // With an odd count the last peak has no partner and is carried up unchanged.
            for (size_t j = 0; j < below.size(); j += 2)
                next.peaks.push_back (j + 1 < below.size() ? foldPair (below[j], below[j + 1]) : below[j]);
            levels.push_back (std::move (next));
        }
        result.channels.push_back (std::move (levels));
    }
    return result;
}

// The reference belongs to the pyramid, or to the shared empty level for an index out of range, so
// callers may loop over its peaks without checking the index first.
const WaveformPeakPyramid::Level& WaveformPeakPyramid::getLevelForChannel (size_t channel, size_t level) const noexcept
{
    if (channel >= channels.size() || level >= channels[channel].size())
        return kEmptyLevel;
    return channels[channel][level];
}

WaveformPeakPyramid::Peak WaveformPeakPyramid::getPeakForSampleRange (juce::int64 startSample, juce::int64 endSample,
                                                                      size_t channel) const
{
    if (totalSamples <= 0 || ! (sampleRate > 0.0) || channels.empty() || endSample <= startSample
        || channels[0].empty() || channel >= channels.size() || channels[channel].empty())
        return {};

    const auto& levels = channels[channel];
    // A range outside the sample is answered by its nearest end instead of being refused: with 100
    // samples in total, 150 to 200 becomes 99 to 100, and a range wholly below zero becomes 0 to
    // 1.
    const juce::int64 s = juce::jlimit ((juce::int64) 0, totalSamples - 1, startSample);
    juce::int64 e = juce::jmin (totalSamples, endSample);
    if (s >= e)
        e = s + 1;
    const juce::int64 span = juce::jmax ((juce::int64) 1, e - s);

    // Picks the coarsest level whose spacing still fits in the span, by taking the whole part of
    // log2 of the ratio. With a base of 32 and the range 1000 to 2000, the ratio is 1000 / 32 =
    // 31, so level 4 is used, at 512 samples per peak. When spacing doubles from level to level,
    // such a range touches at most three peaks.
    const juce::int64 ratio = span / juce::jmax ((juce::int64) 1, levels[0].samplesPerPeak);
    size_t levelIndex = 0;
    if (ratio > 0)
    {
        size_t log2 = 0;
        for (auto r = ratio; r > 1; r >>= 1)
            ++log2;
        // Spans longer than the top level's spacing stay on the top level.
        levelIndex = juce::jmin (levels.size() - 1, log2);
    }

    const auto& level = levels[levelIndex];
    if (level.peaks.empty())
        return {};

    const juce::int64 spp = juce::jmax ((juce::int64) 1, level.samplesPerPeak);
    const auto count = (juce::int64) level.peaks.size();
    // Whole peaks are used, so the answer can cover more than was asked: 1000 to 2000 at 512
    // samples per peak reads peaks 1 to 3, which are samples 512 to 2047. The end is exclusive,
    // hence e - 1 below. Both indexes are clamped because the table may be shorter than
    // totalSamples implies.
    const juce::int64 first = juce::jlimit ((juce::int64) 0, count - 1, s / spp);
    juce::int64 last = (e - 1) / spp;
    last = last < first ? first : juce::jmin (last, count - 1);

    Peak result = level.peaks[(size_t) first];
    for (auto i = first + 1; i <= last; ++i)
        result = foldPair (result, level.peaks[(size_t) i]);
    return result;
}

//==============================================================================
bool WaveformPeakPyramid::writeFileFormat (juce::OutputStream& out) const
{
    // A false result later on can leave part of the data in the stream, so the caller has to
    // discard what was written.
    if (! isValid())
        return false;

    // Written level by level so a large pyramid never needs a second copy in memory.
    std::vector<std::uint8_t> chunk;
    chunk.reserve (blobInitialCapacity);
    writeHeader (chunk, fileVersion, *this);

    for (const auto& levels : channels)
    {
        putU32 (chunk, (std::uint32_t) levels.size());
        for (const auto& level : levels)
        {
            putI64 (chunk, level.samplesPerPeak);
            putU32 (chunk, (std::uint32_t) level.peaks.size());
            // The chunk holds whatever precedes the table: for the very first level that is the
            // file header, the level count and the level's own head. It must go out before the
            // table, which is written straight from the pyramid's memory.
            if (! out.write (chunk.data(), chunk.size()))
                return false;
            chunk.clear();
            if constexpr (juce::ByteOrder::isBigEndian())
            {
                putPeaks (chunk, level.peaks);
            }
            else if (! level.peaks.empty()
                     && ! out.write (level.peaks.data(), level.peaks.size() * sizeof (Peak)))
            {
                return false;
            }
        }
    }
    // Writes what no later level flushed: the last table on a big-endian host, or the zero level
    // count of a final channel that has no levels.
    return chunk.empty() || out.write (chunk.data(), chunk.size());
}

std::shared_ptr<WaveformPeakPyramid> WaveformPeakPyramid::readFileFormat (juce::InputStream& in)
{
    std::uint8_t header[headerBytes];
    if (! streamTake (in, header, headerBytes))
        return {};

    ByteCursor head (header, headerBytes);
    auto result = std::make_shared<WaveformPeakPyramid>();
    std::uint32_t channelCount = 0;
    if (! readHeader (head, fileVersion, result->totalSamples, result->sampleRate, channelCount))
        return {};
    // The count comes from the file, so it is limited before it sizes the vector; the level count
    // below is treated the same way.
    if (channelCount < 1 || channelCount > maxChannels)
        return {};

    result->channels.resize (channelCount);
    for (auto& levels : result->channels)
    {
        std::uint32_t levelCount = 0;
        if (! streamU32 (in, levelCount) || levelCount < 1 || levelCount > maxLevels)
            return {};

        levels.resize (levelCount);
        for (auto& level : levels)
        {
            std::uint32_t peakCount = 0;
            // The calls follow the stored order: spacing, peak count, table. A spacing of zero or
            // less is refused because range lookups divide by it.
            if (! streamI64 (in, level.samplesPerPeak) || level.samplesPerPeak <= 0 || ! streamU32 (in, peakCount)
                || ! readPeakTable (in, peakCount, level.peaks))
                return {};
        }
    }

    if (! result->isValid())
        return {};
    // A level index has to exist in every channel or in none, so channels of different depth are
    // refused.
    for (const auto& levels : result->channels)
        if (levels.size() != result->channels[0].size())
            return {};
    return result;
}

bool WaveformPeakPyramid::saveToFile (const std::string& path) const
{
    if (! isValid() || path.empty())
        return false;

    const juce::File target (juce::String::fromUTF8 (path.c_str()));
    if (! juce::File::isAbsolutePath (target.getFullPathName()))
        return false;

    // The result of writeFileFormat is handed on through the lambda, so a failed stream write is
    // reported to the helper as well.
    return SafeFileOps::writeThroughTemp (target, [this] (juce::OutputStream& out) { return writeFileFormat (out); },
                                         true, true)
        .wasOk();
}

std::shared_ptr<WaveformPeakPyramid> WaveformPeakPyramid::loadFromFile (const std::string& path)
{
    if (path.empty())
        return {};
    const juce::String name = juce::String::fromUTF8 (path.c_str());
    // Tested on the string before a juce::File is made from it, because that class expects an
    // absolute path.
    if (! juce::File::isAbsolutePath (name))
        return {};

    juce::FileInputStream in { juce::File (name) };
    // A file that cannot be opened gives the same null as one with damaged content; the caller
    // cannot tell them apart.
    if (! in.openedOk())
        return {};
    return readFileFormat (in);
}

//==============================================================================
std::vector<std::uint8_t> WaveformPeakPyramid::saveToBlob() const
{
    // Only base levels are stored, as loadFromBlob folds the rest again. The upper levels together
    // hold about as many peaks as the base, so this roughly halves the size: a mono base of 1000
    // peaks takes 25 + 12 + 12000 = 12037 bytes.
    std::vector<std::uint8_t> out;
    if (! isValid())
        return out;

    out.reserve (blobInitialCapacity);
    writeHeader (out, blobVersion, *this);
    for (size_t c = 0; c < channels.size(); ++c)
    {
        // A channel without levels yields the empty level here and still writes a record with a
        // count of 0, so the number of records matches the channel count in the header.
        const auto& base = getLevelForChannel (c, 0);
        putI64 (out, base.samplesPerPeak);
        putU32 (out, (std::uint32_t) base.peaks.size());
        putPeaks (out, base.peaks);
    }
    return out;
}

std::shared_ptr<WaveformPeakPyramid> WaveformPeakPyramid::loadFromBlob (const std::uint8_t* data, size_t numBytes)
{
    if (data == nullptr || numBytes < (size_t) headerBytes)
        return {};

    ByteCursor in (data, numBytes);
    juce::int64 totalSamples = 0;
    double sampleRate = 0.0;
    std::uint32_t channelCount = 0;
    if (! readHeader (in, blobVersion, totalSamples, sampleRate, channelCount))
        return {};
    if (channelCount < 1 || channelCount > maxChannels)
        return {};

    std::vector<std::vector<Peak>> bases (channelCount);
    juce::int64 baseSamplesPerPeak = 0;
    for (std::uint32_t c = 0; c < channelCount; ++c)
    {
        // Because the 12 bytes are known to be there, the results of the two reads below need no
        // check.
        if (in.remaining() < baseRecordHeadBytes)
            return {};
        juce::int64 spp = 0;
        std::uint32_t count = 0;
        in.i64 (spp);
        in.u32 (count);
        if (! readPeakTable (in, count, bases[c]))
            return {};
        // Every channel shares channel 0's spacing.
        if (c == 0)
            baseSamplesPerPeak = spp;
    }
    if (baseSamplesPerPeak <= 0)
        return {};

    auto result = std::make_shared<WaveformPeakPyramid> (
        buildFromChannelBasePeaks (std::move (bases), totalSamples, baseSamplesPerPeak, sampleRate));
    // Null if no channel in the blob had any peaks, as the builder then leaves the channel list
    // empty.
    return result->isValid() ? result : nullptr;
}

//==============================================================================
std::shared_ptr<const WaveformPeakPyramid> buildWaveformPeakPyramidFromReader (juce::AudioFormatReader& reader,
                                                                             juce::int64 samplesPerPeak,
                                                                             std::function<bool()> shouldCancel)
{
    using Peak = WaveformPeakPyramid::Peak;

    // Reads the audio block by block and gathers base peaks per channel, carrying an unfinished
    // peak over block boundaries. Cancelling or a failed read drops everything gathered so far and
    // returns null, so a partial pyramid never reaches the caller.
    const juce::int64 length = reader.lengthInSamples;
    if (length < 1 || samplesPerPeak < 1 || ! (reader.sampleRate > 0.0) || reader.numChannels < 1)
        return {};

    // Channels beyond the second are not shown in the pyramid.
    const int lanes = reader.numChannels >= 2 ? 2 : 1;
    juce::AudioBuffer<float> work (lanes, blockFrames);
    work.clear();

    std::vector<std::vector<Peak>> base ((size_t) lanes);
    // Rounded up to make room for a short last peak: 100 samples at 32 per peak need 4 entries,
    // the last covering 4 samples.
    for (auto& list : base)
        list.reserve ((size_t) ((length + samplesPerPeak - 1) / samplesPerPeak));

    // Holds a peak that is still being filled. The sum is a double so that adding many small
    // squares loses little precision.
    struct Accumulator
    {
        float min = floatMax, max = -floatMax;
        double sum = 0.0;
        void reset() noexcept { *this = {}; }
    };
    Accumulator acc[2];
    // Frames already in the unfinished peak. One counter serves both channels because they advance
    // together.
    juce::int64 t = 0;

    for (juce::int64 block = 0, start = 0; start < length; ++block, start += blockFrames)
    {
        // Asked before the first block and then every 8 blocks, which is every 262144 frames, or
        // about 6 seconds of audio at 44.1 kHz. An empty function means the decode cannot be
        // cancelled.
        if (shouldCancel && block % cancelCheckBlocks == 0 && shouldCancel())
            return {};

        const int n = (int) juce::jmin ((juce::int64) blockFrames, length - start);
        if (! reader.read (work.getArrayOfWritePointers(), lanes, start, n))
            return {};

        // With one sample per peak, minimum and maximum are the sample itself and its RMS is the
        // absolute value, so nothing has to be accumulated.
        if (samplesPerPeak == 1)
        {
            for (int l = 0; l < lanes; ++l)
            {
                const float* x = work.getReadPointer (l);
                for (int i = 0; i < n; ++i)
                    base[(size_t) l].push_back ({ x[i], x[i], std::abs (x[i]) });
            }
            continue;
        }

        for (int w = 0; w < n;)
        {
            // Runs to the end of the current peak or of the block, whichever comes first. At 100
            // samples per peak a first block of 32768 holds 327 whole peaks and leaves 68 frames;
            // the next block then takes 32 to complete that peak.
            const int take = (int) juce::jmin (samplesPerPeak - t, (juce::int64) (n - w));

            // A peak lying wholly inside the block is computed directly and leaves the
            // accumulators untouched. At 32 samples per peak full blocks divide evenly, so only
            // the tail of the audio takes the other branch.
            if (t == 0 && take == samplesPerPeak)
            {
                for (int l = 0; l < lanes; ++l)
                {
                    const float* x = work.getReadPointer (l, w);
                    base[(size_t) l].push_back ({ VectorOps::findMinimum (x, take), VectorOps::findMaximum (x, take),
                                                  VectorOps::rms (x, take) });
                }
            }
            else
            {
                for (int l = 0; l < lanes; ++l)
                {
                    const float* x = work.getReadPointer (l, w);
                    auto& a = acc[l];
                    for (int i = 0; i < take; ++i)
                    {
                        if (x[i] < a.min)
                            a.min = x[i];
                        if (a.max < x[i])
                            a.max = x[i];
                        a.sum += (double) x[i] * (double) x[i];
                    }
                }
                // Advanced once, after both channels have taken the same frames; inside the
                // channel loop it would count them twice.
                t += take;
                if (t == samplesPerPeak)
                {
                    for (int l = 0; l < lanes; ++l)
                    {
                        base[(size_t) l].push_back ({ acc[l].min, acc[l].max,
                                                      (float) std::sqrt (acc[l].sum * (1.0 / (double) samplesPerPeak)) });
                        // Restores the extreme starting values, without which the next peak would
                        // inherit this one's minimum and maximum.
                        acc[l].reset();
                    }
                    t = 0;
                }
            }
            w += take;
        }
    }

    // The last peak's RMS divides by the frames it really holds.
    if (t > 0)
        for (int l = 0; l < lanes; ++l)
            base[(size_t) l].push_back ({ acc[l].min, acc[l].max, (float) std::sqrt (acc[l].sum / (double) t) });

    auto pyramid = std::make_shared<const WaveformPeakPyramid> (
        WaveformPeakPyramid::buildFromChannelBasePeaks (std::move (base), length, samplesPerPeak, reader.sampleRate));
    return pyramid->isValid() ? pyramid : nullptr;
}
