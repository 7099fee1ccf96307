#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <vector>

class ClipGainEnvelope;

// The edit state of one sample frozen for a variation render (fields as the parameters of
// the same names of AudioRenderer::renderProcessed).
struct RenderSnapshot
{
    double semitones = 0.0;
    bool reverse = false;
    float gain = 1.0f;
    double fadeInSec = 0.0;
    double fadeOutSec = 0.0;
    double startSec = 0.0;
    double endSec = 0.0;
    int mode = 0; // PlaybackMode: 0 varispeed, 1 time-stretch, 2 pitch-shift
    // A pitch shift on top that leaves the length alone: a key change under a time-stretch,
    // whose semitones change only the tempo.
    double transposeSemitones = 0.0;
};

// Offline rendering of edited audio to WAV files, never changing a source file.
// A request that changes nothing answers with the source itself; every other request is
// answered with a file in the render cache (AppPaths::renderCacheFolder()), named "vw_" plus
// a hash of the request, so an identical request is served from disk next time.
// Stateless static operations: any thread may call them, several at once; they share only
// the file system. Callers keep the envelope and the cancel flag alive during a call.
class AudioRenderer
{
public:
    struct RenderResult
    {
        enum Status
        {
            Unchanged = 0,
            Rendered = 1,
            Failed = 2,
            Cancelled = 3
        };

        int status = Failed;
        juce::File file;    // Unchanged: the source; Rendered: the cached WAV; else empty
        juce::String error; // Failed: the message; Cancelled: "Cancelled"
    };

    // Renders the source with the edits (mode: 0 varispeed, 1 time-stretch, 2 pitch-shift;
    // transposeSemitones shifts the pitch on top of any mode, keeping the length).
    // bitDepth, sampleRate and numChannels of 0 or less follow the source. Blocking.
    static RenderResult renderProcessed (juce::AudioFormatManager& formats, const juce::File& source,
                                         double startSec, double endSec, double semitones, float gain,
                                         int bitDepth, double sampleRate, int numChannels, int mode,
                                         bool reverse, bool normalize, float normalizeDb,
                                         double fadeInSec, double fadeOutSec,
                                         const ClipGainEnvelope* clipGain, const std::atomic<bool>* cancel,
                                         double transposeSemitones = 0.0);

    // Renders a variation's frozen edit state. Returns the rendered file, or the source when
    // nothing needed rendering. A failed render returns an empty File and, when errorOut is
    // given, the reason. digestOut (optional) receives the lower-case hex SHA-256 of the
    // returned file, or stays empty when there is none or it cannot be read.
    static juce::File renderForVariation (juce::AudioFormatManager& formats, const juce::File& source,
                                          const RenderSnapshot& snapshot, int bitDepth, double sampleRate,
                                          int numChannels, bool normalize, float normalizeDb,
                                          juce::String* digestOut, juce::String* errorOut = nullptr);

    // Cuts the source at the given times (seconds, ascending) and writes slice k as
    // "<stem>_Slice_<k>.wav" into the folder, or under a free name "<stem>_Slice_<k> (n).wav"
    // when that name is taken. Slices shorter than 0.05 s are skipped. True when every slice
    // that was not skipped was written.
    static bool exportSlicesToDirectory (juce::AudioFormatManager& formats, const juce::File& source,
                                         const juce::File& destinationFolder, const std::vector<double>& cuts,
                                         int bitDepth, double sampleRate, const std::atomic<bool>* cancel);

    // Deletes "vw_" files in the render cache folder that are more than an hour old.
    // Meant for a background thread at start-up.
    static void sweepStaleRenderFiles();

    // The cache file's hash text for a cache key (exposed for tests).
    static juce::String hashCacheKey (const juce::String& key);

    // A reader from the first registered format that accepts the file's extension and
    // reads it with a finite positive rate and at least one channel, or null.
    static std::unique_ptr<juce::AudioFormatReader> openSource (juce::AudioFormatManager& formats, const juce::File& source);
};
