/*
 * Pins the starting values of an analysis record and the two byte formats it offers. A hundred
 * peak levels pack two to a byte as 4-bit values, and three spectral features take four bytes
 * apiece. Both formats are encoded and then decoded again, so a change to one direction has to be
 * matched in the other.
 */
#include "Analysis/ProcessedAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (AnalysisProcessedAudio, StartsAsTheEmptyRecord)
{
    ProcessedAudio p;
    EXPECT_EQ (p.bpmInt, 0);
    EXPECT_EQ (p.keyInt, -1);
    EXPECT_EQ (p.category, -1);
    EXPECT_EQ (p.keyDetected, -1);
    EXPECT_FALSE (p.failed);
    for (auto b : p.peaks)
        EXPECT_EQ (b, 0);
}

TEST (AnalysisProcessedAudio, PeakLevelsQuantiseAgainstTheirMaximumEvenLevelHigh)
{
    std::array<float, 100> levels {};
    levels[0] = 0.5f;    // the maximum -> 15
    levels[1] = 0.25f;   // half -> 7 (7.5 truncated)
    levels[2] = 0.0f;
    levels[3] = 0.04f;   // 1.2 -> 1
    levels[98] = std::numeric_limits<float>::quiet_NaN(); // never poisons the blob
    levels[99] = 0.5f;
    // A level becomes level / maximum * 15 with the fraction dropped; the even index fills the
    // high half of its byte and the odd index the low half.
    const auto packed = ProcessedAudio::packPeakLevels (levels);
    EXPECT_EQ (packed[0], (15 << 4) | 7);
    EXPECT_EQ (packed[1], (0 << 4) | 1);
    // Levels 98 and 99 share byte 49: the NaN turns into 0 and does not disturb the maximum of
    // 0.5.
    EXPECT_EQ (packed[49], (0 << 4) | 15);

    const auto unpacked = ProcessedAudio::unpackPeakLevels (packed.data(), packed.size());
    EXPECT_EQ (unpacked[0], 15);
    EXPECT_EQ (unpacked[1], 7);
    EXPECT_EQ (unpacked[3], 1);
    EXPECT_EQ (unpacked[99], 15);
}

TEST (AnalysisProcessedAudio, SilentOrTinyLevelsUseTheFloorAsMaximum)
{
    std::array<float, 100> levels {};
    EXPECT_EQ (ProcessedAudio::packPeakLevels (levels), (std::array<uint8_t, 50> {}));

    // Without the floor this lone level would be its own maximum and pack as 15.
    levels[0] = 0.00005f; // half of the 0.0001 floor -> 7
    EXPECT_EQ (ProcessedAudio::packPeakLevels (levels)[0], 7 << 4);
}

TEST (AnalysisProcessedAudio, FeaturesBlobIsTwelveLittleEndianBytes)
{
    const SpectralFeatures f { 1234.5f, 0.25f, 0.75f };
    const auto blob = ProcessedAudio::encodeFeatures (f);
    ASSERT_EQ (blob.getSize(), 12u);
    // 0.25f is 0x3E800000: little-endian bytes 00 00 80 3E at offset 4.
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    EXPECT_EQ (bytes[4], 0x00);
    EXPECT_EQ (bytes[6], 0x80);
    EXPECT_EQ (bytes[7], 0x3E);

    const auto back = ProcessedAudio::decodeFeatures (blob.getData(), blob.getSize());
    EXPECT_EQ (back.centroid, f.centroid);
    EXPECT_EQ (back.noisiness, f.noisiness);
    EXPECT_EQ (back.pitchConfidence, f.pitchConfidence);

    // A short blob keeps what it holds; nothing reads past its end.
    const auto partial = ProcessedAudio::decodeFeatures (blob.getData(), 8);
    // Eight bytes hold the first two features; the third keeps its default of 0.
    EXPECT_EQ (partial.noisiness, 0.25f);
    EXPECT_EQ (partial.pitchConfidence, 0.0f);
    EXPECT_EQ (ProcessedAudio::decodeFeatures (nullptr, 12).centroid, 0.0f);
}
