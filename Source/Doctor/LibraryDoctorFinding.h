#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

// One problem the library doctor found. Plain value, moved from the scanner to the panel.
struct LibraryDoctorFinding
{
    // The numbers are fixed: the panel indexes its kind list by them.
    enum Kind : uint8_t
    {
        ExactDuplicate = 0,
        NearDuplicate = 1,
        MissingFile = 2,
        CorruptUnreadable = 3,
        SilentNearSilent = 4,
        Clipped = 5,
        SuspiciousBpm = 6,
        SuspiciousKey = 7,
        SuspiciousCategory = 8,
    };
    static constexpr int kindCount = 9;

    int32_t id = 0;
    uint8_t kind = MissingFile;
    std::vector<int32_t> sampleIds;
    juce::String detail;
    int32_t keepSampleId = -1;
    bool hidden = false;

    // What the scan saw of each file of sampleIds (same order): size in bytes and
    // modification time in ms, both -1 when there was no file. A repair checks them
    // first so it never acts on a file that changed after the scan.
    std::vector<juce::int64> seenSizes;
    std::vector<juce::int64> seenModTimes;
    // The path each row named at the scan (same order; empty when unknown). A repair of a
    // missing file acts only while the row still names it and it is still missing.
    std::vector<juce::String> seenPaths;
};

// What the file system says of a path (links followed). A repair compares these with what
// the scan saw before it touches a file.
struct LibraryDoctorFileFacts
{
    bool exists = false, isDirectory = false, isRegular = false;
    juce::int64 size = 0;
    juce::int64 modTimeMs = -1;
    uint64_t device = 0, inode = 0;

    static LibraryDoctorFileFacts read (const juce::String& path);
};

// "Exact Duplicate" ... "Suspicious Category"; "Unknown" above 8.
juce::String kindDisplayName (int kind);

// Detail texts, one per kind.
namespace LibraryDoctorDetail
{
juce::String exactDuplicate (juce::int64 fileSizeBytes);
juce::String nearDuplicate (float threshold, const juce::StringArray& stems);
juce::String missingFile (const juce::String& storedPath);
juce::String corruptUnreadable();
juce::String silent (double rmsDb, double peakDb);
juce::String clipped (int clippedCount, double peakDb);
juce::String suspiciousBpm (int bpm);
juce::String suspiciousKey();
juce::String suspiciousCategory (int durationMs);
// Level in dBFS of a linear value; -120 at or below 1e-6.
double levelDb (double linear);
} // namespace LibraryDoctorDetail

// What one scan covers.
struct LibraryDoctorScanScope
{
    uint8_t kind = 1; // 0 = the browser's current scope, 1 = the full library
    std::vector<int32_t> ids;
    // Called once on the scanner thread; its result replaces ids. keepGoing turns false once
    // the scan is cancelled, so a long scope query can stop early. May be empty.
    std::function<std::vector<int32_t> (const std::function<bool()>& keepGoing)> fetcher;
};

struct LibraryDoctorScanProgress
{
    int32_t done = 0;
    int32_t total = 0;
    juce::String stage;
};
