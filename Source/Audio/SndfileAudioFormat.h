#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Reads audio through libsndfile: WAV, AIFF, FLAC, Ogg Vorbis and MP3 (and whatever else
// the system's libsndfile knows), the format always decided by the file's content, never
// by its name. libsndfile is made and fuzzed for untrusted files; on top of it the reader
// refuses headers that cannot be true (no or too many channels, absurd rates, more frames
// than the bytes can hold, RIFF/RF64/AIFF sizes past the end of the file, an MP3 whose last
// frame is cut) and reports a truncated file instead of padding it with silence: read()
// returns false once the data ends before the length the header promised. An MP3's length
// is what decodes (decoded once at open when short; a long one keeps libsndfile's estimate
// and reads silence past the audio's real end).
//
// Reading only: createWriterFor returns nullptr (export writes through JUCE's writers).
// A format object is stateless and may be shared; each reader belongs to one thread at a
// time, as every AudioFormatReader does.
class SndfileAudioFormat : public juce::AudioFormat
{
public:
    SndfileAudioFormat();

    static constexpr int maxChannels = 8;
    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 1536000.0;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return false; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};
