/*
 * Reads words, tempo and key out of file names and folders by plain text matching. wordPath cuts
 * away the folders above the library, makeNameHintText puts the name in front of the folders, and
 * classifyNameHints searches that text for words. parseNameBpm and parseNameKey work on the bare
 * name: the first tries three patterns in turn, the second compares whole tokens. Nothing is kept
 * between calls; the functions share only constant tables.
 */
#include "FileNameHints.h"

#include <string>

namespace
{
// Matched as substrings, so "hat" is also found in "what", while "_fx_" needs both underscores.
constexpr const char* percussiveWords[] = {
    "kick",  "snare", "hat",   "hihat",   "open_hat", "closed_hat", "tom",     "cymbal",
    "crash", "ride",  "perc",  "shaker",  "tambourine", "cowbell",  "clap",    "snap",
    "drum",  "kit_",  "/kit/", "hit",     "impact",   "riser",      "sweep",   "/fx/",
    "_fx_",  "_fx.",  "drone", "noise",   "atmos",    "texture",    "foley",   "whoosh",
};

constexpr const char* oneShotWords[] = {
    "oneshot",  "one_shot", "_shot.",  "_shot_",      "one-shot",   "single_note", "single-note",
    "_single_", "stab",     "/stabs/", "/one_shots/", "/oneshots/", "/shots/",
};

// Words that keep a percussive name from implying a one-shot.
constexpr const char* loopWords[] = { "loop", "bpm" };

// A template, so that each array keeps its own length for the range loop. The match is
// case-sensitive: the text must already be lower-cased.
template <typename Words>
bool containsAny (const juce::String& text, const Words& words)
{
    for (const char* word : words)
        if (text.contains (word))
            return true;
    return false;
}

// Note names with their pitch classes; flats through flatKeyInts.
constexpr const char* sharpKeyNames[] = { "c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b" };
constexpr const char* flatKeyNames[] = { "db", "eb", "gb", "ab", "bb" };
// Parallel to flatKeyNames: "eb" at index 1 gives 3, the same as "d#". Change both arrays
// together.
constexpr int flatKeyInts[] = { 1, 3, 6, 8, 10 };

// Only ASCII 0..9 count as digits.
bool isDigit (char32_t c)
{
    return c >= U'0' && c <= U'9';
}

bool isSeparator (char32_t c)
{
    return c == U' ' || c == U'-' || c == U'_';
}

// Code points give the parsers direct indexing, with a non-ASCII letter taking one element.
std::u32string toCodePoints (const juce::String& s)
{
    std::u32string out;
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
        out.push_back ((char32_t) p.getAndAdvance());
    return out;
}

// Expects only digits in [begin, end). Callers check the run with isShortRun first, so the value
// stays below 1000 and can't overflow.
int digitValue (const std::u32string& s, size_t begin, size_t end)
{
    int value = 0;
    for (size_t i = begin; i < end; ++i)
        value = value * 10 + (int) (s[i] - U'0');
    return value;
}

// Returns begin itself when no digit stands there; begin may equal the size.
size_t digitRunEnd (const std::u32string& s, size_t begin)
{
    size_t end = begin;
    while (end < s.size() && isDigit (s[end]))
        ++end;
    return end;
}

bool isShortRun (size_t length)
{
    return length == 2 || length == 3;
}

// Pass 1: a 2-3 digit run followed (after optional separators) by "bpm", 30..300.
int bpmBeforeBpmWord (const std::u32string& s)
{
    size_t i = 0;
    while (i < s.size())
    {
        if (! isDigit (s[i]))
        {
            ++i;
            continue;
        }

        const size_t runEnd = digitRunEnd (s, i);
        if (isShortRun (runEnd - i))
        {
            size_t k = runEnd;
            while (k < s.size() && isSeparator (s[k]))
                ++k;
            // k never passes the size, so the unsigned subtraction can't wrap.
            if (s.size() - k >= 3 && s.compare (k, 3, U"bpm") == 0)
            {
                const int value = digitValue (s, i, runEnd);
                if (value >= 30 && value <= 300)
                    return value;
            }
        }
        // Skips the whole run, so "1128bpm" is not read as 128.
        i = runEnd;
    }
    return 0;
}

// Pass 2: a 2-3 digit number at the start followed by a separator, 60..200.
int bpmAtStart (const std::u32string& s)
{
    const size_t runEnd = digitRunEnd (s, 0);
    if (runEnd == s.size())
        return 0; // all digits (or empty)

    // runEnd is a valid index after the return above. "90_pad" gives 90; "90pad" lacks the
    // separator and "808_kick" is out of range.
    if (isShortRun (runEnd) && isSeparator (s[runEnd]))
    {
        const int value = digitValue (s, 0, runEnd);
        if (value >= 60 && value <= 200)
            return value;
    }
    return 0;
}

// Pass 3: a 2-3 digit number between separators, 60..200; a run reaching the end stops.
int bpmBetweenSeparators (const std::u32string& s)
{
    size_t i = 0;
    while (i < s.size())
    {
        if (! isSeparator (s[i]))
        {
            ++i;
            continue;
        }

        const size_t runStart = i + 1;
        const size_t runEnd = digitRunEnd (s, runStart);
        // Also taken when the separator is the last character, and it keeps s[runEnd] below within
        // bounds.
        if (runEnd == s.size())
            return 0;

        if (isShortRun (runEnd - runStart) && isSeparator (s[runEnd]))
        {
            const int value = digitValue (s, runStart, runEnd);
            if (value >= 60 && value <= 200)
                return value;
        }
        // The closing separator may open the next number: in "pad_12_95_x" 12 is out of range,
        // then 95 is returned. Without digits runEnd is i + 1, so the loop still advances.
        i = runEnd;
    }
    return 0;
}
} // namespace

juce::String wordPath (const juce::String& fullPath, const juce::StringArray& libraryFolders)
{
    const juce::String* outermost = nullptr;
    for (const auto& folder : libraryFolders)
    {
        if (folder.isEmpty())
            continue;
        // The separator test keeps "/data/Samples2/a.wav" from counting as inside "/data/Samples".
        const bool holds = fullPath == folder
                           || (fullPath.startsWith (folder)
                               && (folder.endsWithChar ('/') || fullPath[folder.length()] == '/'));
        // Every folder that holds the path is a prefix of it, so the shortest is the outermost.
        if (holds && (outermost == nullptr || folder.length() < outermost->length()))
            outermost = &folder;
    }
    if (outermost == nullptr)
        return fullPath;

    // A root equal to the path is a file added alone: its folder is the one named.
    const auto top = (*outermost == fullPath ? fullPath.upToLastOccurrenceOf ("/", false, false) : *outermost)
                         .trimCharactersAtEnd ("/");
    const int cut = top.lastIndexOfChar ('/');
    // For the folder "/data/Samples" cut is 5 and the result starts at "/Samples". With "/Samples"
    // cut is 0, and with "/" it is -1: the path stays whole.
    return cut > 0 ? fullPath.substring (cut) : fullPath;
}

juce::String makeNameHintText (const juce::String& wordPath)
{
    return wordPath.fromLastOccurrenceOf ("/", false, false).toLowerCase() + " "
           + wordPath.upToLastOccurrenceOf ("/", false, false).toLowerCase();
}

juce::String makeNameHintText (const juce::File& file)
{
    // No library folders are known here, so every folder of the full path counts as words.
    return makeNameHintText (file.getFullPathName());
}

NameHints classifyNameHints (const juce::String& text)
{
    // Callers pass lower-cased text; folding again costs little and keeps "BPM" working.
    const auto hintText = text.toLowerCase();
    NameHints hints;
    hints.percussiveByName = containsAny (hintText, percussiveWords);
    hints.oneShotByName = containsAny (hintText, oneShotWords);

    // "kick_01.wav" gets both flags, "drum_loop.wav" only the percussive one. A one-shot word
    // found above still counts beside "loop".
    if (hints.percussiveByName && ! containsAny (hintText, loopWords))
        hints.oneShotByName = true;

    return hints;
}

int parseNameBpm (const juce::String& nameText)
{
    const auto s = toCodePoints (nameText.toLowerCase());

    // The number marked "bpm" wins wherever it stands: "95_pad_120bpm" gives 120, not 95.
    if (const int value = bpmBeforeBpmWord (s); value > 0)
        return value;
    if (const int value = bpmAtStart (s); value > 0)
        return value;
    return bpmBetweenSeparators (s);
}

int parseNameKey (const juce::String& nameText)
{
    juce::StringArray tokens;
    tokens.addTokens (nameText, "_- ", "");

    // The first token that is a key wins. In "pad_f#min_120", "pad" matches nothing, then "f#min"
    // is cut to "f#" and gives 6. A lone "a" counts as well and gives 9.
    for (auto token : tokens)
    {
        token = token.toLowerCase();
        if (token.endsWith ("min") || token.endsWith ("maj"))
            token = token.dropLastCharacters (3);
        else if (token.endsWith ("m"))
            token = token.dropLastCharacters (1);

        for (int i = 0; i < (int) std::size (sharpKeyNames); ++i)
            if (token == sharpKeyNames[i])
                return i;

        for (int i = 0; i < (int) std::size (flatKeyNames); ++i)
            if (token == flatKeyNames[i])
                return flatKeyInts[i];
    }
    return -1;
}
