// The waveform panel's rendering: coalesced asynchronous renders of the visible range,
// raw samples for deep zoom, the pyramid hand-over and the clip check.
#include "WaveformPanel.h"

#include "ThemeManager.h"
#include "Audio/AudioFileOpener.h"
#include "Controllers/ActiveSampleController.h"
#include "Platform/DetachedThread.h"
#include "Platform/PendingRepaints.h"

#include <cmath>

namespace
{
constexpr int rawChunkFrames = 65536;
} // namespace

float WaveformPanel::renderGainOf (float displayGain, float clipGainDb, bool clipGainBypassed)
{
    const float clip = clipGainBypassed ? 1.0f : std::pow (10.0f, 0.05f * clipGainDb);
    return clip * displayGain;
}

float WaveformPanel::getRenderGain() const
{
    return renderGainOf (controller != nullptr ? controller->displayGain : 1.0f, clipGainDb, clipGainBypassed);
}

WaveformPanel::RenderInputs WaveformPanel::currentRenderInputs (bool raw) const
{
    double D = getDurationSeconds();
    if (D <= 0.0)
        D = 0.001;
    const double z = juce::jmax (getZoom ? getZoom() : 1.0, 0.0001);
    const double o = getViewOffset ? getViewOffset() : 0.0;
    RenderInputs in;
    in.serial = pyramidSerial;
    in.width = getWidth();
    in.height = getWaveHeight();
    in.viewStart = o * D;
    in.viewEnd = in.viewStart + D / z;
    in.gain = getRenderGain();
    in.colour = ThemeManager::current().waveDark.getARGB();
    in.raw = raw;
    return in;
}

void WaveformPanel::kickAsyncRender()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const int W = getWidth(), waveH = getWaveHeight();
    if (controller == nullptr || pyramid == nullptr || ! renderer.hasImplementation() || ! fileAvailable || W <= 0
        || waveH <= 0)
        return;

    double D = getDurationSeconds();
    if (D <= 0.0)
        D = 0.001;
    const double z = juce::jmax (getZoom ? getZoom() : 1.0, 0.0001);
    const double o = getViewOffset ? getViewOffset() : 0.0;
    const double viewStart = o * D, viewEnd = viewStart + D / z;
    const float gain = getRenderGain();
    const auto colour = ThemeManager::current().waveDark;

    const bool rawMode = pyramid->sampleRate > 0.0 && pyramid->sampleRate * (D / z) / W <= rawFramesPerPixel;

    const bool raw = rawMode && rawSamplesLoaded && rawSamples.getNumChannels() > 0 && rawSamples.getNumSamples() > 0
                     && rawSampleRate > 0.0;
    const auto inputs = currentRenderInputs (raw);
    if (waveformImage.isValid() && inputs == shownInputs && ! renderInFlight.load())
    {
        // Already on show; a deep view still wants its raw samples.
        if (rawMode && ! rawSamplesLoaded)
            ensureRawSamplesLoadAsync();
        return;
    }

    // Drawn ahead, or still being drawn: a second render of the same image beside it would
    // only take the cores it runs on. It is shown when it lands.
    ahead.awaited = ! raw && isDrawingAhead (inputs);
    if (! raw && (showImageRenderedAhead (inputs, o, z) || ahead.awaited))
    {
        if (rawMode && ! rawSamplesLoaded)
            ensureRawSamplesLoadAsync();
        return;
    }

    if (renderInFlight.exchange (true))
    {
        renderPending = true;
        return;
    }

    if (rawMode && ! rawSamplesLoaded)
        ensureRawSamplesLoadAsync();

    ++rendersStarted;
    juce::Component::SafePointer<WaveformPanel> safe (this);
    auto done = [safe, W, waveH, o, z, serial = pyramidSerial, inputs] (juce::Image image)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        self->renderInFlight = false;

        // An image of the previous sample would flash under the new one until its own render lands.
        if (serial != self->pyramidSerial)
        {
            // The new sample's first image may already have been drawn at once.
            const bool wanted = self->renderPending || ! self->waveformImage.isValid();
            self->renderPending = false;
            if (wanted)
                self->kickAsyncRender();
            self->startMinimapOnceTheFirstImageIsIn();
            return;
        }

        const bool taken = image.isValid() && image.getWidth() == W && image.getHeight() == waveH;
        // A new sample's first image goes out right after this message, not at the window's
        // next repaint tick: someone stepping through the list waits for it on every step.
        const bool firstImage = taken && ! self->waveformImage.isValid();
        if (taken)
        {
            self->waveformImage = image;
            self->shownInputs = inputs;
            self->failedRenderRetries = 0;
        }
        else if (! image.isValid())
        {
            ++self->failedRenderRetries;
        }
        self->imageViewOffset = o;
        self->imageViewZoom = z;

        if (self->onImageRendered)
            self->onImageRendered (o, z);
        self->repaint();
        if (firstImage)
            self->paintPendingSoon();

        if (self->renderPending)
        {
            self->renderPending = false;
            self->kickAsyncRender();
        }
        else if (! taken && ! self->waveformImage.isValid() && self->pyramid != nullptr && self->fileAvailable
                 && self->failedRenderRetries <= maxFailedRenderRetries)
        {
            // A failed first render is tried again a few times; after that the preview stays.
            self->kickAsyncRender();
        }
        self->startMinimapOnceTheFirstImageIsIn();
    };

    lastRenderRaw = raw;
    if (lastRenderRaw)
        renderer.renderAsyncRaw (rawSamples.getArrayOfReadPointers(), rawSamples.getNumChannels(),
                                 rawSamples.getNumSamples(), rawSampleRate, W, waveH, viewStart, viewEnd, gain, colour,
                                 colour, false, std::move (done));
    else
        renderer.renderAsync (pyramid, W, waveH, viewStart, viewEnd, gain, colour, colour, false, std::move (done));
}

void WaveformPanel::renderAhead (std::shared_ptr<const WaveformPeakPyramid> nextPyramid, float gain)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const int W = getWidth(), waveH = getWaveHeight();
    if (nextPyramid == nullptr || ! nextPyramid->isValid() || ! (nextPyramid->sampleRate > 0.0) || W <= 0 || waveH <= 0
        || ! aheadRenderer.hasImplementation())
        return;
    // The inputs a step's load asks for: the whole file (a load resets the view), drawn
    // from the peaks; a file short enough to be drawn from its samples is left alone.
    const double D = (double) nextPyramid->totalSamples / nextPyramid->sampleRate;
    if (D <= 0.0 || nextPyramid->sampleRate * D / W <= rawFramesPerPixel)
        return;
    RenderInputs inputs;
    inputs.width = W;
    inputs.height = waveH;
    // Worked out as kickAsyncRender works them out at offset 0 and zoom 1, so the two compare equal.
    inputs.viewStart = 0.0 * D;
    inputs.viewEnd = inputs.viewStart + D / 1.0;
    inputs.gain = gain;
    inputs.colour = ThemeManager::current().waveDark.getARGB();
    if ((ahead.pyramid == nextPyramid && ahead.inputs == inputs) || ahead.awaited)
        return; // drawn or on its way; or the image on show waits for it

    ahead = {};
    ahead.pyramid = nextPyramid;
    ahead.inputs = inputs;
    ahead.request = ++aheadRequests;
    ++aheadRendersStarted;
    juce::Component::SafePointer<WaveformPanel> safe (this);
    const auto colour = ThemeManager::current().waveDark;
    aheadRenderer.renderAsync (std::move (nextPyramid), W, waveH, inputs.viewStart, inputs.viewEnd, gain, colour, colour,
                               false, [safe, request = ahead.request, W, waveH] (juce::Image image)
                               {
                                   auto* self = safe.getComponent();
                                   if (self == nullptr || self->ahead.request != request)
                                       return;
                                   const bool awaited = self->ahead.awaited;
                                   self->ahead.awaited = false;
                                   if (image.isValid() && image.getWidth() == W && image.getHeight() == waveH)
                                       self->ahead.image = image;
                                   else
                                       self->ahead = {};
                                   // Shown if the panel still asks for it; rendered on the panel's own otherwise.
                                   if (awaited)
                                       self->kickAsyncRender();
                               });
}

bool WaveformPanel::isDrawingAhead (const RenderInputs& inputs) const
{
    auto wanted = inputs;
    wanted.serial = 0;
    return ahead.pyramid != nullptr && ! ahead.image.isValid() && ahead.pyramid == pyramid && ahead.inputs == wanted;
}

bool WaveformPanel::showImageRenderedAhead (const RenderInputs& inputs, double offset, double zoom)
{
    auto wanted = inputs;
    wanted.serial = 0;
    if (! ahead.image.isValid() || ahead.pyramid != pyramid || ! (ahead.inputs == wanted))
        return false;

    waveformImage = ahead.image;
    shownInputs = inputs;
    failedRenderRetries = 0;
    imageViewOffset = offset;
    imageViewZoom = zoom;
    lastRenderRaw = false;
    ahead = {};
    if (onImageRendered)
        onImageRendered (offset, zoom);
    // The step's frame, with the image, right after the step: nothing else is awaited.
    repaint();
    paintPendingSoon();
    startMinimapOnceTheFirstImageIsIn();
    return true;
}

void WaveformPanel::paintPendingSoon (int attempt)
{
    // Right after the message that asked for it (a key's whole step, scroll included),
    // not at the window's next repaint tick. While the window's last frame is still on its
    // way to the screen nothing can be painted: a millisecond later it usually can, where
    // the tick would come up to a frame later.
    juce::Component::SafePointer<WaveformPanel> safe (this);
    auto paint = [safe, attempt]
    {
        if (auto* self = safe.getComponent())
            if (auto* peer = self->getPeer())
                if (! PendingRepaints::paintNow (*peer) && attempt < paintRetries)
                    self->paintPendingSoon (attempt + 1);
    };
    if (attempt == 0)
        juce::MessageManager::callAsync (std::move (paint));
    else
        juce::Timer::callAfterDelay (1, std::move (paint));
}

void WaveformPanel::markWaveformDirty()
{
    waveformDirty = true;
    kickAsyncRender();
    repaint();
    minimap.repaint();
}

//==============================================================================
void WaveformPanel::cancelRawLoad()
{
    if (rawCancel != nullptr)
        *rawCancel = true;
    rawCancel.reset();
}

void WaveformPanel::ensureRawSamplesLoadAsync()
{
    if (rawLoading || controller == nullptr || pyramid == nullptr)
        return;

    // Whether the file is still there is the loader's to find out: a look here would hold
    // the window on a stalled drive.
    const auto file = controller->currentFile;
    if (file.getFullPathName().isEmpty())
        return;
    const RawLoadKey key { controller->currentSampleId, controller->getSampleGeneration() };
    if (rawSamplesKey == key)
        return;

    rawLoading = true;
    rawSamplesKey = key;
    cancelRawLoad();
    rawCancel = std::make_shared<std::atomic<bool>> (false);

    juce::Component::SafePointer<WaveformPanel> safe (this);
    auto shared = rawShared;
    auto cancel = rawCancel;
    auto* formats = &formatManager;

    // Counted before the launch, so the destructor also waits for a loader not yet started.
    shared->inFlight.fetch_add (1);
    const bool launched = launchDetachedThread ([safe, shared, cancel, formats, file, key]
    {
        struct Count
        {
            std::atomic<int>& n;
            ~Count() { n.fetch_sub (1); }
        } count { shared->inFlight };

        const auto stopped = [&] { return shared->destroying.load() || cancel->load(); };
        if (stopped())
            return;

        try
        {
            auto reader = AudioFileOpener::createReader (*formats, file);
            if (reader == nullptr)
                return;
            const juce::int64 length = reader->lengthInSamples;
            const int channels = (int) juce::jmin ((unsigned int) 2, reader->numChannels);
            if (length <= 0 || channels <= 0 || length * channels > maxRawSamples)
                return;

            juce::AudioBuffer<float> buffer (channels, (int) length);
            for (juce::int64 start = 0; start < length; start += rawChunkFrames)
            {
                if (stopped())
                    return;
                const int n = (int) juce::jmin ((juce::int64) rawChunkFrames, length - start);
                float* dest[2] = { buffer.getWritePointer (0, (int) start),
                                   channels > 1 ? buffer.getWritePointer (1, (int) start) : nullptr };
                if (! reader->read (dest, channels, start, n))
                    return;
            }

            const double rate = reader->sampleRate;
            reader.reset();
            if (stopped())
                return;

            if (testHookRawSamplesRead)
                testHookRawSamplesRead();
            auto delivered = std::make_shared<juce::AudioBuffer<float>> (std::move (buffer));
            juce::MessageManager::callAsync ([safe, delivered, rate, key]
            {
                auto* self = safe.getComponent();
                if (self == nullptr || self->rawSamplesKey != key)
                    return;
                self->rawSamples = std::move (*delivered);
                self->rawSampleRate = rate;
                self->rawSamplesLoaded = true;
                self->kickAsyncRender();
            });
        }
        catch (...)
        {
        }
    });
    if (! launched)
        shared->inFlight.fetch_sub (1);
}

//==============================================================================
void WaveformPanel::rebuildClipPeaks()
{
    clipPeaks.clear();
    if (pyramid == nullptr || ! pyramid->isValid())
        return;
    // The finest level with no more entries than a screen could ever mark: an hour's base
    // level has millions, which the message thread would walk on every delivery and
    // every gain change. A coarser peak keeps its finer peaks' extremes, so what clips
    // still does.
    constexpr size_t maxEntries = 65536;
    size_t level = 0;
    while (pyramid->getLevelForChannel (0, level).peaks.size() > maxEntries
           && ! pyramid->getLevelForChannel (0, level + 1).peaks.empty())
        ++level;
    const auto& base = pyramid->getLevelForChannel (0, level);
    if (base.peaks.empty())
        return;

    const auto& right = pyramid->getLevelForChannel (1, level);
    const bool stereo = pyramid->channels.size() >= 2;
    clipPeaks.reserve (base.peaks.size());
    for (size_t i = 0; i < base.peaks.size(); ++i)
    {
        float peak = juce::jmax (-base.peaks[i].min, base.peaks[i].max);
        if (stereo && right.peaks.size() > i)
            peak = juce::jmax (peak, juce::jmax (-right.peaks[i].min, right.peaks[i].max));
        const double position = ((double) i + 0.5) * (double) base.samplesPerPeak / (double) pyramid->totalSamples;
        clipPeaks.push_back ({ (float) position, peak });
    }
}

void WaveformPanel::recheckClip (float gain)
{
    clipPositions.clear();
    for (const auto& entry : clipPeaks)
        if (entry.peak * gain >= 1.0f)
            clipPositions.push_back (entry.position);
    if (onClippingChanged)
        onClippingChanged (! clipPositions.empty());
    repaint();
}

void WaveformPanel::startMinimapOnceTheFirstImageIsIn()
{
    if (minimapWaitsForSerial == 0 || minimapWaitsForSerial != pyramidSerial || isRenderInFlight())
        return;
    minimapWaitsForSerial = 0;
    // After the paint the first image asked for, which was posted first.
    juce::Component::SafePointer<WaveformPanel> safe (this);
    juce::MessageManager::callAsync ([safe, serial = pyramidSerial]
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->pyramidSerial == serial)
            self->minimap.kickAsyncRender();
    });
}

void WaveformPanel::setPyramid (std::shared_ptr<const WaveformPeakPyramid> newPyramid, bool imageBeforeMinimap)
{
    JUCE_ASSERT_MESSAGE_THREAD

    pyramid = std::move (newPyramid);
    ++pyramidSerial;
    minimapWaitsForSerial = 0;

    minimap.pyramid = pyramid;
    minimap.image = {};
    if (! imageBeforeMinimap)
        minimap.kickAsyncRender();
    minimap.repaint();

    // The image drawn from the previous pyramid goes with it; the preview shows until the new one lands.
    waveformImage = {};
    previewImage = {};
    ahead.awaited = false;
    waveformDirty = true;
    transientOverlayDirty = true;
    failedRenderRetries = 0;

    rebuildClipPeaks();
    recheckClip (getDisplayGain ? getDisplayGain() : 1.0f);

    rawSamplesLoaded = false;
    if (rawSamples.getNumChannels() > 0 || rawSamples.getNumSamples() > 0)
        rawSamples.setSize (0, 0);
    rawLoading = false;
    cancelRawLoad();
    if (pyramid == nullptr || controller == nullptr)
        rawSamplesKey.reset();

    kickAsyncRender();
    if (imageBeforeMinimap)
    {
        // The strip's render would take the cores the panel's image is being drawn on.
        minimapWaitsForSerial = pyramidSerial;
        startMinimapOnceTheFirstImageIsIn();
    }
}
