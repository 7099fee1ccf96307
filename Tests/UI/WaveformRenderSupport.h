#pragma once

#include "UI/WaveformPanel.h"
#include "Waveform/WaveformMetalRenderer.h"

#include <functional>

namespace velto::test
{
// While alive (or until release), the waveform renderers' workers wait before drawing.
struct RendererHeld
{
    RendererHeld() { WaveformMetalRenderer::setDeviceHeldForTesting (true); }
    ~RendererHeld() { release(); }
    void release() { WaveformMetalRenderer::setDeviceHeldForTesting (false); }
};

// While alive, `look` runs each time the panel shows a newly rendered image, after the
// window's own hook.
struct EachImageLanding
{
    EachImageLanding (WaveformPanel& p, std::function<void()> look) : panel (p), chained (p.onImageRendered)
    {
        panel.onImageRendered = [this, look = std::move (look)] (double offset, double zoom)
        {
            if (chained)
                chained (offset, zoom);
            look();
        };
    }
    ~EachImageLanding() { panel.onImageRendered = chained; }

    WaveformPanel& panel;
    std::function<void (double, double)> chained;
};
} // namespace velto::test
