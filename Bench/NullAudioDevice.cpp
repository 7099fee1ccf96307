/*
 * Simulates a stereo sound card by running a thread that calls the JUCE audio callback once per
 * block period and records each call in a shared BlockLog. openNullDevice registers the device
 * type with a manager and selects it; the manager then has the type create a device, opens it and
 * starts it. The type hands its log pointer to each device it creates, so the caller can read the
 * results through its own copy. Rate and block size are fixed at construction, and the device
 * reports them as its sole choices.
 */
#include "NullAudioDevice.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace benchaudio
{
namespace
{
class NullDevice : public juce::AudioIODevice
{
public:
    NullDevice (std::shared_ptr<BlockLog> logToUse, double sampleRate, int blockSize)
        : juce::AudioIODevice (NullDeviceType::deviceName, NullDeviceType::typeName),
          log (std::move (logToUse)),
          rate (sampleRate),
          block (blockSize),
          output (2, blockSize)
    {
    }

    // Joins the device thread before the members it uses are destroyed; destroying a std::thread
    // that is still joinable would terminate the program.
    ~NullDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { block }; }
    int getDefaultBufferSize() override { return block; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback == nullptr || running.load())
            return;
        callback = newCallback;
        callback->audioDeviceAboutToStart (this);
        // Set before the thread exists, because run() leaves its loop as soon as it reads false.
        // The callback has been prepared by then, so its first block cannot arrive ahead of
        // audioDeviceAboutToStart.
        running = true;
        thread = std::thread ([this] { run(); });
    }

    void stop() override
    {
        // The exchange lets one caller through, so a repeated stop, or the one made by close(),
        // does nothing. Must not be called from the audio callback, since the thread would then
        // join itself.
        if (! running.exchange (false))
            return;
        // Waits for the block in progress, so no callback can follow audioDeviceStopped. The wait
        // includes what is left of the current sleep, up to about one period.
        if (thread.joinable())
            thread.join();
        if (callback != nullptr)
            callback->audioDeviceStopped();
        callback = nullptr;
    }

    bool isPlaying() override { return running.load(); }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    // Binary 11: output channels 0 and 1 are active.
    juce::BigInteger getActiveOutputChannels() const override { return juce::BigInteger (3); }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    void run()
    {
        // A sound card's thread runs ahead of everything else; without the right to, the
        // clock keeps its ordinary priority and its jitter shows in the log.
        sched_param param {};
        param.sched_priority = 10;
        pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);

        using clock = std::chrono::steady_clock;
        // For example, 512 frames at 48000 Hz give 10,666,667 ns.
        const auto period = std::chrono::nanoseconds ((long long) std::llround (1.0e9 * block / rate));
        auto next = clock::now();
        while (running.load())
        {
            // Deadlines advance from the previous deadline, not from the wake-up time, so lateness
            // does not accumulate. After an overlong callback the sleep returns at once until the
            // clock has caught up.
            next += period;
            std::this_thread::sleep_until (next);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            output.clear();
            callback->audioDeviceIOCallbackWithContext (nullptr, 0, output.getArrayOfWritePointers(), 2, block, {});
            const auto end = juce::Time::getMillisecondCounterHiRes();
            // Measured after the end time is taken, so scanning the buffer does not count towards
            // the logged duration.
            const bool audible = output.getMagnitude (0, block) > 1.0e-4f;
            const auto i = log->count.load();
            // Once the log is full, further blocks still play but are not recorded.
            if (i < log->blocks.size())
            {
                log->blocks[i] = { start, end, audible };
                // Published after the entry is written, so a reader that sees the new count also
                // sees a complete block.
                log->count.store (i + 1);
            }
        }
    }

    std::shared_ptr<BlockLog> log;
    double rate;
    int block;
    juce::AudioBuffer<float> output;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::atomic<bool> running { false };
    bool opened = false;
    std::thread thread;
};
} // namespace

NullDeviceType::NullDeviceType (std::shared_ptr<BlockLog> logToUse, double sampleRate, int blockSize)
    : juce::AudioIODeviceType (typeName),
      log (std::move (logToUse)),
      rate (sampleRate),
      block (blockSize)
{
}

juce::StringArray NullDeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? juce::StringArray() : juce::StringArray (deviceName);
}

int NullDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return device != nullptr && ! asInput && device->getName() == deviceName ? 0 : -1;
}

juce::AudioIODevice* NullDeviceType::createDevice (const juce::String& outputName, const juce::String&)
{
    // An empty name is accepted as the default output. The caller owns the returned device.
    return outputName.isEmpty() || outputName == deviceName ? new NullDevice (log, rate, block) : nullptr;
}

bool openNullDevice (juce::AudioDeviceManager& manager, std::shared_ptr<BlockLog> log, double sampleRate, int blockSize)
{
    manager.addAudioDeviceType (std::make_unique<NullDeviceType> (std::move (log), sampleRate, blockSize));
    // The type must be current before the setup is applied, because the manager looks up the
    // device name within its current type.
    manager.setCurrentAudioDeviceType (NullDeviceType::typeName, true);
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = NullDeviceType::deviceName;
    setup.inputDeviceName = {};
    setup.sampleRate = sampleRate;
    setup.bufferSize = blockSize;
    setup.useDefaultOutputChannels = true;
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    const auto error = manager.setAudioDeviceSetup (setup, true);
    auto* device = manager.getCurrentAudioDevice();
    // An empty error alone is not enough: the current device must also be of this type and already
    // running its thread.
    return error.isEmpty() && device != nullptr && device->getTypeName() == NullDeviceType::typeName && device->isPlaying();
}
} // namespace benchaudio
