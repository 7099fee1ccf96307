// An output device with no sound card behind it, for benchmarks that need the window's real
// audio callback: its own thread calls the callback on a fixed clock (one block per block
// period, as a card's interrupt would) and logs, for every block, when the call began and
// ended and whether the block held any sound. Added to an AudioDeviceManager as a device type.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <vector>

namespace benchaudio
{
// Blocks as the device rendered them; written by the device thread only, read once the
// reader has seen `count` (the entries below it are complete).
struct BlockLog
{
    struct Block
    {
        double startMs = 0.0; // Time::getMillisecondCounterHiRes at the callback's start
        double endMs = 0.0;   // and at its return
        bool audible = false; // any output sample above -80 dBFS
    };

    explicit BlockLog (size_t capacity = 1 << 17) : blocks (capacity) {}

    std::vector<Block> blocks;
    std::atomic<size_t> count { 0 };
};

class NullDeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "Bench Null";
    static constexpr const char* deviceName = "Null Output";

    NullDeviceType (std::shared_ptr<BlockLog> log, double sampleRate, int blockSize);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override;

private:
    std::shared_ptr<BlockLog> log;
    double rate;
    int block;
};

// Opens the null device on the manager at the given rate and block size; false if it did not open.
bool openNullDevice (juce::AudioDeviceManager& manager, std::shared_ptr<BlockLog> log, double sampleRate, int blockSize);
} // namespace benchaudio
