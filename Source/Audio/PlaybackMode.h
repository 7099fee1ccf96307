#pragma once

// How the engine applies its pitch ratio: by resampling (tempo and pitch together), by
// time stretching (tempo only) or by pitch shifting (pitch only).
enum class PlaybackMode : int
{
    Varispeed = 0,
    TimeStretch = 1,
    PitchShift = 2
};
