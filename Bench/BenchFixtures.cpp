#include "BenchFixtures.h"

#include <cmath>
#include <cstdlib>

namespace benchfixtures
{
int envCount (const char* name, int fallback, int minimum)
{
    if (auto* env = std::getenv (name))
        return juce::jmax (minimum, juce::String (env).getIntValue());
    return fallback;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bitsPerSample)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    if (out == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> stereoSine (double rate, double seconds)
{
    const int frames = (int) (rate * seconds);
    juce::AudioBuffer<float> data (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto t = (double) i / rate;
        data.setSample (0, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)));
        data.setSample (1, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t)));
    }
    return data;
}
} // namespace benchfixtures
