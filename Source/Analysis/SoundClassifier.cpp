/*
 * Decides from a sound's name, path, duration, tempo and measured features whether it is a loop,
 * which category it belongs to and which tags to propose. Each of these three decisions builds a
 * Subject, the lower-cased name and path with their word boundaries, and runs constant keyword
 * tables over it. For loops and categories the text is asked first and the measurements settle
 * what no keyword did; tags combine both. The loop flag and the category are passed in rather than
 * worked out again, so a caller needs the loop decision before the category, and both before the
 * tags.
 */
#include "SoundClassifier.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace
{
//==============================================================================
// Text tests on lower-cased name and path.

enum class Where
{
    name,
    path,
    either // the name or the path
};

// How a keyword must sit in the text. The two word rules use the boundaries held by WordText; the
// other three compare plain characters.
enum class How
{
    contains,
    wholeWord, // starts and ends on a word boundary
    endsWith,
    startsWith,
    wordStart  // starts on a word boundary (abbreviations: "bd", "sd", "hh")
};

// One keyword test. The text is compared with lower-cased subjects, so a keyword with a capital in
// it could not match. Only the pointer is kept, so the characters must outlive the table, as
// string literals do.
struct TextTest
{
    Where where;
    How how;
    const char* text;
};

// Looks in both strings, so a folder name alone is enough: "disco" in a folder's name holds for
// the files below it too.
constexpr TextTest has (const char* t) { return { Where::either, How::contains, t }; }
constexpr TextTest nameHas (const char* t) { return { Where::name, How::contains, t }; }
constexpr TextTest pathHas (const char* t) { return { Where::path, How::contains, t }; }
constexpr TextTest nameWord (const char* t) { return { Where::name, How::wholeWord, t }; }
constexpr TextTest nameEnds (const char* t) { return { Where::name, How::endsWith, t }; }
constexpr TextTest nameStarts (const char* t) { return { Where::name, How::startsWith, t }; }
// Accepts "HHclosed" for "hh", where a whole-word test fails because no boundary separates the
// second H from the c.
constexpr TextTest nameAbbrev (const char* t) { return { Where::name, How::wordStart, t }; }

// One lower-cased string as UTF-8 with the word boundaries of the original text: before
// and after anything that is not a letter or digit, between a letter and a digit, and
// where a lower-case letter meets an upper-case one ("ride01", "PaisteRide", "bd_808").
// Letters and digits are ASCII; every non-ASCII character counts as a letter, so the
// result does not depend on the process locale (keywords are ASCII).
struct WordText
{
    // Lower-cased, so the changes of case that mark words can no longer be read from it; they are
    // recorded in `boundary` while it is built.
    std::string text;
    // Holds one entry per byte of `text` plus one for the end, so the index text.size() is valid.
    std::vector<bool> boundary; // boundary[i]: a word may start or end at byte i

    explicit WordText (const juce::String& original)
    {
        enum class Kind { other, letter, digit };
        auto kindOf = [] (juce::juce_wchar c)
        {
            if (c >= '0' && c <= '9')
                return Kind::digit;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80)
                return Kind::letter;
            return Kind::other;
        };

        Kind previousKind = Kind::other;
        bool previousLower = false;
        for (auto p = original.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            const auto kind = kindOf (c);
            const bool isLower = juce::CharacterFunctions::isLowerCase (c);
            const bool isUpper = juce::CharacterFunctions::isUpperCase (c);

            // An upper-case letter after another upper-case one starts nothing: "HHat" has
            // boundaries only at its two ends and so does not hold the word "hat".
            const bool startsHere = text.empty() || kind == Kind::other || previousKind == Kind::other
                                    || kind != previousKind || (previousLower && isUpper);

            char utf8[8] = {};
            // Measured on the lower-cased character, because its UTF-8 form can differ in length
            // from the original's and `boundary` must stay in step with `text`.
            const auto bytes = juce::CharPointer_UTF8 (utf8).getBytesRequiredFor (juce::CharacterFunctions::toLowerCase (c));
            juce::CharPointer_UTF8 out (utf8);
            out.write (juce::CharacterFunctions::toLowerCase (c));

            boundary.push_back (startsHere);
            // The later bytes of a multi-byte character are never boundaries, so no word can start
            // or end inside one.
            for (size_t b = 1; b < bytes; ++b)
                boundary.push_back (false);
            text.append (utf8, bytes);

            previousKind = kind;
            previousLower = isLower;
        }
        // The end of the text closes a word. hasWord reads this entry when a match runs up to the
        // last byte.
        boundary.push_back (true);
    }

    // Tries each occurrence until one sits on a boundary: in "chat hat" the "hat" at byte 1 fails
    // and the one at byte 5 passes.
    bool hasWord (std::string_view word, bool mustEndOnBoundary) const
    {
        // An empty word would otherwise be found at byte 0, which is a boundary, and match
        // everything.
        if (word.empty())
            return false;
        for (auto index = text.find (word); index != std::string::npos; index = text.find (word, index + 1))
            if (boundary[index] && (! mustEndOnBoundary || boundary[index + word.size()]))
                return true;
        return false;
    }
};

bool matchesOne (const WordText& subject, How how, std::string_view text)
{
    const auto& s = subject.text;
    switch (how)
    {
        case How::contains:   return s.find (text) != std::string::npos;
        case How::wholeWord:  return subject.hasWord (text, true);
        case How::wordStart:  return subject.hasWord (text, false);
        // The size test has to come first, because the unsigned subtraction would wrap round for a
        // keyword longer than the subject.
        case How::endsWith:   return s.size() >= text.size() && s.compare (s.size() - text.size(), text.size(), text) == 0;
        // compare cuts the range to what the subject has, so a shorter subject simply compares
        // unequal.
        case How::startsWith: return s.compare (0, text.size(), text) == 0;
    }
    return false;
}

// Lower-cased name and path of one call, as UTF-8, with their word boundaries.
struct Subject
{
    WordText name;
    WordText path;

    Subject (const juce::String& n, const juce::String& p) : name (n), path (p) {}

    bool matches (const TextTest& test) const
    {
        const std::string_view text (test.text);
        switch (test.where)
        {
            case Where::name:   return matchesOne (name, test.how, text);
            case Where::path:   return matchesOne (path, test.how, text);
            case Where::either: return matchesOne (name, test.how, text) || matchesOne (path, test.how, text);
        }
        return false;
    }

    // A template so that the constexpr arrays and the vectors in TagRule can share it. An empty
    // list gives false, which ruleHolds relies on for rules without exclusions.
    template <typename Tests>
    bool matchesAny (const Tests& tests) const
    {
        for (const auto& test : tests)
            if (matches (test))
                return true;
        return false;
    }
};

//==============================================================================
// Loop decision tables, one per step.

constexpr TextTest oneShotNameTests[] = {
    nameHas ("one shot"), nameHas ("oneshot"), nameHas ("one-shot"), nameHas ("1shot"), nameHas (" hit "),
    nameEnds ("_hit"),    nameEnds (" hit"),
};

// One of these makes the file a loop whatever its length, unless its name holds a one-shot word
// too. The "lp" forms need a separator in front, so a name ending in "help" does not count.
constexpr TextTest loopNameTests[] = {
    nameHas ("loop"), nameHas ("_lp_"), nameEnds ("_lp"), nameEnds (" lp"), nameEnds ("-lp"), nameHas ("bpm"),
};

// The separators on both sides make the whole folder name count, so "/drum loops/" does not match.
// Both slash styles are listed because the path is searched as given, apart from its case.
constexpr TextTest loopFolderTests[] = {
    pathHas ("/loops/"), pathHas ("/loop/"), pathHas ("\\loops\\"), pathHas ("\\loop\\"),
};

// Asked after the loop folders, so a file over 800 ms that lies under both kinds of folder is a
// loop.
constexpr TextTest oneShotFolderTests[] = {
    pathHas ("/one shots/"), pathHas ("/oneshots/"), pathHas ("/one-shots/"), pathHas ("\\one shots\\"),
    pathHas ("\\oneshots\\"), pathHas ("/hits/"),    pathHas ("\\hits\\"),
};

// Bar multiples tried by the bar-fit rule, in this order.
constexpr double barMultiples[] = { 0.5, 0.75, 1, 2, 4, 8, 16, 32, 3, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15 };

// A loop folder counts only above this length, and a file below it that no earlier rule accepted
// is a one-shot.
constexpr int loopMinMs = 800;
// The bar-fit rule needs more than this and the energy rule at least this, so a file of exactly
// 1500 ms skips the first and reaches the second.
constexpr int barFitMinMs = 1500;

//==============================================================================
// Category keyword groups: the first row that matches decides, rows in group order.

struct CategoryRow
{
    SoundCategory code;
    TextTest test;
};

namespace C = SoundCategories;

// A bass drum is a kick: its words come before the bass row. Drummers' abbreviations (BD,
// SD, SN, HH, EP) count only at the start of a word.
constexpr CategoryRow categoryRows[] = {
    { C::kick, nameHas ("kick") },      { C::kick, nameAbbrev ("bd") },        { C::kick, pathHas ("/kick") },
    { C::kick, nameHas ("bassdrum") },  { C::kick, nameHas ("bass drum") },    { C::kick, nameHas ("bass-drum") },
    { C::kick, nameHas ("bass_drum") },
    { C::snare, nameHas ("snare") },    { C::snare, nameAbbrev ("sd") },       { C::snare, pathHas ("/snare") },
    { C::snare, nameWord ("sn") },      { C::snare, nameWord ("rimshot") },    { C::snare, nameWord ("stick") },
    { C::snare, nameHas ("sidestick") },
    { C::hat, nameWord ("hat") },       { C::hat, nameAbbrev ("hh") },       { C::hat, pathHas ("hihat") },
    { C::hat, nameHas ("hihat") },      { C::hat, nameHas ("hi-hat") },
    { C::cymbal, nameHas ("cym") },     { C::cymbal, nameHas ("crash") },    { C::cymbal, nameWord ("ride") },
    { C::cymbal, nameHas ("splash") },  { C::cymbal, nameWord ("china") },
    { C::tom, nameWord ("tom") },       { C::tom, pathHas ("/tom") },
    { C::perc, nameHas ("clap") },      { C::perc, nameHas ("shaker") },     { C::perc, nameHas ("conga") },
    { C::perc, nameHas ("bongo") },     { C::perc, nameWord ("clave") },     { C::perc, nameWord ("claves") },
    { C::perc, nameHas ("cowbell") },   { C::perc, nameHas ("tambourine") }, { C::perc, nameHas ("maraca") },
    { C::perc, nameHas ("cabasa") },    { C::perc, nameHas ("woodblock") },  { C::perc, nameWord ("perc") },
    { C::bass, nameHas ("bass") },      { C::bass, nameHas ("808") },        { C::bass, pathHas ("/bass") },
    { C::vocal, nameHas ("vocal") },    { C::vocal, nameWord ("vox") },      { C::vocal, pathHas ("/vocal") },
    { C::fx, nameHas ("fx") },          { C::fx, nameHas ("riser") },        { C::fx, nameHas ("sweep") },
    { C::pad, nameWord ("pad") },       { C::pad, pathHas ("/pad") },
    { C::keys, nameHas ("piano") },     { C::keys, nameHas ("rhodes") },     { C::keys, nameHas ("wurli") },
    { C::keys, nameHas ("epiano") },    { C::keys, nameHas ("clav") },       { C::keys, nameHas ("keys") },
    { C::keys, nameWord ("organ") },    { C::keys, nameWord ("organs") },    { C::keys, nameWord ("ep") },
    { C::keys, pathHas ("/piano") },    { C::keys, pathHas ("/keys") },
    { C::lead, nameWord ("lead") },     { C::lead, nameWord ("arp") },       { C::lead, pathHas ("/lead") },
    { C::pluck, nameHas ("pluck") },    { C::pluck, pathHas ("/pluck") },
    { C::string, nameHas ("string") },  { C::string, nameHas ("violin") },   { C::string, nameHas ("cello") },
    { C::string, nameHas ("viola") },   { C::string, nameHas ("orch") },     { C::string, pathHas ("/string") },
    { C::brass, nameHas ("brass") },    { C::brass, nameWord ("horn") },     { C::brass, nameHas ("trumpet") },
    { C::brass, nameHas ("trombone") }, { C::brass, nameHas ("sax") },       { C::brass, pathHas ("/brass") },
    { C::wind, nameHas ("flute") },     { C::wind, nameHas ("clarinet") },   { C::wind, nameWord ("oboe") },
    { C::wind, nameWord ("wind") },     { C::wind, pathHas ("/wind") },
    { C::synth, nameHas ("synth") },    { C::synth, nameHas ("chord") },     { C::synth, pathHas ("/synth") },
    { C::guitar, nameHas ("guitar") },  { C::guitar, nameHas ("gtr") },      { C::guitar, pathHas ("/guitar") },
};

// Indexed by category code minus 1, so the order here must follow the codes: "Bass" stands seventh
// and belongs to code 7.
constexpr const char* categoryNames[SoundCategories::count] = {
    "Kick", "Snare", "Hat",  "Cymbal", "Tom",  "Perc",  "Bass",   "Synth", "Vocal",
    "FX",   "Guitar", "Pad", "Keys",   "Lead", "Pluck", "String", "Brass", "Wind",
};

//==============================================================================
// Tag tables.

// Drum tags, for every category but the tonal ones (7..18); the first rule that holds adds its tag.
struct TagRule
{
    const char* tag;
    std::vector<TextTest> anyOf;  // the tag is added when one of these holds...
    std::vector<TextTest> noneOf; // ...and none of these
};

// The table is built on the first call and shared afterwards; C++ makes that initialisation
// thread-safe. Order matters: a name with "drum machine" in it satisfies both rules, and gets the
// more specific tag because that rule stands first.
const std::vector<TagRule>& drumTagRules()
{
    static const std::vector<TagRule> rules {
        { "drum machine", { nameHas ("drum machine"), nameHas ("drummachine") }, {} },
        { "drums", { nameWord ("drum"), nameWord ("drums"), pathHas ("/drums") }, {} },
    };
    return rules;
}

// Keyword tags: every rule that holds adds its tag, in table order.
const std::vector<TagRule>& keywordTagRules()
{
    // The rules do not affect each other, so a "vibraslap" gets "slap" as well as its own tag. A
    // noneOf entry cancels its rule wherever it is found: "warehouse" in the path suppresses
    // "house" even when the name has that word by itself.
    static const std::vector<TagRule> rules {
        { "disco", { has ("disco") }, {} },
        { "house", { has ("house") }, { has ("warehouse") } },
        { "trap", { nameWord ("trap") }, { has ("strap") } },
        { "techno", { has ("techno") }, {} },
        { "jazz", { has ("jazz") }, {} },
        { "retro", { has ("retro") }, {} },
        { "synthwave", { has ("synthwave"), has ("synth wave") }, {} },
        { "80s", { has ("80s"), has ("eighties") }, {} },
        { "synth-pop", { has ("synth-pop"), has ("synthpop") }, {} },
        { "funk", { has ("funk") }, {} },
        { "grooves", { has ("groove") }, {} },
        { "hats", { nameWord ("hat"), nameHas ("hihat"), nameHas ("hi-hat"), pathHas ("/hihat"), pathHas ("/hi-hat") }, {} },
        { "claps", { has ("clap") }, {} },
        { "fills", { nameWord ("fill") }, {} },
        { "chords", { has ("chord") }, {} },
        { "analog", { has ("analog"), has ("analogue") }, {} },
        { "leads", { nameWord ("lead"), has ("_ld_") }, {} },
        { "toms", { nameHas ("_tom"), nameHas ("tom_"), pathHas ("/tom") }, {} },
        { "tops", { nameHas ("_top"), nameHas ("top_"), pathHas ("/top") }, {} },
        { "juno", { has ("juno") }, {} },
        { "arp", { nameWord ("arp"), has ("_arp"), has ("arp_") }, {} },
        { "808", { has ("808") }, {} },
        { "live sounds", { nameWord ("live"), pathHas ("/live/") }, {} },
        { "reverb", { has ("reverb") }, {} },
        { "atmospheres", { has ("atmo") }, {} },
        { "conga", { has ("conga") }, {} },
        { "risers", { has ("riser") }, {} },
        { "linn", { has ("linn") }, {} },
        { "pads", { nameHas ("_pad"), nameHas ("pad_"), pathHas ("/pad") }, {} },
        { "layered", { nameWord ("layer") }, {} },
        { "snaps", { has ("snap") }, {} },
        { "transitions", { has ("transition") }, {} },
        { "ambience", { has ("ambi") }, {} },
        { "shakers", { has ("shaker"), has ("shkr") }, {} },
        { "wet", { has ("wet") }, {} },
        { "electric", { has ("electric"), has ("elec") }, {} },
        { "cowbells", { has ("cowbell") }, {} },
        { "tambourine", { has ("tamb") }, {} },
        { "impacts", { has ("impact") }, {} },
        { "crash", { has ("crash") }, {} },
        { "closed", { has ("closed") }, {} },
        { "cinematic", { has ("cine"), has ("cinema") }, {} },
        { "rims", { nameHas ("_rim"), nameHas ("rim_"), pathHas ("/rim") }, {} },
        { "riffs", { has ("riff") }, {} },
        { "strings", { has ("string") }, {} },
        { "rolls", { nameWord ("roll") }, {} },
        { "glitch", { has ("glitch") }, {} },
        { "stabs", { has ("stab") }, {} },
        { "keys", { has ("keys"), has ("keyboard"), has ("keyb") }, {} },
        { "shouts", { has ("shout") }, {} },
        { "chants", { has ("chant") }, {} },
        { "reverse", { has ("reverse"), has ("rvs") }, {} },
        { "sweeps", { has ("sweep") }, {} },
        { "open", { nameHas ("_oh_"), pathHas ("/open") }, {} },
        { "echo", { has ("echo") }, {} },
        { "warm", { has ("warm") }, {} },
        { "heavy", { nameWord ("heavy"), has ("hvyy"), has ("_hvy") }, {} },
        { "tight", { nameWord ("tight"), has ("_tgt"), has ("tght") }, {} },
        { "hip hop", { has ("hiphop"), has ("hip-hop"), has ("hip hop") }, {} },
        { "acoustic", { has ("acou") }, {} },
        { "rhythm", { has ("rhythm") }, {} },
        { "bells", { nameWord ("bell"), has ("_bell"), has ("bell_") }, {} },
        { "dry", { has ("dry") }, {} },
        { "textures", { has ("texture") }, {} },
        { "latin american", { has ("latin"), has ("bossa"), has ("samba"), has ("salsa") }, {} },
        { "piano", { has ("piano"), has ("_pno_") }, {} },
        { "no kick", { has ("nokick"), has ("no-kick"), has ("no kick") }, {} },
        { "weird", { has ("weird"), has ("strange") }, {} },
        { "shuffle", { has ("shuffle"), has ("swing") }, {} },
        { "bongos", { has ("bongo") }, {} },
        { "sidestick", { has ("sidestick"), has ("side stick") }, {} },
        { "foley", { has ("foley") }, {} },
        { "breath", { has ("breath") }, {} },
        { "rnb", { has ("rnb"), has ("r&b") }, {} },
        { "slap", { has ("slap") }, {} },
        { "muted", { has ("muted") }, {} },
        { "triangle", { has ("triangle") }, {} },
        { "vibraslap", { has ("vibraslap") }, {} },
        { "stripped", { has ("stripped"), has ("_strip") }, {} },
        { "lasers", { has ("laser") }, {} },
        { "rock", { nameWord ("rock") }, {} },
        { "brass & woodwinds",
          { has ("brass"), has ("woodwind"), has ("trumpet"), has ("trombone"), has ("saxophone"), has ("sax"),
            has ("flute"), has ("horn") },
          {} },
        { "505", { has ("505") }, {} },
        { "dirty", { has ("dirty") }, {} },
        { "distorted", { has ("distort") }, {} },
        { "lofi", { has ("lofi"), has ("lo-fi") }, {} },
        { "pop", { pathHas ("/pop/"), nameStarts ("pop "), nameHas ("_pop_") }, {} },
        { "fx",
          { nameHas ("ambience"), nameHas ("ambi"),     nameHas ("riser"),   nameHas ("reverse"),  nameHas ("rvs"),
            nameHas ("transition"), nameWord ("fall"),  nameHas ("subdrop"), nameHas ("sub drop"), nameHas ("sub-drop"),
            nameHas ("glitch"),   nameHas ("foley"),    nameWord ("stab"),   nameHas ("sweep"),    nameHas ("lazer"),
            nameHas ("laser"),    nameHas ("noise"),    nameHas ("vinyl"),   nameHas ("whoosh"),   nameHas ("swoosh"),
            nameHas ("impact"),   nameHas ("boom"),     nameHas ("siren"),   nameWord ("zap"),     nameHas ("scratch"),
            nameHas ("wobble"),   nameHas ("granular"), nameWord ("fx") },
          {} },
        { "whooshes", { has ("whoosh") }, {} },
        { "swooshes", { has ("swoosh") }, {} },
        { "booms", { has ("boom") }, {} },
        { "sirens", { has ("siren") }, {} },
        { "zaps", { nameWord ("zap") }, {} },
        { "scratches", { has ("scratch") }, {} },
        { "wobbles", { has ("wobble") }, {} },
        { "granular", { has ("granular") }, {} },
        { "vinyl", { has ("vinyl") }, {} },
        { "falls", { nameWord ("fall") }, {} },
        { "sub drops", { has ("subdrop"), has ("sub drop"), has ("sub-drop") }, {} },
    };
    return rules;
}

struct CategoryTag
{
    SoundCategory code;
    const char* tag;
};

// Tags that follow from the category alone: a "rhodes" sound is put under keys by its name and
// gets the "keys" tag from here, though no keyword rule for that tag matches it.
constexpr CategoryTag categoryTags[] = {
    { C::pad, "pads" }, { C::keys, "keys" }, { C::lead, "leads" }, { C::string, "strings" },
};

// A rule with an empty noneOf is never cancelled, and one with an empty anyOf never holds.
bool ruleHolds (const Subject& subject, const TagRule& rule)
{
    return subject.matchesAny (rule.anyOf) && ! subject.matchesAny (rule.noneOf);
}

//==============================================================================

bool barFits (int durationMs, int bpm)
{
    const double seconds = (double) durationMs * 0.001;
    // One bar is four beats of 60 / bpm seconds, hence 240. The tempo must be above 0, which
    // classifyIsLoop checks before it calls.
    const double bar = 240.0 / (double) bpm;
    for (const double multiple : barMultiples)
    {
        const double expected = multiple * bar;
        // The tolerance is 5 percent of the expected length. At 120 BPM a bar is 2 s, so 4.15 s
        // fits two bars (3.75 percent off), while 3 s, one and a half bars, fits no multiple in
        // the table.
        if (std::abs (seconds - expected) / expected < 0.05)
            return true;
    }
    return false;
}

// A tempo over a whole number of bars: one bar at 160..200 BPM lasts under 1.5 s.
bool wholeBars (int durationMs, int bpm)
{
    const double seconds = (double) durationMs * 0.001;
    const double bar = 240.0 / (double) bpm;
    // The nearest whole number of bars: 1.4 s at 170 BPM is 0.99 of a 1.41 s bar, so it rounds to
    // 1 and is 0.8 percent off.
    const double bars = std::round (seconds / bar);
    // Anything under half a bar rounds to 0 and is turned away before the division. The tolerance
    // is a share of the whole length, so ten bars of 2 s may be off by almost 0.6 s.
    return bars >= 1.0 && std::abs (seconds - bars * bar) / (bars * bar) < 0.03;
}

// Counts bins above 0.4 rather than separate peaks, so three neighbours in one loud stretch are
// enough. The envelope is not scaled here, so the threshold applies to the levels as passed in.
bool hasRepeatedPeaks (const std::vector<float>& envelope)
{
    int loudBins = 0;
    for (const float level : envelope)
        if (level > 0.4f)
            ++loudBins;
    return loudBins >= 3;
}

// Loops spread their level over the file; one-shots put it at the start.
bool energyIsSpread (const std::vector<float>& envelope)
{
    // With fewer than eight bins a quarter is one bin at most, too little to compare with the
    // rest.
    if (envelope.size() < 8)
        return false;

    const size_t quarter = envelope.size() / 4;
    float first = 0.0f;
    float total = 0.0f;
    for (size_t i = 0; i < envelope.size(); ++i)
    {
        if (i < quarter)
            first += envelope[i];
        total += envelope[i];
    }
    // An even level puts about 0.25 of the sum into the first quarter, and a fast decay puts far
    // more there. With 100 bins the quarter is the first 25. A silent envelope sums to 0 and gives
    // false before the division.
    return total > 0.0f && first / total < 0.4f;
}

// The fallback when no keyword matched. Loops, and one-shots of 700 ms or more, are split by pitch
// confidence first and by centroid second; shorter one-shots go by centroid and noisiness alone.
SoundCategory classifyByFeatures (const SpectralFeatures& f, int durationMs, bool isLoop)
{
    const float c = f.centroid;
    const float n = f.noisiness;
    const float p = f.pitchConfidence;

    if (isLoop)
    {
        if (p > 0.6f)
            return c < 600.0f ? C::bass : C::synth;
        return C::perc;
    }

    if (durationMs >= 700)
    {
        if (p > 0.7f)
            return c < 500.0f ? C::bass : C::synth;
        // The one case that ends without a category: a longer one-shot with neither a clear pitch
        // nor much noise.
        return n > 0.5f ? C::fx : C::none;
    }

    // The centroid ranges of these three tests do not overlap, so their order does not affect the
    // result. A centroid between them, such as 1000, or a noisiness on the wrong side of its limit
    // ends as percussion.
    if (c < 800.0f && n < 0.25f)
        return C::kick;
    if (c > 4500.0f && n > 0.4f)
        return C::hat;
    if (c > 1200.0f && c < 4500.0f && n > 0.3f)
        return C::snare;
    return C::perc;
}

// The groups are independent; within an if/else pair at most one tag is added, and middle values
// add none. A 250 ms one-shot with centroid 700, noisiness 0.1 and pitch confidence 0.2 gets dark,
// clean, sub, percussion, short, punchy and tight.
void addFeatureTags (juce::StringArray& tags, const SpectralFeatures& f, int d, bool isLoop)
{
    const float c = f.centroid;
    const float n = f.noisiness;
    const float p = f.pitchConfidence;

    if (c > 3500.0f)
        tags.add ("bright");
    else if (c < 1200.0f)
        tags.add ("dark");

    if (n > 0.45f)
        tags.add ("noise");
    else if (n < 0.15f)
        tags.add ("clean");

    if (c > 5000.0f && n > 0.4f)
        tags.add ("crisp");
    if (c < 800.0f && n < 0.2f)
        tags.add ("sub");

    // Low pitch confidence is taken as percussion only in a one-shot; a loop with the same value
    // gets neither tag.
    if (p > 0.75f)
        tags.add ("melody");
    else if (p < 0.3f && ! isLoop)
        tags.add ("percussion");

    if (d <= 499)
        tags.add ("short");
    else if (d > 10000)
        tags.add ("long");

    if (d <= 999 && ! isLoop && n < 0.3f)
        tags.add ("punchy");
    if (d > 4000)
        tags.add ("sustained");
    // This tag and "tight" below can also come from the keyword rules; generateAutoTags removes
    // the repeat.
    if (! isLoop && c > 2000.0f && d <= 699 && n < 0.3f)
        tags.add ("heavy");
    if (d <= 299 && ! isLoop && n < 0.35f)
        tags.add ("tight");
}
} // namespace

//==============================================================================
bool SoundClassifier::classifyIsLoop (const SpectralFeatures&, int durationMs, int bpm, const juce::String& name,
                                      const juce::String& path, const std::vector<float>& peakEnvelope)
{
    const Subject subject (name, path);

    // The file's own name outranks all later evidence, and one-shot words outrank loop words:
    // "loop_01_hit" is not a loop. The ending tests use the name as passed, so they miss when it
    // still carries a file extension.
    if (subject.matchesAny (oneShotNameTests))
        return false;
    if (subject.matchesAny (loopNameTests))
        return true;
    // A file of 800 ms or less is not accepted for its folder alone, but it is not rejected
    // either: the whole-bar rule below can still make it a loop.
    if (subject.matchesAny (loopFolderTests) && durationMs > loopMinMs)
        return true;
    if (subject.matchesAny (oneShotFolderTests))
        return false;
    // Stands before both length limits, so a single bar at 180 BPM (1333 ms) is accepted although
    // it is too short for the bar-fit rule.
    if (bpm > 0 && wholeBars (durationMs, bpm))
        return true;
    if (durationMs < loopMinMs)
        return false;

    // Looser than the whole-bar rule: 5 percent instead of 3, half and three-quarter bars as well,
    // or simply enough loud bins. Failing here is not final, as the energy rule still follows.
    if (bpm > 0 && durationMs > barFitMinMs)
        if (barFits (durationMs, bpm) || hasRepeatedPeaks (peakEnvelope))
            return true;

    if (durationMs < barFitMinMs)
        return false;

    // The only rule that can accept a file with no detected tempo and nothing telling in its name
    // or folders.
    return energyIsSpread (peakEnvelope);
}

// The unnamed int has no influence on the result.
SoundCategory SoundClassifier::classify (const SpectralFeatures& features, int durationMs, int, bool isLoop,
                                         const juce::String& name, const juce::String& path)
{
    const Subject subject (name, path);

    // The first match wins, so row order settles names with several keywords: "808 snare" is a
    // snare and "bass guitar" a bass. A path keyword such as "/kick" fixes only the start of a
    // folder or file name, so "/kicks/" matches as well.
    for (const auto& row : categoryRows)
        if (subject.matches (row.test))
            return row.code;

    return classifyByFeatures (features, durationMs, isLoop);
}

juce::String SoundClassifier::generateAutoTags (const SpectralFeatures& features, int durationMs, bool isLoop,
                                                const juce::String& name, const juce::String& path,
                                                SoundCategory category)
{
    const Subject subject (name, path);
    juce::StringArray tags;

    addFeatureTags (tags, features, durationMs, isLoop);

    // By the order of categoryNames this range runs from Bass to Wind and so includes Vocal and
    // FX. A sound without a category (-1) lies outside it and can get a drum tag.
    const bool isTonalCategory = category >= C::bass && category <= C::wind;
    if (! isTonalCategory)
    {
        for (const auto& rule : drumTagRules())
        {
            if (ruleHolds (subject, rule))
            {
                tags.add (rule.tag);
                break;
            }
        }
    }

    for (const auto& rule : keywordTagRules())
        if (ruleHolds (subject, rule))
            tags.add (rule.tag);

    for (const auto& entry : categoryTags)
        if (entry.code == category)
            tags.add (entry.tag);

    // One tag can come from several sources, such as "keys" from a keyword and from the category.
    // The first copy stays, so the order of the steps above is the order of the result; false
    // makes the comparison case-sensitive.
    tags.removeDuplicates (false);
    return tags.joinIntoString ("|");
}

juce::String SoundClassifier::categoryDisplayName (int category)
{
    // The codes start at 1, so -1 (no category) and 0 give an empty string, and the index below
    // stays inside the table.
    if (category < 1 || category > SoundCategories::count)
        return {};
    return categoryNames[category - 1];
}
