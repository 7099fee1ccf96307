/*
 * Synthesises test signals as float vectors, writes them to audio files and decodes files back
 * into buffers. Writing goes through writeAudioFile: writeMono repeats one signal over the
 * channels, and the truncated WAV and the MP3 both start from a WAV made that way. Generators and
 * file specs take the sample rate separately, so a caller must give both the same value or the
 * file's pitch and length change. Random signals come from seeded generators, so equal arguments
 * give equal samples.
 */
#include "AudioFixtures.h"

#include "Audio/AudioFileOpener.h"

#include <algorithm>
#include <cmath>

namespace velto::test
{
namespace
{
constexpr double twoPi = 6.283185307179586;

std::unique_ptr<juce::AudioFormat> makeFormat (FixtureFormat format)
{
    switch (format)
    {
        case FixtureFormat::wav:  return std::make_unique<juce::WavAudioFormat>();
        case FixtureFormat::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case FixtureFormat::flac: return std::make_unique<juce::FlacAudioFormat>();
        case FixtureFormat::ogg:  return std::make_unique<juce::OggVorbisAudioFormat>();
    }
    return {};
}
} // namespace

std::vector<float> silence (double seconds, double sampleRate)
{
    // Rounded rather than cut off, so a product just below a whole number does not lose a sample:
    // 0.1 s at 22050 Hz gives 2205.
    return std::vector<float> ((size_t) std::llround (seconds * sampleRate), 0.0f);
}

std::vector<float> sine (double frequency, double seconds, double sampleRate, float level)
{
    std::vector<float> out ((size_t) std::llround (seconds * sampleRate));
    // The phase is computed from the index instead of being summed up, so no error builds up over
    // long signals.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = level * (float) std::sin (twoPi * frequency * (double) i / sampleRate);
    return out;
}

std::vector<float> chord (const std::vector<double>& frequencies, double seconds, double sampleRate, float level)
{
    std::vector<float> out ((size_t) std::llround (seconds * sampleRate), 0.0f);
    // Sharing the level keeps the sum within it even when all peaks meet: three tones at 0.5 get
    // about 0.167 each. No frequencies gives silence instead of a division by zero.
    const float each = frequencies.empty() ? 0.0f : level / (float) frequencies.size();
    for (auto f : frequencies)
        for (size_t i = 0; i < out.size(); ++i)
            out[i] += each * (float) std::sin (twoPi * f * (double) i / sampleRate);
    return out;
}

std::vector<float> square (double frequency, double seconds, double sampleRate, float level)
{
    std::vector<float> out ((size_t) std::llround (seconds * sampleRate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        // Position within the cycle, from 0 up to 1. At 441 Hz and 44100 Hz a cycle is 100
        // samples, 50 high and then 50 low.
        const double phase = std::fmod (frequency * (double) i / sampleRate, 1.0);
        out[i] = phase < 0.5 ? level : -level;
    }
    return out;
}

std::vector<float> clickTrain (double bpm, double seconds, double sampleRate, float level, int clicksPerBeat)
{
    std::vector<float> out ((size_t) std::llround (seconds * sampleRate), 0.0f);
    // In samples, and left fractional: 120 bpm with two clicks per beat at 44100 Hz gives 11025.
    // Each start is rounded on its own, so the tempo does not drift.
    const double interval = 60.0 / bpm / (double) juce::jmax (1, clicksPerBeat) * sampleRate;
    const int clickLength = (int) (0.01 * sampleRate); // 10 ms decaying burst
    // The fixed seed makes each call produce the same clicks.
    juce::Random random (7);
    for (double start = 0.0; start < (double) out.size(); start += interval)
    {
        const auto s = (size_t) std::llround (start);
        // The second condition cuts off a click that would run past the end.
        for (int k = 0; k < clickLength && s + (size_t) k < out.size(); ++k)
        {
            const float env = std::exp (-6.0f * (float) k / (float) clickLength);
            // Added, not assigned, so clicks less than 10 ms apart overlap instead of overwriting
            // each other.
            out[s + (size_t) k] += level * env * (random.nextFloat() * 2.0f - 1.0f);
        }
    }
    return out;
}

std::vector<float> noise (double seconds, double sampleRate, float level, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> out ((size_t) std::llround (seconds * sampleRate));
    for (auto& s : out)
        s = level * (random.nextFloat() * 2.0f - 1.0f);
    return out;
}

// Works on its own copy, leaving the caller's signal as it was. With perSecond at 10, the level
// after 0.1 s is down to about 0.37.
std::vector<float> decaying (std::vector<float> samples, double perSecond, double sampleRate)
{
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] *= (float) std::exp (-perSecond * (double) i / sampleRate);
    return samples;
}

// The channel count comes from the vectors passed in; spec.channels is not read here, only in
// writeMono.
bool writeAudioFile (const juce::File& file, const std::vector<std::vector<float>>& channels, const FixtureSpec& spec)
{
    if (channels.empty())
        return false;
    auto format = makeFormat (spec.format);
    // JUCE's file stream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;

    const int quality = spec.format == FixtureFormat::ogg ? 5 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), spec.sampleRate,
                                                                              (unsigned int) channels.size(),
                                                                              spec.bitsPerSample, {}, quality));
    // On failure JUCE leaves the stream with the caller, so the unique_ptr still frees it.
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    // Each channel keeps its own length; a shorter one ends in silence.
    size_t length = 0;
    for (auto& c : channels)
        length = std::max (length, c.size());
    // Holds the lengthened copies until the write is done, since pointers keeps raw addresses into
    // them. Channels of full length are used in place.
    std::vector<std::vector<float>> padded;
    padded.reserve (channels.size());
    std::vector<const float*> pointers;
    for (auto& c : channels)
    {
        if (c.size() == length)
        {
            pointers.push_back (c.data());
            continue;
        }
        // With channels of 2205 and 1000 samples, the second gets 1205 zeros.
        padded.push_back (c);
        padded.back().resize (length, 0.0f);
        pointers.push_back (padded.back().data());
    }
    // The writer is destroyed on return, which completes the header and closes the file, so it can
    // be read only after this function has ended.
    return writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) length);
}

bool writeMono (const juce::File& file, const std::vector<float>& samples, const FixtureSpec& spec)
{
    // A channel count below one still gives a mono file.
    std::vector<std::vector<float>> channels ((size_t) juce::jmax (1, spec.channels), samples);
    return writeAudioFile (file, channels, spec);
}

juce::String lameEncoder()
{
    for (auto* dir : { "/usr/bin", "/usr/local/bin", "/bin" })
        if (const auto lame = juce::File (dir).getChildFile ("lame"); lame.existsAsFile())
            return lame.getFullPathName();
    return {};
}

bool writeLameMp3 (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate)
{
    const auto lame = lameEncoder();
    const auto wav = file.getSiblingFile (file.getFileNameWithoutExtension() + ".lame-source.wav");
    if (lame.isEmpty() || ! writeAudioFile (wav, channels, { sampleRate, (int) channels.size(), 16, FixtureFormat::wav }))
        return false;
    // With any earlier file gone, the existence check at the end can only see what this run
    // produced.
    file.deleteFile();
    juce::ChildProcess encoder;
    // The exit code is asked for only once the process has ended, within two minutes.
    const bool ok = encoder.start (juce::StringArray { lame, "--quiet", "-t", "-b", "128", wav.getFullPathName(), file.getFullPathName() })
                    && encoder.waitForProcessToFinish (120000) && encoder.getExitCode() == 0;
    // The intermediate WAV goes whether or not the encoding worked.
    wav.deleteFile();
    return ok && file.existsAsFile();
}

bool writeTruncatedWav (const juce::File& file, double seconds, double sampleRate)
{
    if (! writeMono (file, sine (440.0, seconds, sampleRate), { sampleRate, 1, 16, FixtureFormat::wav }))
        return false;
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < 200)
        return false;
    // One second at 44100 Hz holds 88200 bytes of samples; about a third stays, while the header
    // at the front still declares them all.
    data.setSize (data.getSize() / 3);
    return file.replaceWithData (data.getData(), data.getSize());
}

bool writeNonAudio (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithText ("This is not audio, only text pretending to be a sound file.\n");
}

juce::AudioBuffer<float> readAudioFile (const juce::File& file, double* sampleRateOut)
{
    juce::AudioFormatManager manager;
    // Uses the program's own format registration, so tests decode with the same set of formats.
    AudioFileOpener::registerFormats (manager);
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    // Set only on success; after a failed open the caller's value is unchanged.
    if (sampleRateOut != nullptr)
        *sampleRateOut = reader->sampleRate;
    return buffer;
}
} // namespace velto::test
