#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

// Read-ahead buffer between a file's reader source and the audio thread: a background
// time-slice thread decodes ahead of the play position into a ring, so the audio thread
// never touches the disk; `reset` drops the buffered range at once (for example after the
// reader changed direction) so the next chunk is read afresh.
//
// Owned by a playback context; the source it reads is owned only when asked.
// Threads: the audio thread calls getNextAudioBlock, which takes no lock the reading
// thread holds: it reads the buffered range from atomics and copies from ring samples the
// reading thread does not write while they are in that range (data dropped by a seek or
// reset during the copy is noticed afterwards). It try-locks only against prepare and
// release, and when the buffer holds nothing for the play position it delivers silence
// without advancing; a block waitForNextAudioBlockReady reported ready is delivered, even
// while the reading thread is stalled part-way through its own bookkeeping. The time-slice
// thread runs useTimeSlice. Control and loader threads call prepareToPlay,
// releaseResources, setNextReadPosition, reset, stopReadingAhead and
// waitForNextAudioBlockReady.
class ResettableBufferingAudioSource : public juce::PositionableAudioSource,
                                       private juce::TimeSliceClient
{
public:
    ResettableBufferingAudioSource (juce::PositionableAudioSource* source, juce::TimeSliceThread& backgroundThread,
                                    bool deleteSourceWhenDeleted, int numberOfSamplesToBuffer,
                                    int numberOfChannels = 2, bool prefillBufferOnPrepareToPlay = true);
    ~ResettableBufferingAudioSource() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping (bool shouldLoop) override;

    // Waits at most `timeoutMs` until the next block is buffered (the engine asks for 50 ms).
    bool waitForNextAudioBlockReady (const juce::AudioSourceChannelInfo& info, juce::uint32 timeoutMs);

    // Reads the next chunk into the ring; false when nothing needed reading.
    bool readNextBufferChunk();

    // Drops the buffered range; the position is kept.
    void reset();

    // For a chain taken off the audio thread and waiting to be deleted: the reading thread
    // reads no more for it. What is buffered stays, so a block still in flight plays on.
    void stopReadingAhead();

    // Tests: called on the reading thread just before each read from the source.
    static inline std::atomic<void (*)()> testHookInRead { nullptr };
    // Tests: called where a chunk's bookkeeping starts and where a new range is being published.
    enum class Bookkeeping { chunkStart, rangePublish };
    static inline std::atomic<void (*)(Bookkeeping)> testHookInBookkeeping { nullptr };

private:
    int useTimeSlice() override;
    juce::Range<int> getValidBufferRange (int numSamples, juce::int64 pos) const;
    void readBufferSection (juce::int64 start, int length, int bufferOffset);
    // Range changes, under bufferRangeLock: the new pair goes into the spare slot and one
    // store of `rangeVersion` makes it current, so a reading thread stalled half-way leaves
    // the last range readable.
    void setValidRange (juce::int64 start, juce::int64 end) noexcept;
    // Drops the buffered range; ring samples may be overwritten out of order after this.
    void dropValidRange() noexcept;
    bool readValidRange (juce::int64& start, juce::int64& end) const noexcept;
    // The current range, for callers holding bufferRangeLock.
    juce::int64 validStart() const noexcept;
    juce::int64 validEnd() const noexcept;

    juce::OptionalScopedPointer<juce::PositionableAudioSource> source;
    juce::TimeSliceThread& backgroundThread;
    int numberOfSamplesToBuffer, numberOfChannels;
    juce::AudioBuffer<float> buffer, decodeBuffer;
    // The ring's channels, taken once per prepare so that neither thread touches the
    // buffer object (its "clear" flag) while playing. Changed only under callbackLock and
    // while the reading thread has this client removed, so that thread reads them unlocked.
    std::vector<float*> ring;
    std::atomic<int> ringSize { 0 };
    juce::CriticalSection callbackLock, bufferRangeLock;
    juce::WaitableEvent bufferReadyEvent;
    struct ValidRange
    {
        std::atomic<juce::int64> start { 0 }, end { 0 };
    };
    ValidRange ranges[2]; // ranges[rangeVersion & 1] is the current one
    std::atomic<juce::uint32> rangeVersion { 0 }, dropCount { 0 };
    std::atomic<bool> copying { false }; // the audio thread is between reading the range and its copy's end
    juce::uint32 resetCount = 0; // guarded by bufferRangeLock
    std::atomic<juce::int64> nextPlayPos { 0 };
    double sampleRate = 0.0;
    bool wasSourceLooping = false;           // the reading thread's
    std::atomic<bool> looping { false };     // the source's flag, for the audio thread
    std::atomic<int> pendingLooping { -1 };  // a new flag for the reading thread to set, or -1
    std::atomic<bool> isPrepared { false };
    const bool prefillBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResettableBufferingAudioSource)
};
