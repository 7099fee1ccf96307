// Renders loops of known tempo from real drum-kit samples, as a drummer would play them,
// for scripts/eval-analysis.sh:
//   velto_render_loops KITS_DIR OUT_DIR [COUNT] [SEED]
// KITS_DIR holds Debian's hydrogen kits (GMRockKit, TR808EmulationKit, the guitar strums).
// Each loop is cut to exactly 1, 2, 4 or 8 bars of 4/4 at 70..180 BPM, its ring-out wrapped
// round to the start as in a seamless loop. Each pattern is played only in the tempo range where
// its written tempo is the one a musician would count: the same audio at 75 and at 150 is one
// loop, and a label at a tempo nobody would count measures the label, not the detector. Hits carry a few ms of timing jitter and a varied
// velocity; patterns are straight, syncopated, sixteenth-note and swung, with fills, some with
// a synthesised bass or chord layer, some with no drums at all. Files get neutral names
// (tNNNN.wav/.flac/.ogg) so that only the audio tells the tempo; OUT_DIR/loops.tsv lists
//   path  bpm  bars  kind
#include "Audio/AudioFileOpener.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
using Sound = std::vector<float>; // mono, at the render rate

// One instrument: its velocity layers, softest first.
using Layers = std::vector<Sound>;

struct Kit
{
    std::map<std::string, Layers> roles;
    bool has (const std::string& r) const { return roles.count (r) > 0 && ! roles.at (r).empty(); }
};

Sound readMono (juce::AudioFormatManager& formats, const juce::File& f, double rate)
{
    auto reader = AudioFileOpener::createReader (formats, f);
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};
    const int n = (int) std::min<juce::int64> (reader->lengthInSamples, (juce::int64) (reader->sampleRate * 6.0));
    juce::AudioBuffer<float> buf ((int) reader->numChannels, n);
    reader->read (&buf, 0, n, 0, true, true);
    Sound mono ((size_t) n, 0.0f);
    for (int ch = 0; ch < buf.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] += buf.getSample (ch, i) / (float) buf.getNumChannels();
    if (std::abs (reader->sampleRate - rate) < 1.0)
        return mono;
    // Linear interpolation is plenty for a test corpus.
    const double step = reader->sampleRate / rate;
    Sound out ((size_t) ((double) n / step), 0.0f);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double p = (double) i * step;
        const auto k = (size_t) p;
        const double fr = p - (double) k;
        out[i] = (float) ((1.0 - fr) * mono[k] + fr * (k + 1 < mono.size() ? mono[k + 1] : 0.0f));
    }
    return out;
}

Kit loadKit (juce::AudioFormatManager& formats, const juce::File& dir, const std::map<std::string, std::vector<std::string>>& files, double rate)
{
    Kit kit;
    for (const auto& [role, names] : files)
        for (const auto& name : names)
        {
            auto s = readMono (formats, dir.getChildFile (name), rate);
            if (! s.empty())
                kit.roles[role].push_back (std::move (s));
        }
    return kit;
}

std::vector<std::string> layered (const std::string& stem)
{
    std::vector<std::string> out;
    for (const char* v : { "Softest", "Soft", "Med", "Hard", "Hardest" })
        out.push_back (stem + "-" + v + ".wav");
    return out;
}

Kit rockKit (juce::AudioFormatManager& formats, const juce::File& kits, double rate)
{
    return loadKit (formats, kits.getChildFile ("GMRockKit"),
                    { { "kick", layered ("Kick") },         { "snare", layered ("Snare") },
                      { "rim", layered ("SnareRimshot") },  { "stick", layered ("SideStick") },
                      { "hatC", layered ("HatClosed") },    { "hatO", layered ("HatOpen") },
                      { "hatP", layered ("HatPedal") },     { "ride", layered ("Ride") },
                      { "bell", layered ("Bell") },         { "crash", layered ("Crash") },
                      { "tom1", layered ("Tom1") },         { "tom2", layered ("Tom2") },
                      { "tom3", layered ("TomFloor") },     { "perc1", layered ("Cowbell") },
                      { "clap", { "HandClap.wav" } } },
                    rate);
}

Kit tr808Kit (juce::AudioFormatManager& formats, const juce::File& kits, double rate)
{
    return loadKit (formats, kits.getChildFile ("TR808EmulationKit"),
                    { { "kick", { "808_Kick_Short.flac", "808_Kick_Long.flac" } },
                      { "snare", { "808_Snare_1.flac", "808_Snare_2.flac" } },
                      { "clap", { "808_Clap.flac" } },          { "hatC", { "808_Hat_Closed.flac" } },
                      { "hatO", { "808_Hat_Open.flac" } },      { "hatP", { "808_Hat_Pedal.flac" } },
                      { "crash", { "808_Cymbal.flac" } },       { "tom1", { "808_Tom_Hi.flac" } },
                      { "tom2", { "808_Tom_Mid.flac" } },       { "tom3", { "808_Tom_Low.flac" } },
                      { "perc1", { "808_Cowbell.flac" } },      { "perc2", { "808_Conga.flac" } },
                      { "perc3", { "808_Clave.flac" } },        { "shaker", { "808_Shaker.flac" } } },
                    rate);
}

// Chord strums of the guitar kit, one role per chord.
Kit strumKit (juce::AudioFormatManager& formats, const juce::File& kits, double rate)
{
    std::map<std::string, std::vector<std::string>> files;
    for (const char* chord : { "Amajor", "Aminor", "Cmajor", "Dmajor", "Dminor", "Eminor", "Fmajor", "Gmajor" })
    {
        const std::string c (chord);
        const std::string down = c == "Cmajor" ? "_Down_" : "_DOWN_";
        files[c + "_down"] = { c + down + "00.flac", c + down + "01.flac", c + down + "02.flac" };
        files[c + "_up"] = { c + "_UP_00.flac", c + "_UP_01.flac", c + "_UP_02.flac" };
    }
    return loadKit (formats, kits.getChildFile ("belofilms_GuitarStrums"), files, rate);
}

//==============================================================================
struct Hit
{
    double beat;     // position in beats from the loop start
    std::string role;
    float velocity;  // 0..1
};

// A pattern is one bar of 16 steps per role; 'X' accented, 'x' normal, 'o' ghost. It is played
// from minBpm to maxBpm, the range in which a musician counts it at its written tempo.
struct Pattern
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> lanes;
    bool swingable;
    int minBpm, maxBpm;
};

const std::vector<Pattern>& patterns()
{
    static const std::vector<Pattern> p {
        // The backbeat on 2 and 4 under eighth hats is played from ballads to fast rock.
        { "rock", { { "kick", "X.......X.x....." }, { "snare", "....X.......X..." }, { "hatC", "x.x.x.x.x.x.x.x." } }, true, 70, 180 },
        // One hand keeps sixteenths on the hat up to about 120; faster, drummers play eighths.
        { "rock16", { { "kick", "X.....x.X.x....." }, { "snare", "....X..o....X..o" }, { "hatC", "xoxoxoxoxoxoxoxo" } }, true, 70, 120 },
        // House is played at about 115-130.
        { "house", { { "kick", "X...X...X...X..." }, { "clap", "....x.......x..." }, { "hatO", "..x...x...x...x." } }, false, 115, 130 },
        // Sixteenth hats with ghost notes: funk sits at about 80-120.
        { "funk", { { "kick", "X..x..x...X..x.." }, { "snare", "....X..o.o..X..o" }, { "hatC", "xoxoxoxoxoxoxoxo" } }, true, 80, 120 },
        // Breaks with the snare on 2 and 4 run from hip-hop (~85) through big beat to drum and bass (~175).
        { "breakbeat", { { "kick", "X.X.......X..x.." }, { "snare", "....X..x.x..X..." }, { "hatC", "x.x.x.x.x.x.x.x." } }, true, 80, 180 },
        // The snare on 3 under eighth hats is counted as written only where its half (under ~62)
        // is too slow to count; from ~130 the same audio is the sixteenth-hat backbeat of rock16
        // at the half, which is how a listener counts it whatever a dubstep pack's label says.
        { "halftime", { { "kick", "X.....x...x....." }, { "snare", "........X......." }, { "hatC", "x.x.x.x.x.x.x.x." } }, true, 90, 125 },
        // Trap is written with the snare on 3 and sixteenth hats at about 130-170; slower, the
        // same audio is counted at the double.
        { "trap", { { "kick", "X......x..x....." }, { "snare", "........X......." }, { "hatC", "xxxxxxxxxxxxxxxx" } }, false, 130, 170 },
        // A backbeat under ride eighths, from slow blues to rockabilly.
        { "shuffle", { { "kick", "X.......X..x...." }, { "snare", "....X.......X..." }, { "ride", "x.x.x.x.x.x.x.x." } }, true, 70, 170 },
        // The ride's spang-a-lang with the hat on 2 and 4 is counted as written at any swing tempo.
        { "jazz", { { "ride", "X...x.x.X...x.x." }, { "hatP", "....x.......x..." }, { "kick", "x..........o...." } }, true, 70, 180 },
        // Four on the floor with the open hat on the off-beats: disco and house, about 110-130.
        { "offbeat", { { "kick", "x...x...x...x..." }, { "hatO", "..X...X...X...X." }, { "snare", "....x.......x..." } }, false, 110, 130 },
        // A clave in sixteenths over one bar with a sixteenth shaker is latin and afro house or
        // afrobeats percussion; below ~100 it is the son clave in eighths over two bars, which
        // son and salsa count at the double.
        { "perc", { { "perc2", "X..x..x...x.x..." }, { "shaker", "xoxoxoxoxoxoxoxo" }, { "perc3", "x..x..x...x....." } }, true, 100, 135 },
        // A sixteenth cowbell figure over a clap backbeat: disco, funk and latin pop.
        { "percbell", { { "perc1", "X.x..x.xX.x..x.x" }, { "clap", "....x.......x..." }, { "hatC", "x.x.x.x.x.x.x.x." } }, true, 90, 130 },
        // Broken sixteenth figures of RnB, hip-hop and garage.
        { "syncopated", { { "kick", "X..x...x..x....." }, { "snare", "....x......x.x.." }, { "hatC", "x.xx.x.xx.xx.x.x" } }, false, 80, 135 },
        // A backbeat under quarter hats is played at any tempo.
        { "sparse", { { "kick", "X.........x....." }, { "snare", "....x.......x..." }, { "hatC", "x...x...x...x..." } }, true, 70, 180 },
    };
    return p;
}

// A figure of a drum-less loop, with the range it is usually played in. Without a kick or
// snare nothing in the audio tells the beat from its double: the range is the only cue.
struct Rhythm
{
    const char* name;
    const char* steps;
    int minBpm, maxBpm;
};

const std::vector<Rhythm>& bassRhythms()
{
    static const std::vector<Rhythm> r {
        { "eighths", "x.x.x.x.x.x.x.x.", 100, 170 },   // pumping eighths of rock, pop and disco
        { "dotted", "x..x..x.x..x..x.", 85, 125 },     // the 3-3-2 figure in sixteenths: dancehall, reggaeton, pop
        { "quarters", "x...x...x...x...", 70, 180 },   // quarter-note lines at any tempo
        { "sixteenths", "x.xxx.x.x.xxx.x.", 85, 130 }, // eighths with sixteenth pickups: funk and disco
    };
    return r;
}

const std::vector<Rhythm>& chordRhythms()
{
    static const std::vector<Rhythm> r {
        { "stabs", "x..x..x...x..x..", 95, 130 },    // sixteenth stabs of house and pop
        { "halves", "x.......x.......", 70, 180 },   // held chords at any tempo
        { "offbeats", "..x...x...x...x.", 100, 160 }, // off-beat eighths of house piano and ska
        { "dotted", "x..x..x.x..x..x.", 85, 125 },   // the 3-3-2 figure in sixteenths
    };
    return r;
}

// 'd' a down stroke, 'u' an up stroke.
const std::vector<Rhythm>& strumRhythms()
{
    static const std::vector<Rhythm> r {
        // A sixteenth strumming grid is played from ballads to about 110; faster, strummers
        // move to eighths.
        { "sixteenths", "d.d.d.du.ud.d.du", 70, 110 },
        { "eighths", "d...d.u.d...d.u.", 80, 160 }, // downs on the beat, ups on the off-beat
        { "driving", "d.dud.dud.dud.du", 70, 110 },
        { "dotted", "d..d..d.d.u.d.u.", 70, 110 },
    };
    return r;
}

// A fill over the last beat (or two) of a bar.
const std::vector<std::pair<std::string, std::string>>& fills()
{
    static const std::vector<std::pair<std::string, std::string>> f {
        { "snare", "xxxx" }, { "tom1", "xx.." }, { "tom3", "..xx" }, { "snare", "x.xx" }, { "tom2", "xxxx" },
    };
    return f;
}

struct LoopSpec
{
    double bpm = 120.0;
    int bars = 2;
    std::string kind;
    double rate = 44100.0;
    int channels = 1;
    int format = 0; // 0 wav, 1 flac, 2 ogg
};

struct Renderer
{
    std::mt19937 rng;
    explicit Renderer (unsigned seed) : rng (seed) {}

    double uniform (double a, double b) { return std::uniform_real_distribution<double> (a, b) (rng); }
    int pick (int n) { return std::uniform_int_distribution<int> (0, n - 1) (rng); }
    double gauss (double sd) { return std::normal_distribution<double> (0.0, sd) (rng); }

    // Adds `s` at `at` (samples, may be past the end: wrapped round) with gain and pan.
    static void place (juce::AudioBuffer<float>& out, const Sound& s, double at, float gain, float pan)
    {
        const int n = out.getNumSamples();
        const auto start = (long) std::lround (at);
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            const float g = out.getNumChannels() == 1 ? gain : gain * (ch == 0 ? 1.0f - 0.5f * pan : 1.0f + 0.5f * pan);
            auto* d = out.getWritePointer (ch);
            for (size_t i = 0; i < s.size(); ++i)
            {
                long p = (start + (long) i) % n;
                if (p < 0)
                    p += n;
                d[p] += g * s[i];
            }
        }
    }

    // A kit without most of a pattern's instruments would play near silence: take the next pattern.
    const Pattern& choosePattern (const Kit& kit)
    {
        auto index = (size_t) pick ((int) patterns().size());
        auto playable = [&kit] (const Pattern& p)
        {
            int have = 0;
            for (const auto& lane : p.lanes)
                have += kit.has (lane.first) ? 1 : 0;
            return 2 * have > (int) p.lanes.size();
        };
        while (! playable (patterns()[index]))
            index = (index + 1) % patterns().size();
        return patterns()[index];
    }

    // A whole tempo in the figure's range, as loops are sold; `half` puts it on a .5.
    double tempoIn (int minBpm, int maxBpm, bool half)
    {
        return std::min ((double) maxBpm, (double) (minBpm + pick (maxBpm - minBpm + 1)) + (half ? 0.5 : 0.0));
    }

    void drums (juce::AudioBuffer<float>& out, const Kit& kit, const Pattern& pattern, const LoopSpec& spec, double spb,
                double jitterMs, double swing, bool fill, bool sixteenthSwing)
    {
        const bool swung = pattern.swingable && swing > 0.0;
        std::vector<Hit> hits;
        for (int bar = 0; bar < spec.bars; ++bar)
        {
            const bool fillHere = fill && bar == spec.bars - 1;
            const auto& f = fills()[(size_t) pick ((int) fills().size())];
            const int fillFrom = 16 - 4 * (1 + pick (2)); // the last one or two beats
            for (const auto& [role, steps] : pattern.lanes)
            {
                if (! kit.has (role))
                    continue;
                for (int step = 0; step < 16; ++step)
                {
                    if (fillHere && step >= fillFrom && role != "kick")
                        continue;
                    const char c = steps[(size_t) step];
                    if (c == '.')
                        continue;
                    const float v = c == 'X' ? 0.95f : (c == 'x' ? 0.75f : 0.4f);
                    hits.push_back ({ bar * 4.0 + step / 4.0, role, v });
                }
            }
            if (fillHere)
                for (int step = fillFrom; step < 16; ++step)
                    if (f.second[(size_t) (step % 4)] == 'x' && kit.has (f.first))
                        hits.push_back ({ bar * 4.0 + step / 4.0, f.first, 0.7f + 0.02f * (float) (step - fillFrom) });
            if (bar == 0 && fill && kit.has ("crash") && pick (2) == 0)
                hits.push_back ({ 0.0, "crash", 0.8f });
        }

        for (const auto& h : hits)
        {
            double beat = h.beat;
            if (swung)
            {
                // Swing delays the off-beat eighths (or sixteenths) towards the triplet.
                const double unit = sixteenthSwing ? 0.25 : 0.5;
                const double within = std::fmod (beat, 2.0 * unit);
                if (std::abs (within - unit) < 1e-9)
                    beat += (swing - 0.5) * 2.0 * unit;
            }
            const double t = beat * spb + gauss (jitterMs * 0.001);
            const auto& layers = kit.roles.at (h.role);
            float v = juce::jlimit (0.15f, 1.0f, h.velocity + (float) gauss (0.08));
            const int layer = juce::jlimit (0, (int) layers.size() - 1, (int) (v * (float) layers.size()));
            // Layers already differ in level; velocity adds a milder gain on top.
            const float gain = 0.5f + 0.5f * v;
            const float pan = h.role == "hatC" || h.role == "hatO" ? 0.4f : (h.role.rfind ("tom", 0) == 0 ? -0.3f : 0.0f);
            place (out, layers[(size_t) layer], t * spec.rate, gain * 0.6f, pan);
        }
    }

    static double midiHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    // A synthesised bass line: a filtered saw, one note per step of its rhythm.
    void bass (juce::AudioBuffer<float>& out, const LoopSpec& spec, double spb, int root, const Rhythm& figure)
    {
        const std::string rhythm = figure.steps;
        static const int degrees[] = { 0, 0, 7, 5, 3, 10, 12, 0 };
        const double stepSec = spb / 4.0;
        for (int bar = 0; bar < spec.bars; ++bar)
            for (int step = 0; step < 16; ++step)
            {
                if (rhythm[(size_t) step] != 'x')
                    continue;
                int len = 1;
                while (step + len < 16 && rhythm[(size_t) (step + len)] != 'x')
                    ++len;
                const double hz = midiHz (root + degrees[(bar * 3 + step / 4) % 8]);
                const auto n = (size_t) (len * stepSec * spec.rate * 0.9);
                Sound note (n, 0.0f);
                double phase = 0.0, lp = 0.0;
                const double cutoff = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 900.0 / spec.rate);
                for (size_t i = 0; i < n; ++i)
                {
                    phase += hz / spec.rate;
                    phase -= std::floor (phase);
                    const double saw = 2.0 * phase - 1.0;
                    lp += cutoff * (saw - lp);
                    const double t = (double) i / spec.rate;
                    const double env = std::min (1.0, t / 0.004) * std::exp (-t * 3.0) * std::min (1.0, (double) (n - i) / (0.005 * spec.rate));
                    note[i] = (float) (lp * env);
                }
                place (out, note, (bar * 4.0 + step / 4.0) * spb * spec.rate + gauss (0.002) * spec.rate, 0.35f, 0.0f);
            }
    }

    // Synth chord stabs or held chords in a rhythm: three detuned saws per note, softly filtered.
    void chords (juce::AudioBuffer<float>& out, const LoopSpec& spec, double spb, int root, const Rhythm& figure)
    {
        const std::string rhythm = figure.steps;
        static const int progression[][3] = { { 0, 4, 7 }, { 9, 12, 16 }, { 5, 9, 12 }, { 7, 11, 14 } };
        const double stepSec = spb / 4.0;
        for (int bar = 0; bar < spec.bars; ++bar)
            for (int step = 0; step < 16; ++step)
            {
                if (rhythm[(size_t) step] != 'x')
                    continue;
                int len = 1;
                while (step + len < 16 && rhythm[(size_t) (step + len)] != 'x')
                    ++len;
                const auto& chord = progression[bar % 4];
                const auto n = (size_t) (len * stepSec * spec.rate * 0.85);
                Sound s (n, 0.0f);
                for (int k = 0; k < 3; ++k)
                {
                    const double hz = midiHz (root + 24 + chord[k]);
                    double phase = 0.0, lp = 0.0;
                    const double cutoff = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 2500.0 / spec.rate);
                    for (size_t i = 0; i < n; ++i)
                    {
                        phase += hz * (1.0 + 0.002 * (k - 1)) / spec.rate;
                        phase -= std::floor (phase);
                        lp += cutoff * ((2.0 * phase - 1.0) - lp);
                        const double t = (double) i / spec.rate;
                        const double env = std::min (1.0, t / 0.01) * (0.6 + 0.4 * std::exp (-t * 4.0))
                                           * std::min (1.0, (double) (n - i) / (0.01 * spec.rate));
                        s[i] += (float) (lp * env / 3.0);
                    }
                }
                place (out, s, (bar * 4.0 + step / 4.0) * spb * spec.rate + gauss (0.003) * spec.rate, 0.3f, 0.0f);
            }
    }

    // Guitar strums: down on the beats and up on the off-beats, as a strummer plays.
    void strums (juce::AudioBuffer<float>& out, const Kit& guitar, const LoopSpec& spec, double spb, double swing,
                 const Rhythm& figure)
    {
        static const char* progressions[][4] = { { "Cmajor", "Aminor", "Fmajor", "Gmajor" },
                                                 { "Aminor", "Fmajor", "Cmajor", "Gmajor" },
                                                 { "Dmajor", "Gmajor", "Amajor", "Dmajor" },
                                                 { "Eminor", "Cmajor", "Gmajor", "Dmajor" } };
        const std::string rhythm = figure.steps;
        const auto& progression = progressions[pick (4)];
        for (int bar = 0; bar < spec.bars; ++bar)
            for (int step = 0; step < 16; ++step)
            {
                const char c = rhythm[(size_t) step];
                if (c == '.')
                    continue;
                const auto role = std::string (progression[bar % 4]) + (c == 'd' ? "_down" : "_up");
                if (! guitar.has (role))
                    continue;
                double beat = bar * 4.0 + step / 4.0;
                if (swing > 0.0 && step % 2 == 1)
                    beat += (swing - 0.5) * 0.5;
                const auto& layers = guitar.roles.at (role);
                // A strum rings until the next one mutes it.
                int next = step + 1;
                while (next < 16 && rhythm[(size_t) next] == '.')
                    ++next;
                auto s = layers[(size_t) pick ((int) layers.size())];
                const auto keep = (size_t) ((next - step) * spb / 4.0 * spec.rate);
                if (s.size() > keep)
                {
                    const size_t fade = std::min (keep, (size_t) (0.01 * spec.rate));
                    for (size_t i = 0; i < fade; ++i)
                        s[keep - fade + i] *= 1.0f - (float) i / (float) fade;
                    s.resize (keep);
                }
                place (out, s, (beat * spb + gauss (0.006)) * spec.rate, c == 'd' ? 0.8f : 0.55f, 0.1f);
            }
    }
};

bool writeFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int format, int bits)
{
    std::unique_ptr<juce::AudioFormat> codec;
    int quality = 0;
    if (format == 1)
        codec = std::make_unique<juce::FlacAudioFormat>();
    else if (format == 2)
    {
        codec = std::make_unique<juce::OggVorbisAudioFormat>();
        quality = 4;
        bits = 16;
    }
    else
        codec = std::make_unique<juce::WavAudioFormat>();

    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        codec->createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: velto_render_loops KITS_DIR OUT_DIR [COUNT] [SEED]\n");
        return 2;
    }
    const juce::File kits (juce::String::fromUTF8 (argv[1]));
    const juce::File outDir (juce::String::fromUTF8 (argv[2]));
    const int count = argc > 3 ? std::max (1, std::atoi (argv[3])) : 240;
    const unsigned seed = argc > 4 ? (unsigned) std::atoi (argv[4]) : 66u;
    outDir.createDirectory();

    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);

    std::map<double, std::vector<Kit>> drumKits; // by render rate
    std::map<double, Kit> guitars;
    for (double rate : { 44100.0, 48000.0 })
    {
        drumKits[rate].push_back (rockKit (formats, kits, rate));
        drumKits[rate].push_back (tr808Kit (formats, kits, rate));
        guitars[rate] = strumKit (formats, kits, rate);
    }
    if (! drumKits[44100.0][0].has ("kick") || ! drumKits[44100.0][1].has ("kick"))
    {
        std::fprintf (stderr, "velto_render_loops: kits not found in %s\n", argv[1]);
        return 1;
    }

    Renderer r (seed);
    FILE* labels = std::fopen (outDir.getChildFile ("loops.tsv").getFullPathName().toRawUTF8(), "w");
    if (labels == nullptr)
        return 1;

    static const int barChoices[] = { 1, 2, 4, 8 };
    int written = 0;
    for (int i = 0; i < count; ++i)
    {
        LoopSpec spec;
        // The kind of loop follows i % 20: the bar count turns once more every 20 loops, so
        // that loops without drums come in every length too.
        spec.bars = barChoices[(i + i / 20) % 4];
        spec.rate = i % 5 == 4 ? 48000.0 : 44100.0;
        spec.channels = i % 3 == 0 ? 2 : 1;
        spec.format = i % 3;

        const int root = 28 + r.pick (12); // E1..D#2
        const int variant = i % 20;
        const double swing = r.pick (4) == 0 ? r.uniform (0.58, 0.67) : 0.0;
        const double jitter = r.uniform (1.5, 6.0);
        auto anyOf = [&r] (const std::vector<Rhythm>& rhythms) -> const Rhythm& { return rhythms[(size_t) r.pick ((int) rhythms.size())]; };

        // The figure comes first: it sets the tempo range. Every tenth tempo is on a half.
        const bool halfTempo = i % 10 == 9;
        const bool drumless = variant == 3 || variant == 7 || variant == 11 || variant == 15 || variant == 19;
        const bool bassOnly = variant == 7 || variant == 15, chordsOnly = variant == 11;
        const Kit* kit = nullptr;
        const Pattern* pattern = nullptr;
        const Rhythm* figure = nullptr; // the drum-less loop's figure, or the layer's over drums
        bool fill = false, sixteenthSwing = false;
        int layer = 0; // over drums: 1 bass, 2 chords
        if (drumless)
        {
            figure = &anyOf (bassOnly ? bassRhythms() : (chordsOnly ? chordRhythms() : strumRhythms()));
            spec.kind = std::string (bassOnly ? "bass" : (chordsOnly ? "chords" : "strums")) + "-" + figure->name;
            spec.bpm = r.tempoIn (figure->minBpm, figure->maxBpm, halfTempo);
        }
        else
        {
            kit = &drumKits[spec.rate][(size_t) r.pick (2)];
            pattern = &r.choosePattern (*kit);
            spec.bpm = r.tempoIn (pattern->minBpm, pattern->maxBpm, halfTempo);
            fill = spec.bars >= 2 ? r.pick (3) == 0 : r.pick (6) == 0;
            sixteenthSwing = r.pick (3) == 0;
            layer = r.pick (4);
            // A layer over drums keeps the drums' tempo: the drums give the count.
            if (layer == 1)
                figure = &anyOf (bassRhythms());
            else if (layer == 2)
                figure = &anyOf (chordRhythms());
            spec.kind = (swing > 0.0 ? "drums-swung" : "drums") + std::string (":") + pattern->name + (fill ? "-fill" : "")
                        + (layer == 1 ? "+bass" : (layer == 2 ? "+chords" : ""));
        }

        const double spb = 60.0 / spec.bpm;
        const auto length = (int) std::lround (spec.bars * 4.0 * spb * spec.rate);
        juce::AudioBuffer<float> audio (spec.channels, length);
        audio.clear();
        if (pattern != nullptr)
            r.drums (audio, *kit, *pattern, spec, spb, jitter, swing, fill, sixteenthSwing);
        if (bassOnly || layer == 1)
            r.bass (audio, spec, spb, root, *figure);
        else if (chordsOnly || layer == 2)
            r.chords (audio, spec, spb, root, *figure);
        else if (drumless)
            r.strums (audio, guitars[spec.rate], spec, spb, swing, *figure);

        const float peak = audio.getMagnitude (0, audio.getNumSamples());
        if (peak > 0.0f)
            audio.applyGain (juce::Decibels::decibelsToGain (-1.0f - (float) r.uniform (0.0, 8.0)) / peak);

        static const char* extensions[] = { ".wav", ".flac", ".ogg" };
        const auto file = outDir.getChildFile (juce::String::formatted ("t%04d", i) + extensions[spec.format]);
        if (! writeFile (file, audio, spec.rate, spec.format, i % 2 == 0 ? 16 : 24))
        {
            std::fprintf (stderr, "velto_render_loops: cannot write %s\n", file.getFullPathName().toRawUTF8());
            continue;
        }
        std::fprintf (labels, "%s\t%g\t%d\t%s\n", file.getFullPathName().toRawUTF8(), spec.bpm, spec.bars, spec.kind.c_str());
        ++written;
    }
    std::fclose (labels);
    std::printf ("%d loops rendered into %s\n", written, outDir.getFullPathName().toRawUTF8());
    return written > 0 ? 0 : 1;
}
