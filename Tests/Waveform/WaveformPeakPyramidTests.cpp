// Peak pyramids: building from audio (levels, odd lengths, channels, cancellation), the
// range query, and the peak file and database blob codecs with corrupt inputs.
#include "WaveformTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace velto::test;
using Peak = WaveformPeakPyramid::Peak;

namespace
{
// min, max and RMS of frames [start, end) computed directly.
Peak directPeak (const std::vector<float>& x, size_t start, size_t end)
{
    // Both extremes start from the first frame, so the range must hold at least one: with start
    // equal to end, this would read a frame outside it and the RMS would divide by zero.
    Peak p { x[start], x[start], 0.0f };
    double sum = 0.0;
    for (size_t i = start; i < end; ++i)
    {
        p.min = std::min (p.min, x[i]);
        p.max = std::max (p.max, x[i]);
        // The squares are summed in double so that rounding stays far below the tolerance
        // expectPeak allows, even for long ranges.
        sum += (double) x[i] * x[i];
    }
    p.rms = (float) std::sqrt (sum / (double) (end - start));
    return p;
}

// The first peak is the one under test and the second the expected one. `where` is printed on
// failure, which tells the peaks apart when this is called from a loop.
void expectPeak (const Peak& a, const Peak& b, const std::string& where)
{
    // Extremes are copied samples, never sums, so they get gtest's tight float comparison, while
    // the RMS gets an absolute tolerance.
    EXPECT_FLOAT_EQ (a.min, b.min) << where;
    EXPECT_FLOAT_EQ (a.max, b.max) << where;
    // Whole peaks sum their squares in float, boundary-crossing ones in double.
    EXPECT_NEAR (a.rms, b.rms, 1e-5f) << where;
}

// Skips the audio stage: the outer list holds one entry per channel, each a finished row of base
// peaks. Tests can thus pick exact values and pass totals or spacings that no reader would
// produce.
WaveformPeakPyramid basePyramid (std::vector<std::vector<Peak>> bases, juce::int64 total = 1000, juce::int64 spp = 32)
{
    return WaveformPeakPyramid::buildFromChannelBasePeaks (std::move (bases), total, spp, 44100.0);
}

// Little-endian field writers for hand-made inputs.
struct Bytes
{
    // Every writer appends here and returns the same object, so calls chain. Ending a chain in .b
    // copies the vector out before the temporary dies.
    std::vector<std::uint8_t> b;
    Bytes& raw (const void* p, size_t n)
    {
        auto* c = static_cast<const std::uint8_t*> (p);
        // Bytes go in as they lie in memory, so the fields come out little-endian when the host
        // is.
        b.insert (b.end(), c, c + n);
        return *this;
    }
    Bytes& u8 (std::uint8_t v) { return raw (&v, 1); }
    Bytes& u32 (std::uint32_t v) { return raw (&v, 4); }
    Bytes& i64 (juce::int64 v) { return raw (&v, 8); }
    Bytes& f64 (double v) { return raw (&v, 8); }
    // Appends n identical peaks of 12 bytes each: min, max and RMS as three floats.
    Bytes& peaks (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const float v[3] = { -0.5f, 0.5f, 0.25f };
            raw (v, 12);
        }
        return *this;
    }
    // Writes 25 bytes: magic at 0, version at 4, total frames at 5, rate at 13, channel count at
    // 21. The default total of 64 frames matches two peaks of 32, the shape most hand-made inputs
    // use.
    Bytes& header (std::uint8_t version, std::uint32_t channels, juce::int64 total = 64, double rate = 44100.0)
    {
        return raw ("VHPK", 4).u8 (version).i64 (total).f64 (rate).u32 (channels);
    }
};

std::shared_ptr<WaveformPeakPyramid> readFile (const std::vector<std::uint8_t>& bytes)
{
    // The false means the stream refers to the caller's bytes without copying them, which is
    // enough because it is gone before this function returns.
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    return WaveformPeakPyramid::readFileFormat (in);
}
} // namespace

TEST (WaveformPeakPyramid, LevelsMatchDirectComputationForOddLengths)
{
    // 32 x 5 + 7 frames: six base peaks, the last of seven frames.
    const auto x = testSignal (32 * 5 + 7, 0.07f, 0.05f);
    const auto p = pyramidOf ({ x }, 32);
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->totalSamples, 167);
    ASSERT_EQ (p->channels.size(), 1u);

    // Each level halves the one below, rounding up: 167 frames give 6 peaks of 32, then 3, 2 and
    // 1. The spacing doubles alongside, from 32 to 256, even where the last peak covers fewer
    // frames.
    const std::vector<size_t> counts { 6, 3, 2, 1 };
    ASSERT_EQ (p->channels[0].size(), counts.size());
    for (size_t k = 0; k < counts.size(); ++k)
    {
        EXPECT_EQ (p->channels[0][k].peaks.size(), counts[k]) << k;
        EXPECT_EQ (p->channels[0][k].samplesPerPeak, 32 << k) << k;
    }
    // The end is clamped to the signal, so peak 5 is compared over frames 160 to 166 and its RMS
    // is divided by 7, not 32. Padding with silence would show up here.
    for (size_t i = 0; i < 6; ++i)
        expectPeak (p->channels[0][0].peaks[i], directPeak (x, i * 32, std::min<size_t> (x.size(), (i + 1) * 32)),
                    "base " + std::to_string (i));

    // Higher levels: min and max of the pair, RMS folded pairwise; an odd last one copied.
    const auto& l0 = p->channels[0][0].peaks;
    const auto& l1 = p->channels[0][1].peaks;
    EXPECT_FLOAT_EQ (l1[0].min, std::min (l0[0].min, l0[1].min));
    EXPECT_FLOAT_EQ (l1[0].max, std::max (l0[0].max, l0[1].max));
    // Both peaks cover a full 32 frames, so the mean of their squares is the true mean square of
    // all 64.
    EXPECT_FLOAT_EQ (l1[0].rms, std::sqrt ((l0[0].rms * l0[0].rms + l0[1].rms * l0[1].rms) * 0.5f));
    const auto& l2 = p->channels[0][2].peaks;
    // Level 1 has three peaks, so its third has no partner. It must arrive unchanged: folding it
    // with an imaginary zero peak would lower the RMS and could pull min or max to 0.
    EXPECT_FLOAT_EQ (l2[1].min, l1[2].min);
    EXPECT_FLOAT_EQ (l2[1].rms, l1[2].rms);
}

TEST (WaveformPeakPyramid, PeaksSpanningBlocksAndSingleFrames)
{
    // 100 frames per peak never divides the 32768-frame blocks, so peaks cross them.
    const auto x = testSignal (70000, 0.003f);
    const auto p = pyramidOf ({ x }, 100);
    ASSERT_NE (p, nullptr);
    const auto& base = p->channels[0][0].peaks;
    ASSERT_EQ (base.size(), 700u);
    // Peak 327 covers frames 32700 to 32799 and crosses the block edge at 32768; peak 655 covers
    // 65500 to 65599 and crosses the one at 65536. Peaks 0 and 699 check the two ends.
    for (size_t i : { size_t (0), size_t (327), size_t (655), size_t (699) })
        expectPeak (base[i], directPeak (x, i * 100, (i + 1) * 100), "peak " + std::to_string (i));

    // One frame: one level with one peak whose RMS is the sample's magnitude.
    const auto one = pyramidOf ({ { -0.4f } }, 32);
    ASSERT_NE (one, nullptr);
    ASSERT_EQ (one->channels[0].size(), 1u);
    expectPeak (one->channels[0][0].peaks[0], { -0.4f, -0.4f, 0.4f }, "one frame");

    // One frame per peak: each frame is its own peak.
    const auto unit = pyramidOf ({ { 0.1f, -0.2f, 0.3f } }, 1);
    ASSERT_NE (unit, nullptr);
    expectPeak (unit->channels[0][0].peaks[1], { -0.2f, -0.2f, 0.2f }, "unit");
    // Three base peaks fold to two and then one, giving three levels.
    EXPECT_EQ (unit->channels[0].size(), 3u);
}

TEST (WaveformPeakPyramid, ChannelsAndUnusableInput)
{
    const auto mono = pyramidOf ({ testSignal (1000, 0.1f) }, 32);
    ASSERT_NE (mono, nullptr);
    EXPECT_EQ (mono->channels.size(), 1u);

    // Six channels: only the first two are read, left into lane 0.
    std::vector<std::vector<float>> six;
    // Channel c holds the constant 0.1 x (c + 1), so a peak's value names its source. Any mixing
    // of further channels into the first two would move the maxima away from 0.1 and 0.2.
    for (int c = 0; c < 6; ++c)
        six.push_back (std::vector<float> (1000, 0.1f * (float) (c + 1)));
    const auto stereo = pyramidOf (six, 32);
    ASSERT_NE (stereo, nullptr);
    ASSERT_EQ (stereo->channels.size(), 2u);
    EXPECT_FLOAT_EQ (stereo->channels[0][0].peaks[0].max, 0.1f);
    EXPECT_FLOAT_EQ (stereo->channels[1][0].peaks[0].max, 0.2f);

    // No frames, a spacing of zero and a sample rate of zero each give null from the reader route.
    // The base-peak route below returns by value, so it reports the same kind of refusal through
    // isValid().
    EXPECT_EQ (pyramidOf ({ std::vector<float>() }, 32), nullptr);
    EXPECT_EQ (pyramidOf ({ testSignal (100, 0.1f) }, 0), nullptr);
    EXPECT_EQ (pyramidOf ({ testSignal (100, 0.1f) }, 32, 0.0), nullptr);

    EXPECT_FALSE (basePyramid ({}).isValid());
    EXPECT_FALSE (basePyramid ({ { { 0, 1, 1 } } }, 0).isValid());
    EXPECT_FALSE (basePyramid ({ { { 0, 1, 1 } } }, 100, 0).isValid());
    // An empty base list is left out and later channels move up.
    const auto skipped = basePyramid ({ {}, { { -1, 1, 1 } } });
    ASSERT_EQ (skipped.channels.size(), 1u);
    EXPECT_FLOAT_EQ (skipped.channels[0][0].peaks[0].min, -1.0f);
}

TEST (WaveformPeakPyramid, CancellationIsAskedEveryEighthBlock)
{
    // Ten blocks of 32768 frames: enough to reach the second question at block 8, with blocks left
    // over that a cancelled build must not finish.
    BufferReader reader ({ std::vector<float> (32768 * 10, 0.25f) }, 44100.0);
    std::vector<int> askedAtRead;
    const auto cancelled = buildWaveformPeakPyramidFromReader (reader, 32, [&]
    {
        // The reader's counter says how many blocks had been read when the question came. The
        // expected 0 and 8 show that the first question precedes any reading, so a job cancelled
        // early costs no decoding.
        askedAtRead.push_back (reader.reads.load());
        return askedAtRead.size() == 2; // the second question comes before block 8
    });
    EXPECT_EQ (cancelled, nullptr);
    EXPECT_EQ (askedAtRead, (std::vector<int> { 0, 8 }));

    BufferReader again ({ std::vector<float> (32768 * 10, 0.25f) }, 44100.0);
    int asked = 0;
    EXPECT_NE (buildWaveformPeakPyramidFromReader (again, 32, [&] { ++asked; return false; }), nullptr);
    // Blocks 0 to 9 include two multiples of eight, 0 and 8, so an uncancelled build asks twice.
    EXPECT_EQ (asked, 2);
}

TEST (WaveformPeakPyramid, RangeQueryPicksTheCoarsestFittingLevel)
{
    // Base peaks whose RMS tells the levels apart: level k's peaks fold 2^k base peaks.
    std::vector<Peak> base;
    // Base peak i reaches 0.01 x i either way, so a query's maximum reveals the last base peak it
    // took in.
    for (int i = 0; i < 16; ++i)
        base.push_back ({ -0.01f * (float) i, 0.01f * (float) i, i % 2 == 0 ? 0.6f : 0.8f });
    const auto p = basePyramid ({ base, base }, 16 * 32, 32);
    // Sixteen base peaks fold to 8, 4, 2 and 1, hence five levels.
    ASSERT_EQ (p.channels[0].size(), 5u);
    // The pair 0.6 and 0.8 has a mean square of (0.36 + 0.64) / 2 = 0.5. Averaging the RMS values
    // themselves would give 0.7 instead of about 0.707.
    EXPECT_NEAR (p.channels[0][1].peaks[0].rms, std::sqrt (0.5f), 1e-6f);

    // Exactly four base peaks long: level 2, one peak.
    const auto four = p.getPeakForSampleRange (0, 128, 0);
    EXPECT_FLOAT_EQ (four.rms, p.channels[0][2].peaks[0].rms);
    // Base peak 3 is the last inside frames 0 to 127. One level coarser, the peak would fold eight
    // base peaks and reach 0.07.
    EXPECT_FLOAT_EQ (four.max, 0.03f);
    EXPECT_FLOAT_EQ (four.min, -0.03f);

    // A partial range folds the peaks it touches on the chosen level.
    const auto mid = p.getPeakForSampleRange (40, 100, 1);
    EXPECT_FLOAT_EQ (mid.max, 0.03f);

    // An empty range, a channel beyond the two present, a reversed range and a pyramid without
    // data must each give the all-zero peak.
    const Peak zero {};
    for (const auto& q : { p.getPeakForSampleRange (10, 10, 0), p.getPeakForSampleRange (0, 100, 2),
                           p.getPeakForSampleRange (20, 10, 0), WaveformPeakPyramid().getPeakForSampleRange (0, 10, 0) })
    {
        EXPECT_EQ (q.min, zero.min);
        EXPECT_EQ (q.max, zero.max);
        EXPECT_EQ (q.rms, zero.rms);
    }

    // A start past the end is clamped to the last frame.
    const auto past = p.getPeakForSampleRange (100000, 100010, 0);
    // The pyramid has 512 frames, so the query lands on frame 511, inside base peak 15.
    EXPECT_FLOAT_EQ (past.max, 0.15f);

    // Addresses are compared because the lookup returns a reference: a miss must yield the one
    // shared empty level, not merely a level that happens to be empty. Channel 5 and level 9 lie
    // beyond the two channels and five levels here.
    EXPECT_EQ (&p.getLevelForChannel (5, 0), &WaveformPeakPyramid::kEmptyLevel);
    EXPECT_EQ (&p.getLevelForChannel (0, 9), &WaveformPeakPyramid::kEmptyLevel);
}

TEST (WaveformPeakPyramid, FileAndBlobRoundTrips)
{
    const auto p = pyramidOf ({ testSignal (5000, 0.02f), testSignal (5000, 0.05f, 0.1f) }, 32, 48000.0);
    ASSERT_NE (p, nullptr);

    const auto folder = makeTempFolder ("peaks");
    const auto path = folder.getChildFile ("7.vhpk").getFullPathName().toStdString();
    ASSERT_TRUE (p->saveToFile (path));
    const auto loaded = WaveformPeakPyramid::loadFromFile (path);
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (loaded->totalSamples, 5000);
    EXPECT_EQ (loaded->sampleRate, 48000.0);
    ASSERT_EQ (loaded->channels.size(), 2u);
    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ (loaded->channels[c].size(), p->channels[c].size());
        for (size_t k = 0; k < p->channels[c].size(); ++k)
        {
            EXPECT_EQ (loaded->channels[c][k].samplesPerPeak, p->channels[c][k].samplesPerPeak);
            // Peaks are stored as raw floats, so they must return bit for bit, with no tolerance.
            EXPECT_EQ (0, std::memcmp (loaded->channels[c][k].peaks.data(), p->channels[c][k].peaks.data(),
                                       p->channels[c][k].peaks.size() * sizeof (Peak)));
        }
    }
    // Only the peak file is left in the folder: no temporary sibling.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);

    // The header's layout, byte for byte.
    juce::MemoryBlock raw;
    ASSERT_TRUE (juce::File (path).loadFileAsData (raw));
    const auto* b = static_cast<const std::uint8_t*> (raw.getData());
    EXPECT_EQ (0, std::memcmp (b, "VHPK", 4));
    EXPECT_EQ (b[4], 2);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (b + 5), 5000);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 21), 2u);

    const auto blob = p->saveToBlob();
    // Files carry version 2 and blobs version 3 behind the same magic. Each reader refuses the
    // other's number, because the layouts after the header differ.
    EXPECT_EQ (blob[4], 3);
    // Base levels only: header, then per channel 12 bytes and the peaks.
    const auto basePeaks = p->channels[0][0].peaks.size();
    // 5000 frames at 32 per peak round up to 157 base peaks, so the blob has 25 + 2 x (12 + 1884)
    // = 3817 bytes.
    EXPECT_EQ (blob.size(), 25 + 2 * (12 + basePeaks * 12));
    const auto fromBlob = WaveformPeakPyramid::loadFromBlob (blob.data(), blob.size());
    ASSERT_NE (fromBlob, nullptr);
    ASSERT_EQ (fromBlob->channels.size(), 2u);
    // The blob holds no higher levels, so equal level counts show that loading rebuilt them from
    // the base.
    EXPECT_EQ (fromBlob->channels[1].size(), p->channels[1].size());
    const auto a = fromBlob->getPeakForSampleRange (0, 5000, 1), e = p->getPeakForSampleRange (0, 5000, 1);
    EXPECT_FLOAT_EQ (a.min, e.min);
    EXPECT_FLOAT_EQ (a.max, e.max);
    EXPECT_FLOAT_EQ (a.rms, e.rms);

    // Trailing bytes are ignored by both readers.
    auto longer = blob;
    longer.insert (longer.end(), { 1, 2, 3, 4, 5 });
    EXPECT_NE (WaveformPeakPyramid::loadFromBlob (longer.data(), longer.size()), nullptr);
    juce::MemoryOutputStream fileBytes;
    ASSERT_TRUE (p->writeFileFormat (fileBytes));
    fileBytes.write ("garbage", 7);
    std::vector<std::uint8_t> withTail ((const std::uint8_t*) fileBytes.getData(),
                                        (const std::uint8_t*) fileBytes.getData() + fileBytes.getDataSize());
    EXPECT_NE (readFile (withTail), nullptr);

    // Channel 1's own spacing is read over: channel 0's holds for both.
    auto mixed = Bytes().header (3, 2, 64).i64 (32).u32 (2).peaks (2).i64 (999).u32 (2).peaks (2).b;
    const auto m = WaveformPeakPyramid::loadFromBlob (mixed.data(), mixed.size());
    ASSERT_NE (m, nullptr);
    EXPECT_EQ (m->channels[1][0].samplesPerPeak, 32);
}

TEST (WaveformPeakPyramid, SaveFailuresLeaveNothingBehind)
{
    const auto p = pyramidOf ({ testSignal (500, 0.1f) }, 32);
    const auto folder = makeTempFolder ("peaks");
    // Three ways to fail: a parent folder that does not exist, a pyramid without data and an empty
    // path. Counting directories as well as files below shows that the missing folder was not
    // created either.
    EXPECT_FALSE (p->saveToFile (folder.getChildFile ("missing/1.vhpk").getFullPathName().toStdString()));
    EXPECT_FALSE (WaveformPeakPyramid().saveToFile (folder.getChildFile ("2.vhpk").getFullPathName().toStdString()));
    EXPECT_FALSE (p->saveToFile (""));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);

    // Replacing an older file leaves the new complete one.
    const auto path = folder.getChildFile ("3.vhpk").getFullPathName().toStdString();
    ASSERT_TRUE (pyramidOf ({ testSignal (100, 0.1f) }, 32)->saveToFile (path));
    ASSERT_TRUE (p->saveToFile (path));
    // The older file held 100 frames, so a total of 500 proves the replacement took place.
    EXPECT_EQ (WaveformPeakPyramid::loadFromFile (path)->totalSamples, 500);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
    EXPECT_EQ (WaveformPeakPyramid::loadFromFile (folder.getChildFile ("none.vhpk").getFullPathName().toStdString()), nullptr);
}

TEST (WaveformPeakPyramid, CorruptOrTruncatedInputsAreRejected)
{
    // Each case is rejected; none may size anything beyond the bytes present.
    const auto good = [] { return Bytes().header (2, 1).u32 (1).i64 (32).u32 (2).peaks (2); };
    // The undamaged input must load first; otherwise the rejections below could come from a
    // mistake in the hand-made layout.
    ASSERT_NE (readFile (good().b), nullptr);

    struct Case { const char* name; std::vector<std::uint8_t> bytes; };
    // Most cases change one thing in the good input. "count past end" claims 40000000 peaks, 480
    // million bytes, with 24 present, so a reader must compare the count with what remains before
    // allocating. In "level counts differ" every promised byte is there, so the mismatch between
    // one level and two is the reason for refusal.
    const std::vector<Case> fileCases {
        { "empty", {} },
        { "short header", [&] { auto b = good().b; b.resize (20); return b; }() },
        { "magic", [&] { auto b = good().b; b[0] = 'X'; return b; }() },
        { "version", Bytes().header (3, 1).u32 (1).i64 (32).u32 (2).peaks (2).b },
        { "0 channels", Bytes().header (2, 0).b },
        { "33 channels", Bytes().header (2, 33).u32 (1).i64 (32).u32 (0).b },
        { "0 levels", Bytes().header (2, 1).u32 (0).b },
        { "65 levels", Bytes().header (2, 1).u32 (65).i64 (32).u32 (0).b },
        { "negative spp", Bytes().header (2, 1).u32 (1).i64 (-32).u32 (2).peaks (2).b },
        { "zero spp", Bytes().header (2, 1).u32 (1).i64 (0).u32 (2).peaks (2).b },
        { "count 50000001", Bytes().header (2, 1).u32 (1).i64 (32).u32 (50000001).peaks (2).b },
        { "count past end", Bytes().header (2, 1).u32 (1).i64 (32).u32 (40000000).peaks (2).b },
        { "truncated table", [&] { auto b = good().b; b.resize (b.size() - 5); return b; }() },
        { "missing level", Bytes().header (2, 1).u32 (2).i64 (32).u32 (2).peaks (2).b },
        { "level counts differ", Bytes().header (2, 2).u32 (1).i64 (32).u32 (1).peaks (1).u32 (2).i64 (32).u32 (1).peaks (1).i64 (64).u32 (1).peaks (1).b },
        { "total 0", Bytes().header (2, 1, 0).u32 (1).i64 (32).u32 (2).peaks (2).b },
        { "rate 0", Bytes().header (2, 1, 64, 0.0).u32 (1).i64 (32).u32 (2).peaks (2).b },
    };
    for (const auto& c : fileCases)
        EXPECT_EQ (readFile (c.bytes), nullptr) << "file: " << c.name;

    // Blobs have no level count: the spacing follows the header directly, as they hold one level
    // per channel.
    const auto goodBlob = [] { return Bytes().header (3, 1).i64 (32).u32 (2).peaks (2); };
    ASSERT_NE (WaveformPeakPyramid::loadFromBlob (goodBlob().b.data(), goodBlob().b.size()), nullptr);
    // "24 bytes" is one short of a header, and "peaks past end" claims three peaks where two
    // follow. "no peaks" is refused here, unlike in a file, where an empty level loads.
    const std::vector<Case> blobCases {
        { "24 bytes", [&] { auto b = goodBlob().b; b.resize (24); return b; }() },
        { "version 2", Bytes().header (2, 1).i64 (32).u32 (2).peaks (2).b },
        { "magic", [&] { auto b = goodBlob().b; b[3] = 'Q'; return b; }() },
        { "0 channels", Bytes().header (3, 0).b },
        { "33 channels", Bytes().header (3, 33).i64 (32).u32 (0).b },
        { "head cut", Bytes().header (3, 1).i64 (32).b },
        { "count 50000001", Bytes().header (3, 1).i64 (32).u32 (50000001).peaks (2).b },
        { "peaks past end", Bytes().header (3, 1).i64 (32).u32 (3).peaks (2).b },
        { "second channel missing", Bytes().header (3, 2).i64 (32).u32 (2).peaks (2).b },
        { "spp 0", Bytes().header (3, 1).i64 (0).u32 (2).peaks (2).b },
        { "no peaks", Bytes().header (3, 1).i64 (32).u32 (0).b },
        { "total 0", Bytes().header (3, 1, 0).i64 (32).u32 (2).peaks (2).b },
    };
    for (const auto& c : blobCases)
        EXPECT_EQ (WaveformPeakPyramid::loadFromBlob (c.bytes.data(), c.bytes.size()), nullptr) << "blob: " << c.name;
    // The size alone looks large enough for a header, so the pointer has to be checked before any
    // byte is read.
    EXPECT_EQ (WaveformPeakPyramid::loadFromBlob (nullptr, 100), nullptr);

    // A zero peak count in a file level is accepted (the level is simply empty).
    EXPECT_NE (readFile (Bytes().header (2, 1).u32 (1).i64 (32).u32 (0).b), nullptr);
}
