/*
 * Reads the file facts that the scan relies on and builds the texts shown for each kind of
 * finding. The functions keep no changing state, so they can be called in any order. Levels are
 * expected in dBFS by the text builders, so linear values go through levelDb first.
 */
#include "LibraryDoctorFinding.h"

#include <cmath>
#include <sys/stat.h>

LibraryDoctorFileFacts LibraryDoctorFileFacts::read (const juce::String& path)
{
    LibraryDoctorFileFacts facts;
    struct stat st {};
    // On failure the defaults go back: exists is false, size 0 and modification time -1.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &st) != 0)
        return facts;
    facts.exists = true;
    facts.isDirectory = S_ISDIR (st.st_mode);
    facts.isRegular = S_ISREG (st.st_mode);
    // A directory or pipe exists but reports size 0.
    facts.size = facts.isRegular ? (juce::int64) st.st_size : 0;
    // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
    facts.modTimeMs = (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    facts.device = (uint64_t) st.st_dev;
    facts.inode = (uint64_t) st.st_ino;
    return facts;
}

juce::String kindDisplayName (int kind)
{
    static const char* const names[] = { "Exact Duplicate", "Near Duplicate", "Missing File",
                                         "Corrupt / Unreadable", "Silent / Near-Silent", "Clipped",
                                         "Suspicious BPM", "Suspicious Key", "Suspicious Category" };
    // The range is checked before the table is indexed; a new kind needs a name here and a higher
    // kindCount.
    return kind >= 0 && kind < LibraryDoctorFinding::kindCount ? juce::String (names[kind]) : juce::String ("Unknown");
}

namespace LibraryDoctorDetail
{
namespace
{
juce::String oneDecimal (double value) { return juce::String (value, 1); }
} // namespace

// The floor keeps log10 away from zero. A value of 1.0 gives 0 dB and 0.5 about -6.
double levelDb (double linear) { return linear > 1.0e-6 ? 20.0 * std::log10 (linear) : -120.0; }

juce::String exactDuplicate (juce::int64 fileSizeBytes)
{
    // Integer division: 1535 bytes show as 1 KiB, under 1024 as 0.
    return "Identical SHA-256, " + juce::String (fileSizeBytes / 1024) + " KiB";
}

juce::String nearDuplicate (float threshold, const juce::StringArray& stems)
{
    return juce::String::fromUTF8 ("MFCC cosine \xe2\x89\xa5 ") + juce::String (threshold, 2) + ". Stems: "
           + stems.joinIntoString (", ");
}

juce::String missingFile (const juce::String& storedPath) { return "Path not found: " + storedPath; }

juce::String corruptUnreadable() { return "AudioFormatReader could not open file"; }

juce::String silent (double rmsDb, double peakDb)
{
    return "RMS " + oneDecimal (rmsDb) + " dBFS (peak " + oneDecimal (peakDb) + " dBFS)";
}

juce::String clipped (int clippedCount, double peakDb)
{
    return juce::String (clippedCount) + " clipped samples (peak " + oneDecimal (peakDb) + " dBFS)";
}

juce::String suspiciousBpm (int bpm) { return "BPM " + juce::String (bpm) + " outside [30, 250]"; }

juce::String suspiciousKey() { return "Key not detected"; }

juce::String suspiciousCategory (int durationMs)
{
    return "Uncategorized loop, " + oneDecimal (durationMs * 0.001) + "s";
}
} // namespace LibraryDoctorDetail
