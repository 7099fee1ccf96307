#pragma once

#include "Database/DatabaseTestSupport.h"
#include "Support/WriteWhenFree.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace velto::test
{
// An SQL blob literal (X'..') of the floats in machine byte order, as the library stores
// audio fingerprints.
inline std::string floatBlobLiteral (const std::vector<float>& values)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (values.data());
    std::string hex = "X'";
    for (size_t i = 0; i < values.size() * sizeof (float); ++i)
        hex += juce::String::toHexString ((int) bytes[i]).paddedLeft ('0', 2).toStdString();
    return hex + "'";
}

// Stores the values as the sample's fingerprint (any length; empty stores NULL), once a
// window's own writes leave the file free.
inline bool storeFingerprint (RawDatabase& db, int sampleId, const std::vector<float>& values)
{
    const auto blob = values.empty() ? std::string ("NULL") : floatBlobLiteral (values);
    return writeWhenFree (db, "UPDATE SAMPLES SET MFCC_BLOB=" + blob + " WHERE ID=" + std::to_string (sampleId) + ";");
}

// A 13-value fingerprint pointing mostly along axis `axis`, tilted by `tilt` along the next.
inline std::vector<float> fingerprint (int axis, float tilt = 0.0f)
{
    std::vector<float> v (13, 0.0f);
    v[(size_t) (axis % 13)] = 1.0f;
    v[(size_t) ((axis + 1) % 13)] = tilt;
    return v;
}
} // namespace velto::test
