/*
 * Renders a Groove to mono samples by adding its voices into one buffer of the loop's exact
 * length. Bass, chords and strums are laid down first, each only if its pattern has 16 characters,
 * then the drum lanes, which must hold 16 characters each. A pattern step becomes a time in beats,
 * then a sample index, and writes wrap modulo the length so tails run into the start. One random
 * generator serves timing, level and noise.
 */
#include "Support/GrooveFixtures.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <random>

namespace velto::test
{
// A drum loop as played: synthesised kick, snare and hat hits with a few ms of timing jitter
// and varied velocity, cut to exactly `bars` bars, the ring-out wrapped round to the start.
std::vector<float> renderGroove (const Groove& g, double bpm, int bars, double sampleRate)
{
    const double beat = 60.0 / bpm;
    // Rounded once for the whole loop, so bars gather no rounding error: 2 bars at 120 bpm and
    // 22050 Hz give 88200 samples.
    const auto length = (size_t) std::lround (bars * 4 * beat * sampleRate);
    std::vector<float> out (length, 0.0f);
    // The fixed seed makes equal arguments give equal loops. The layers share this one sequence,
    // so adding a bass note also changes the jitter and noise of the drums rendered after it.
    std::mt19937 random (7);
    std::normal_distribution<double> jitter (0.0, 0.003);
    std::uniform_real_distribution<float> velocity (0.75f, 1.0f);

    auto hit = [&] (double seconds, int kind, float level)
    {
        const auto start = (long) std::lround (seconds * sampleRate);
        // The lengths suit the decay rates below: by the cut the kick's envelope is down to about
        // 3 % and the snare's and hat's to about 1 %, so hits need no fade-out.
        const int n = (int) (sampleRate * (kind == 0 ? 0.3 : kind == 1 ? 0.2 : 0.05));
        double previous = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / sampleRate;
            double v;
            // The phase is the integral of 50 + 60 * exp(-40t) Hz, so the pitch glides from 110 Hz
            // down towards 50 Hz.
            if (kind == 0)
                v = std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 * t + 60.0 * (1.0 - std::exp (-t * 40.0)) / 40.0)) * std::exp (-t * 12.0);
            else
                v = ((double) (random() % 2001) / 1000.0 - 1.0) * std::exp (-t * (kind == 1 ? 25.0 : 90.0));
            if (g.acoustic && kind == 2)
            {
                const double white = v;
                v = white - previous;
                previous = white;
            }
            else if (g.acoustic && kind == 1)
                v = 0.6 * v + 0.8 * std::sin (2.0 * juce::MathConstants<double>::pi * 185.0 * t) * std::exp (-t * 30.0);
            // The start must not be negative, since % would keep the sign and the cast would turn
            // it into a huge index; the caller clamps the time to 0.
            auto& sample = out[(size_t) ((start + i) % (long) length)];
            sample += (float) (v * level * (kind == 2 ? 0.35 : 0.8));
        }
    };

    // One chord per bar (C, A minor, F, G), six strings plucked 12 ms apart.
    auto strum = [&] (double seconds, double ringSeconds, int bar, bool down, float level)
    {
        static const double chords[4][6] = { { 130.8, 164.8, 196.0, 261.6, 329.6, 392.0 },
                                             { 110.0, 164.8, 220.0, 261.6, 329.6, 440.0 },
                                             { 87.3, 130.8, 174.6, 220.0, 261.6, 349.2 },
                                             { 98.0, 123.5, 146.8, 196.0, 246.9, 392.0 } };
        const auto start = (long) std::lround (seconds * sampleRate);
        const int n = (int) (ringSeconds * sampleRate);
        for (int s = 0; s < 6; ++s)
        {
            const double hz = chords[bar % 4][down ? s : 5 - s];
            // The sixth string enters 60 ms after the first, yet all stop at n, so later strings
            // ring for less time.
            const int delay = (int) (s * 0.012 * sampleRate);
            for (int i = delay; i < n; ++i)
            {
                const double t = (i - delay) / sampleRate;
                double v = 0.0;
                for (int h = 1; h <= 5; ++h)
                    v += std::sin (2.0 * juce::MathConstants<double>::pi * hz * h * t) / h;
                const double fade = std::min (1.0, (n - i) / (0.01 * sampleRate));
                out[(size_t) ((start + i) % (long) length)] += (float) (0.1 * level * v * std::exp (-t * 3.0) * fade);
            }
        }
    };
    // A synthesised bass: a saw through a one-pole low-pass, one note per 'b', pitch per beat.
    if (std::strlen (g.bass) == 16)
        for (int bar = 0; bar < bars; ++bar)
            for (int step = 0; step < 16; ++step)
            {
                if (g.bass[step] != 'b')
                    continue;
                // A note lasts until the next mark or the end of the bar, even if the next bar
                // opens with a rest. In "b..b" the first note spans 3 steps, which at 120 bpm and
                // the 0.9 below sounds for 0.3375 s.
                int next = step + 1;
                while (next < 16 && g.bass[next] == '.')
                    ++next;
                static const int degrees[] = { 0, 7, 5, 3, 10, 12, 0, 5 };
                // The integer division step / 4 picks the beat, so the line repeats every two
                // bars. In bar 1, step 6 gives index 5, 12 semitones up, 110 Hz.
                const double hz = 55.0 * std::pow (2.0, degrees[(bar * 4 + step / 4) % 8] / 12.0);
                const auto start = (long) std::lround (((bar * 4 + step / 4.0) * beat + jitter (random)) * sampleRate);
                const int n = (int) ((next - step) * beat / 4.0 * 0.9 * sampleRate);
                double phase = 0.0, lp = 0.0;
                const double cutoff = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 900.0 / sampleRate);
                for (int i = 0; i < n; ++i)
                {
                    phase += hz / sampleRate;
                    phase -= std::floor (phase);
                    lp += cutoff * (2.0 * phase - 1.0 - lp);
                    const double t = i / sampleRate;
                    const double env = std::min (1.0, t / 0.004) * std::exp (-t * 3.0) * std::min (1.0, (n - i) / (0.005 * sampleRate));
                    // Jitter can put the loop's first note before 0, so the start is clamped here.
                    out[(size_t) ((std::max (0L, start) + i) % (long) length)] += (float) (0.4 * g.layer * lp * env);
                }
            }
    if (std::strlen (g.chords) == 16)
        for (int bar = 0; bar < bars; ++bar)
            for (int step = 0; step < 16; ++step)
            {
                if (g.chords[step] != 'c')
                    continue;
                int next = step + 1;
                while (next < 16 && g.chords[next] == '.')
                    ++next;
                static const int triads[4][3] = { { 0, 4, 7 }, { 9, 12, 16 }, { 5, 9, 12 }, { 7, 11, 14 } };
                const auto start = (long) std::lround (((bar * 4 + step / 4.0) * beat + jitter (random)) * sampleRate);
                const int n = (int) ((next - step) * beat / 4.0 * 0.85 * sampleRate);
                const double cutoff = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 2500.0 / sampleRate);
                for (int note = 0; note < 3; ++note)
                {
                    // One saw per chord tone, the lowest 0.2 % flat and the highest 0.2 % sharp.
                    const double hz = 130.8 * std::pow (2.0, triads[bar % 4][note] / 12.0) * (1.0 + 0.002 * (note - 1));
                    double phase = 0.0, lp = 0.0;
                    for (int i = 0; i < n; ++i)
                    {
                        phase += hz / sampleRate;
                        phase -= std::floor (phase);
                        lp += cutoff * (2.0 * phase - 1.0 - lp);
                        const double t = i / sampleRate;
                        const double env = std::min (1.0, t / 0.01) * (0.6 + 0.4 * std::exp (-t * 4.0)) * std::min (1.0, (n - i) / (0.01 * sampleRate));
                        out[(size_t) ((std::max (0L, start) + i) % (long) length)] += (float) (0.1 * g.layer * lp * env);
                    }
                }
            }
    if (std::strlen (g.strums) == 16)
        for (int bar = 0; bar < bars; ++bar)
            for (int step = 0; step < 16; ++step)
            {
                const char c = g.strums[step];
                if (c == '.')
                    continue;
                int next = step + 1;
                while (next < 16 && g.strums[next] == '.')
                    ++next;
                double position = step / 4.0;
                // Swing moves the odd sixteenths here, by half the drums' shift: 0.64 would put
                // step 1 at 0.32 of a beat, not 0.25.
                if (step % 2 == 1)
                    position += (g.swing - 0.5) * 0.5;
                strum (std::max (0.0, (bar * 4 + position) * beat + jitter (random)), (next - step) * beat / 4.0, bar, c == 'd',
                       velocity (random) * (c == 'd' ? 1.0f : 0.6f));
            }

    for (int bar = 0; bar < bars; ++bar)
        for (int step = 0; step < 16; ++step)
        {
            double position = step / 4.0;
            // Only the third sixteenth of a beat moves: with swing 0.64, step 2 falls at 0.64 of a
            // beat instead of 0.5.
            if (step % 4 == 2)
                position += g.swing - 0.5;
            const double t = (bar * 4 + position) * beat;
            const char* lanes[] = { g.kick, g.snare, g.hat };
            for (int kind = 0; kind < 3; ++kind)
                if (const char c = lanes[kind][step]; c != '.')
                    hit (std::max (0.0, t + jitter (random)), kind, velocity (random) * (c == 'X' ? 1.0f : 0.7f));
        }
    return out;
}
} // namespace velto::test
