#pragma once

// Played loops for the tempo detector: drum grooves, strums, bass lines and synth layers,
// synthesised at any tempo and sample rate.
#include <vector>

namespace velto::test
{
// One bar of sixteenth steps per instrument: 'X' accented, 'x' played, '.' rest.
struct Groove
{
    const char* name;
    const char* kick;
    const char* snare;
    const char* hat;
    double swing; // where the off-beat eighth falls within the beat: 0.5 straight
    // An acoustic kit: the snare has a tuned body under its noise, the hats are only hiss
    // (first-differenced noise), so kick, snare and hats differ by band as on a real kit.
    bool acoustic = false;
    // Strummed chords, no drums: 'd' a strum down (low string first), 'u' a softer one up,
    // each ringing until the next. Empty: none.
    const char* strums = "";
    const char* bass = "";
    // Synth chords, three detuned saws per note: 'c' one that holds until the next 'c'.
    const char* chords = "";
    // Gain of the bass and the chords.
    double layer = 1.0;
};

// A drum loop as played: synthesised kick, snare and hat hits with a few ms of timing jitter
// and varied velocity, cut to exactly `bars` bars, the ring-out wrapped round to the start.
std::vector<float> renderGroove (const Groove& g, double bpm, int bars, double sampleRate);

inline const Groove straight { "straight", "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.5 };
inline const Groove syncopated { "syncopated", "X..x..x...X..x..", "....X..x.x..X..x", "xxxxxxxxxxxxxxxx", 0.5 };
inline const Groove swung { "swung", "X.....x.X.......", "....X.......X..x", "x.x.x.x.x.x.x.x.", 0.64 };
inline const Groove rock { "rock", "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.5, true };
inline const Groove funk { "funk", "X..x..x...X..x..", "....X..x.x..X..x", "xxxxxxxxxxxxxxxx", 0.5, true };
inline const Groove broken { "broken", "X..x...x..x.....", "....x......x.x..", "x.xx.x.xx.xx.x.x", 0.5, true };
inline const Groove house { "house", "X...X...X...X...", "....x.......x...", "..X...X...X...X.", 0.5, true };
inline const Groove shuffle { "shuffle", "X.......X..x....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.62, true };
// The snare on beat 3 alone under hats in sixteenths: a half-time feel, not a backbeat at half
// the tempo, whose hats would run in thirty-seconds.
inline const Groove trap { "trap", "X......x..x.....", "........X.......", "xxxxxxxxxxxxxxxx", 0.5, true };
// Loops without drums: strummed chords and bass lines, where the spectral flux of the notes
// alone shows the beat. One bar of a bass line repeats only a few times within the file.
inline const char* const none = "................";
inline const Groove strums { "strums", none, none, none, 0.5, false, "d.d.d.du.ud.d.du" };
inline const Groove strummed { "strummed", none, none, none, 0.5, false, "d...d.u.d...d.u." };
inline const Groove bass8 { "basseighths", none, none, none, 0.5, false, "", "b.b.b.b.b.b.b.b." };
inline const Groove bassDotted { "bassdotted", none, none, none, 0.5, false, "", "b..b..b.b..b..b." };
inline const Groove bass4 { "bassquarters", none, none, none, 0.5, false, "", "b...b...b...b..." };
// Drums under a loud synth layer, which holds notes over the hits and raises the level the
// transient detector measures against: the drums still give the tempo.
inline const Groove jazzChords { "jazzchords", "X.........X.....", "....x.......x...", "x...x..xx...x..x", 0.62, true, "", "", "c.......c.......", 6.0 };
inline const Groove rockChords { "rockchords", "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.5, true, "", "", "c.......c.......", 6.0 };
inline const Groove rockStabs { "rockstabs", "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.5, true, "", "", "c..c..c...c..c..", 6.0 };
inline const Groove brokenBass { "brokenbass", "X..x...x..x.....", "....x......x.x..", "x.xx.x.xx.xx.x.x", 0.5, true, "", "b..b..b.b..b..b.", "", 6.0 };
inline const Groove shuffleBass { "shufflebass", "X.......X..x....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.62, true, "", "b...b...b...b...", "", 6.0 };
} // namespace velto::test
