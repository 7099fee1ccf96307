#include "Audio/ResettableBufferingAudioSource.h"

#include <algorithm>
#include <cmath>
#include <thread>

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
    ring.assign ((size_t) numberOfChannels, nullptr);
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
    {
        const juce::ScopedLock sl (bufferRangeLock);
        dropValidRange();
    }
    {
        const juce::ScopedLock sl (callbackLock);
        buffer.setSize (numberOfChannels, needed);
        buffer.clear();
        for (int chan = 0; chan < numberOfChannels; ++chan)
            ring[(size_t) chan] = buffer.getWritePointer (chan);
        ringSize = needed;
    }
    decodeBuffer.setSize (numberOfChannels, maxChunkSize);
    backgroundThread.addTimeSliceClient (this);

    if (! prefillBuffer)
        return;
    const juce::int64 wanted = juce::jmin (buffer.getNumSamples() / 2, (int) newSampleRate / 4);
    for (;;)
    {
        {
            const juce::ScopedLock sl (bufferRangeLock);
            if (validEnd() - validStart() >= wanted)
                break;
        }
        // Waiting on a thread that does not run, or is being stopped, would never end.
        if (! backgroundThread.isThreadRunning() || backgroundThread.threadShouldExit())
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
        dropValidRange();
    }
    {
        const juce::ScopedLock sl (callbackLock);
        ringSize = 0;
        std::fill (ring.begin(), ring.end(), nullptr);
        buffer.setSize (numberOfChannels, 0);
    }
    source->releaseResources();
}

void ResettableBufferingAudioSource::setValidRange (juce::int64 start, juce::int64 end) noexcept
{
    const auto next = rangeVersion.load() + 1;
    auto& spare = ranges[next & 1u];
    spare.start.store (start);
    spare.end.store (end);
    if (auto* hook = testHookInBookkeeping.load())
        hook (Bookkeeping::rangePublish);
    rangeVersion.store (next);
}

juce::int64 ResettableBufferingAudioSource::validStart() const noexcept { return ranges[rangeVersion.load() & 1u].start.load(); }
juce::int64 ResettableBufferingAudioSource::validEnd() const noexcept { return ranges[rangeVersion.load() & 1u].end.load(); }

void ResettableBufferingAudioSource::dropValidRange() noexcept
{
    dropCount.fetch_add (1);
    setValidRange (0, 0);
}

bool ResettableBufferingAudioSource::readValidRange (juce::int64& start, juce::int64& end) const noexcept
{
    // The writer only touches the slot that is not current, so a pair read while the
    // version stands is whole; a retry is needed only when a publish and the next write
    // both happened meanwhile, which a stalled writer cannot do.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto version = rangeVersion.load();
        const auto& current = ranges[version & 1u];
        start = current.start.load();
        end = current.end.load();
        if (rangeVersion.load() == version)
            return start <= end;
    }
    return false;
}

juce::Range<int> ResettableBufferingAudioSource::getValidBufferRange (int numSamples, juce::int64 pos) const
{
    // Caller holds bufferRangeLock, so the pair is consistent.
    const auto start = validStart(), end = validEnd();
    return { (int) (juce::jlimit (start, end, pos) - pos), (int) (juce::jlimit (start, end, pos + numSamples) - pos) };
}

void ResettableBufferingAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples <= 0)
        return;

    // Marks the copy in progress before the range is read: a reading thread that drops the
    // range waits for the mark to clear before it writes the ring again.
    struct CopyMark
    {
        explicit CopyMark (std::atomic<bool>& f) : flag (f) { flag.store (true); }
        ~CopyMark() { flag.store (false); }
        std::atomic<bool>& flag;
    } mark (copying);

    auto pos = nextPlayPos.load();
    const auto drops = dropCount.load();
    juce::int64 start = 0, end = 0;
    if (! readValidRange (start, end))
    {
        info.clearActiveBufferRegion();
        return;
    }
    const juce::Range<int> valid ((int) (juce::jlimit (start, end, pos) - pos), (int) (juce::jlimit (start, end, pos + info.numSamples) - pos));
    if (valid.isEmpty())
    {
        // A total miss waits for the disk instead of skipping ahead.
        info.clearActiveBufferRegion();
        return;
    }

    // Only prepare and release take this lock while playing.
    const BriefTryLock copyLock (callbackLock);
    const int size = ringSize.load();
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
        auto* dest = info.buffer->getWritePointer (chan, info.startSample + validStart);
        juce::FloatVectorOperations::copy (dest, ring[(size_t) chan] + startIndex, firstPart);
        if (count > firstPart)
            juce::FloatVectorOperations::copy (dest + firstPart, ring[(size_t) chan], count - firstPart);
    }
    for (int chan = numberOfChannels; chan < info.buffer->getNumChannels(); ++chan)
        info.buffer->clear (chan, info.startSample, info.numSamples);

    // The range was dropped while copying (a seek or reset): the samples may be newer than
    // the position; deliver nothing rather than a mix.
    if (dropCount.load() != drops)
    {
        info.clearActiveBufferRegion();
        return;
    }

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
// The source's own flag is a plain bool its reading thread reads: the change is handed to
// that thread, which sets it before its next read; the audio thread reads the atomic copy.
void ResettableBufferingAudioSource::setLooping (bool shouldLoop)
{
    if (! isPrepared.load() || ! backgroundThread.isThreadRunning())
    {
        // No reading thread to hand it to: the source is this caller's alone.
        source->setLooping (shouldLoop);
        looping = shouldLoop;
        return;
    }
    pendingLooping.store (shouldLoop ? 1 : 0);
    looping = shouldLoop;
    backgroundThread.moveToFrontOfQueue (this);
}

void ResettableBufferingAudioSource::reset()
{
    const juce::ScopedLock sl (bufferRangeLock);
    dropValidRange();
    ++resetCount;
    bufferReadyEvent.reset();
    backgroundThread.moveToFrontOfQueue (this);
}

void ResettableBufferingAudioSource::stopReadingAhead()
{
    backgroundThread.removeTimeSliceClient (this);
}

int ResettableBufferingAudioSource::useTimeSlice()
{
    return readNextBufferChunk() ? 1 : 100;
}

bool ResettableBufferingAudioSource::readNextBufferChunk()
{
    juce::int64 newStart, newEnd, sectionStart = 0, sectionEnd = 0;
    juce::uint32 resetsSeen;
    // No callbackLock here: the audio thread would miss its block whenever this thread
    // was preempted holding it.
    if (auto* hook = testHookInBookkeeping.load())
        hook (Bookkeeping::chunkStart);
    const int size = ringSize.load();
    if (size <= 0)
        return false;
    {
        const juce::ScopedLock sl (bufferRangeLock);
        if (const int wanted = pendingLooping.exchange (-1); wanted >= 0)
            source->setLooping (wanted == 1);
        // The source's flag may also be set on the source itself; the copy follows it here.
        if (pendingLooping.load() < 0)
            looping = source->isLooping();
        if (wasSourceLooping != isLooping())
        {
            wasSourceLooping = isLooping();
            dropValidRange();
        }
        resetsSeen = resetCount;
        newStart = juce::jmax ((juce::int64) 0, nextPlayPos.load());
        newEnd = newStart + size - 4;
        const auto rangeStart = validStart(), rangeEnd = validEnd();

        if (newStart < rangeStart || newStart >= rangeEnd)
        {
            newEnd = juce::jmin (newEnd, newStart + maxChunkSize);
            sectionStart = newStart;
            sectionEnd = newEnd;
            dropValidRange();
        }
        else if (std::abs ((int) (newStart - rangeStart)) > 512 || std::abs ((int) (newEnd - rangeEnd)) > 512)
        {
            // The section goes into ring samples behind the play position only.
            newEnd = juce::jmin (newEnd, rangeEnd + maxChunkSize);
            sectionStart = rangeEnd;
            sectionEnd = newEnd;
            setValidRange (newStart, juce::jmin (rangeEnd, newEnd));
        }
    }
    if (sectionStart == sectionEnd)
        return false;

    // An audio-thread copy that began before a drop may still be reading ring samples this
    // section overwrites; it is short, and nothing it reads after the drop is kept.
    while (copying.load())
        std::this_thread::yield();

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
        setValidRange (newStart, newEnd);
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
    if (auto* hook = testHookInRead.load())
        hook();
    source->getNextAudioBlock (info);

    // Outside the buffered range, so the audio thread is not reading these samples; the
    // range published afterwards hands them over.
    for (int chan = 0; chan < numberOfChannels; ++chan)
        juce::FloatVectorOperations::copy (ring[(size_t) chan] + bufferOffset, decodeBuffer.getReadPointer (chan), length);
}
