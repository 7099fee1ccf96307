#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

// Stands in for an audio device in tests: a thread that pulls blocks from a source at a
// multiple of real time and records what it got into preallocated memory. Keep the speed
// modest where the sound matters: a read-ahead buffer that has nothing to do sleeps 100 ms,
// and a device far faster than real time would run it dry.
class FakeAudioDevice
{
public:
    FakeAudioDevice (juce::AudioSource& s, int block = 512, int channels = 2, double maxSeconds = 20.0, double rate = 44100.0)
        : source (s), blockSize (block), sampleRate (rate), buffer (channels, block)
    {
        recording.assign ((size_t) channels, std::vector<float> ((size_t) (maxSeconds * rate), 0.0f));
    }

    ~FakeAudioDevice() { stop(); }

    // `beforeBlock` runs on the device thread before every block (for example to let a
    // read-ahead catch up when the machine is too slow for the chosen speed).
    void start (double speed = 2.0, std::function<void()> beforeBlock = {})
    {
        stop();
        running = true;
        const auto sleepMicros = (int) (1.0e6 * blockSize / sampleRate / speed);
        thread = std::thread ([this, sleepMicros, beforeBlock]
        {
            while (running.load())
            {
                if (beforeBlock)
                    beforeBlock();
                buffer.clear();
                source.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, blockSize));
                const auto at = (size_t) frames.load();
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < blockSize && at + (size_t) i < recording[(size_t) ch].size(); ++i)
                        recording[(size_t) ch][at + (size_t) i] = buffer.getSample (ch, i);
                frames.store ((juce::int64) juce::jmin (at + (size_t) blockSize, recording[0].size()));
                std::this_thread::sleep_for (std::chrono::microseconds (sleepMicros));
            }
        });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    // Only while stopped.
    void clearRecording() { frames = 0; }
    const std::vector<float>& channel (int ch) const { return recording[(size_t) ch]; }
    juce::int64 framesRecorded() const { return frames.load(); }

private:
    juce::AudioSource& source;
    int blockSize;
    double sampleRate;
    juce::AudioBuffer<float> buffer;
    std::vector<std::vector<float>> recording;
    std::atomic<juce::int64> frames { 0 };
    std::atomic<bool> running { false };
    std::thread thread;
};
