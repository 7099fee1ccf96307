/*
 * Derives a record's display texts from its other fields in one pass: tempo, length and key first,
 * then the names, then a lower-cased descriptor line. The pass also rewrites fileName itself, and
 * the texts stay as they were when a field changes until it runs again.
 */
#include "SampleRecord.h"

#include "Analysis/SoundClassifier.h"

namespace
{
const char* const kKeyNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };


juce::String withoutLeadingDots (const juce::String& text)
{
    // A name made only of dots comes back empty.
    int start = 0;
    while (start < text.length() && text[start] == '.')
        ++start;
    return start == 0 ? text : text.substring (start);
}

// Lower-cased, trimmed, non-empty tokens split at any of the separators.
juce::StringArray tokens (const juce::String& text, const char* separators, bool dropLoopWords)
{
    juce::StringArray raw;
    // With no quote characters given, quoted phrases are split like other text.
    raw.addTokens (text, separators, "");

    juce::StringArray result;
    for (const auto& token : raw)
    {
        const auto cleaned = token.trim().toLowerCase();
        if (cleaned.isEmpty())
            continue;
        if (dropLoopWords && (cleaned == "loop" || cleaned == "loops"))
            continue;
        result.add (cleaned);
    }
    return result;
}
} // namespace

void SampleRecord::refreshDisplayStrings()
{
    bpmText = effectiveBpm() > 0 ? juce::String (effectiveBpm()) : juce::String ("-");

    // Part seconds are dropped and minutes never roll into hours: 61999 ms gives "1:01", 3600000
    // ms gives "60:00".
    if (durationMs > 0)
        durationText = juce::String (durationMs / 60000) + ":" + juce::String ((durationMs / 1000) % 60).paddedLeft ('0', 2);
    else
        durationText = "-";

    const int shownKey = effectiveKey();
    keyText = (shownKey >= 0 && shownKey <= 11) ? juce::String (kKeyNames[shownKey]) : juce::String ("-");

    fileName = withoutLeadingDots (fileName);

    const int dot = fileName.lastIndexOfChar ('.');
    stem = withoutLeadingDots (dot < 0 ? fileName : fileName.substring (0, dot));

    // The prefix goes into the display copies only, so repeated refreshes do not stack it.
    displayName = isMissing ? "[MISSING] " + fileName : fileName;
    displayStem = isMissing ? "[MISSING] " + stem : stem;

    juce::String line;
    if (category > 0)
        line << (category <= 18 ? SoundClassifier::categoryDisplayName (category) : juce::String ("Unknown")).toLowerCase() << "  ";
    line << (isLoop ? "loop" : "one-shot");

    // A one-shot loses the loop words, so "Loop, Dark" adds just "dark"; a loop keeps its text and
    // separators.
    const auto proposed = (isLoop || autoTags.isEmpty()) ? autoTags.toLowerCase()
                                                         : tokens (autoTags, " ,;", true).joinIntoString (" ");
    if (proposed.isNotEmpty())
        line << " " << proposed;

    if (tags.isNotEmpty())
    {
        const auto tagWords = tokens (tags, " ,|;", ! isLoop);
        if (! tagWords.isEmpty())
            line << " " << tagWords.joinIntoString ("  ");
    }

    descriptorLine = line;
}
