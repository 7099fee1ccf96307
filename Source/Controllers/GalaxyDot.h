#pragma once

#include <cstdint>

// One dot of the galaxy map. As the browser controller delivers it, x is the sample's
// spectral centroid in Hz and y its noisiness (0..1); the map later replaces both with
// its placed position (0..1). Plain value.
struct GalaxyDot
{
    int32_t id = -1;
    float x = 0.0f;
    float y = 0.0f;
    int8_t category = -1;
};
