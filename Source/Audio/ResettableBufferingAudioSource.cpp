#include "Audio/ResettableBufferingAudioSource.h"

#include <cmath>

namespace
{
constexpr int maxChunkSize = 2048;

// The audio thread may not wait on a lock. The background thread holds these only for a
// short copy, so a few spins usually get through; if not, the caller treats the block as
// a buffer miss.
class BriefTryLock
{
public:
    explicit BriefTryLock (juce::CriticalSection& cs) : lock (cs)
    {
        for (int attempt = 0; attempt < 64 && ! locked; ++attempt)
        {
            locked = lock.tryEnter();
            if (! locked)
            {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
    ~BriefTryLock()
    {
        if (locked)
            lock.exit();
    }
    bool isLocked() const noexcept { return locked; }

private:
    juce::CriticalSection& lock;
    bool locked = false;
};
} // namespace

ResettableBufferingAudioSource::ResettableBufferingAudioSource (juce::PositionableAudioSource* s,
                                                                juce::TimeSliceThread& thread,
                                                                bool deleteSourceWhenDeleted, int samplesToBuffer,
                                                                int channels, bool prefillBufferOnPrepareToPlay)
    : source (s, deleteSourceWhenDeleted),
      backgroundThread (thread),
      numberOfSamplesToBuffer (juce::jmax (1024, samplesToBuffer)),
      numberOfChannels (juce::jmax (1, channels)),
      prefillBuffer (prefillBufferOnPrepareToPlay)
{
    jassert (source != nullptr);
    wasSourceLooping = source != nullptr && source->isLooping();
    looping = wasSourceLooping;
}

ResettableBufferingAudioSource::~ResettableBufferingAudioSource()
{
    releaseResources();
}

void ResettableBufferingAudioSource::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    const int needed = juce::jmax (samplesPerBlockExpected * 2, numberOfSamplesToBuffer);
    if (std::abs (newSampleRate - sampleRate) <= 1.0e-9 && needed == buffer.getNumSamples() && isPrepared)
        return;

    backgroundThread.removeTimeSliceClient (this);
    isPrepared = true;
    sampleRate = newSampleRate;
    source->prepareToPlay (samplesPerBlockExpected, newSampleRate);
    buffer.setSize (numberOfChannels, needed);
    buffer.clear();
    decodeBuffer.setSize (numberOfChannels, maxChunkSize);
    {
        const juce::ScopedLock sl (bufferRangeLock);
        bufferValidStart = bufferValidEnd = 0;
    }
    backgroundThread.addTimeSliceClient (this);

    if (! prefillBuffer)
        return;
    const juce::int64 wanted = juce::jmin (buffer.getNumSamples() / 2, (int) newSampleRate / 4);
    for (;;)
    {
        {
            const juce::ScopedLock sl (bufferRangeLock);
            if (bufferValidEnd - bufferValidStart >= wanted)
                break;
        }
        // Waiting on a thread that does not run would never end.
        if (! backgroundThread.isThreadRunning())
            break;
        backgroundThread.moveToFrontOfQueue (this);
        juce::Thread::sleep (5);
    }
}

void ResettableBufferingAudioSource::releaseResources()
{
    isPrepared = false;
    backgroundThread.removeTimeSliceClient (this);
    {
        const juce::ScopedLock sl (bufferRangeLock);
        bufferValidStart = bufferValidEnd = 0;
    }
    {
        const juce::ScopedLock sl (callbackLock);
        buffer.setSize (numberOfChannels, 0);
    }
    source->releaseResources();
}

juce::Range<int> ResettableBufferingAudioSource::getValidBufferRange (int numSamples, juce::int64 pos) const
{
    // Caller holds bufferRangeLock.
    return { (int) (juce::jlimit (bufferValidStart, bufferValidEnd, pos) - pos),
             (int) (juce::jlimit (bufferValidStart, bufferValidEnd, pos + numSamples) - pos) };
}

void ResettableBufferingAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;

    auto pos = nextPlayPos.load();
    juce::Range<int> valid;
    {
        const BriefTryLock rangeLock (bufferRangeLock);
        if (! rangeLock.isLocked())
        {
            info.clearActiveBufferRegion();
            return;
        }
        valid = getValidBufferRange (info.numSamples, pos);
    }
    if (valid.isEmpty())
    {
        // A total miss waits for the disk instead of skipping ahead.
        info.clearActiveBufferRegion();
        return;
    }

    const BriefTryLock copyLock (callbackLock);
    const int size = buffer.getNumSamples();
    if (! copyLock.isLocked() || size <= 0)
    {
        info.clearActiveBufferRegion();
        return;
    }

    const int validStart = valid.getStart(), validEnd = valid.getEnd();
    if (validStart > 0)
        info.buffer->clear (info.startSample, validStart);
    if (validEnd < info.numSamples)
        info.buffer->clear (info.startSample + validEnd, info.numSamples - validEnd);

    const int count = validEnd - validStart;
    const int startIndex = (int) ((pos + validStart) % size);
    const int firstPart = juce::jmin (count, size - startIndex);
    for (int chan = juce::jmin (numberOfChannels, info.buffer->getNumChannels()); --chan >= 0;)
    {
        info.buffer->copyFrom (chan, info.startSample + validStart, buffer, chan, startIndex, firstPart);
        if (count > firstPart)
            info.buffer->copyFrom (chan, info.startSample + validStart + firstPart, buffer, chan, 0, count - firstPart);
    }
    for (int chan = numberOfChannels; chan < info.buffer->getNumChannels(); ++chan)
        info.buffer->clear (chan, info.startSample, info.numSamples);

    // A seek that landed while this block was copied wins over the advance.
    nextPlayPos.compare_exchange_strong (pos, pos + info.numSamples);
}

bool ResettableBufferingAudioSource::waitForNextAudioBlockReady (const juce::AudioSourceChannelInfo& info,
                                                                 juce::uint32 waitTimeoutMs)
{
    if (source == nullptr || source->getTotalLength() <= 0)
        return false;

    const auto pos = nextPlayPos.load();
    if (pos + info.numSamples < 0 || (! isLooping() && pos > getTotalLength()))
        return true;

    const auto startTime = juce::Time::getMillisecondCounter();
    for (juce::uint32 elapsed = 0; elapsed <= waitTimeoutMs;)
    {
        juce::Range<int> valid;
        {
            const juce::ScopedLock sl (bufferRangeLock);
            valid = getValidBufferRange (info.numSamples, nextPlayPos.load());
        }
        if (valid.getStart() <= 0 && valid.getStart() < valid.getEnd() && valid.getEnd() >= info.numSamples)
            return true;
        if (elapsed < waitTimeoutMs && ! bufferReadyEvent.wait ((int) (waitTimeoutMs - elapsed)))
            return false;
        elapsed = juce::Time::getMillisecondCounter() - startTime;
    }
    return false;
}

juce::int64 ResettableBufferingAudioSource::getNextReadPosition() const
{
    const auto pos = nextPlayPos.load();
    const auto total = source->getTotalLength();
    return (looping.load() && pos > 0 && total > 0) ? pos % total : pos;
}

void ResettableBufferingAudioSource::setNextReadPosition (juce::int64 newPosition)
{
    const juce::ScopedLock sl (bufferRangeLock);
    nextPlayPos = newPosition;
    backgroundThread.moveToFrontOfQueue (this);
}

juce::int64 ResettableBufferingAudioSource::getTotalLength() const { return source->getTotalLength(); }
bool ResettableBufferingAudioSource::isLooping() const { return looping.load(); }
// The audio thread reads only the atomic copy; the source's own flag is a plain bool.
void ResettableBufferingAudioSource::setLooping (bool shouldLoop)
{
    source->setLooping (shouldLoop);
    looping = shouldLoop;
}

void ResettableBufferingAudioSource::reset()
{
    const juce::ScopedLock sl (bufferRangeLock);
    bufferValidStart = bufferValidEnd = 0;
    ++resetCount;
    bufferReadyEvent.reset();
    backgroundThread.moveToFrontOfQueue (this);
}

int ResettableBufferingAudioSource::useTimeSlice()
{
    return readNextBufferChunk() ? 1 : 100;
}

bool ResettableBufferingAudioSource::readNextBufferChunk()
{
    juce::int64 newStart, newEnd, sectionStart = 0, sectionEnd = 0;
    juce::uint32 resetsSeen;
    const int size = buffer.getNumSamples();
    if (size <= 0)
        return false;
    {
        const juce::ScopedLock sl (bufferRangeLock);
        // The source's flag may also be set on the source itself; the copy follows it here.
        looping = source->isLooping();
        if (wasSourceLooping != isLooping())
        {
            wasSourceLooping = isLooping();
            bufferValidStart = bufferValidEnd = 0;
        }
        resetsSeen = resetCount;
        newStart = juce::jmax ((juce::int64) 0, nextPlayPos.load());
        newEnd = newStart + size - 4;

        if (newStart < bufferValidStart || newStart >= bufferValidEnd)
        {
            newEnd = juce::jmin (newEnd, newStart + maxChunkSize);
            sectionStart = newStart;
            sectionEnd = newEnd;
            bufferValidStart = bufferValidEnd = 0;
        }
        else if (std::abs ((int) (newStart - bufferValidStart)) > 512 || std::abs ((int) (newEnd - bufferValidEnd)) > 512)
        {
            newEnd = juce::jmin (newEnd, bufferValidEnd + maxChunkSize);
            sectionStart = bufferValidEnd;
            sectionEnd = newEnd;
            bufferValidStart = newStart;
            bufferValidEnd = juce::jmin (bufferValidEnd, newEnd);
        }
    }
    if (sectionStart == sectionEnd)
        return false;

    const int indexStart = (int) (sectionStart % size);
    const int length = (int) (sectionEnd - sectionStart);
    const int firstPart = juce::jmin (length, size - indexStart);
    readBufferSection (sectionStart, firstPart, indexStart);
    if (length > firstPart)
        readBufferSection (sectionStart + firstPart, length - firstPart, 0);

    {
        const juce::ScopedLock sl (bufferRangeLock);
        // A reset during the read means this data may be from before it (say, the other
        // direction): leave the range empty so the chunk is read again.
        if (resetsSeen != resetCount)
            return true;
        bufferValidStart = newStart;
        bufferValidEnd = newEnd;
    }
    bufferReadyEvent.signal();
    return true;
}

void ResettableBufferingAudioSource::readBufferSection (juce::int64 start, int length, int bufferOffset)
{
    if (source->getNextReadPosition() != start)
        source->setNextReadPosition (start);

    // Decoding happens outside the callback lock, so the audio thread only ever waits
    // for the copy into the ring.
    juce::AudioSourceChannelInfo info (&decodeBuffer, 0, length);
    source->getNextAudioBlock (info);

    const juce::ScopedLock sl (callbackLock);
    for (int chan = 0; chan < numberOfChannels; ++chan)
        buffer.copyFrom (chan, bufferOffset, decodeBuffer, chan, 0, length);
}
