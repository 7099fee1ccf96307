/*
 * Collects small writes in a buffer and passes them to a descriptor that the constructor opened
 * for a new file. The logical position counts buffered bytes too, so it runs ahead of the
 * descriptor's offset by bytesInBuffer. The first failed write or seek sets failed for good, and
 * from then on nothing more is written.
 */
#include "ExclusiveFileOutputStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ExclusiveFileOutputStream::ExclusiveFileOutputStream (const juce::File& f, int permissions, size_t size)
    : file (f), bufferSize (juce::jmax ((size_t) 1, size))
{
    // O_NOFOLLOW with O_EXCL: a planted link under the name is an error, never a target.
    fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 (mode_t) permissions);
    // errno is saved at once, before another call can overwrite it. Without a descriptor no buffer
    // is allocated, and write and flushBuffer refuse on the negative fd.
    if (fd < 0)
        openError = errno;
    else
        buffer.malloc (bufferSize);
}

ExclusiveFileOutputStream::~ExclusiveFileOutputStream()
{
    if (fd >= 0)
    {
        // The result is lost here, so a caller who must know that the last bytes arrived has to
        // flush and ask hasFailed before destroying the stream.
        flushBuffer();
        ::close (fd);
    }
}

bool ExclusiveFileOutputStream::flushBuffer()
{
    if (fd < 0 || failed)
        return false;

    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. The
    // buffer counts as empty only once everything is out.
    while (done < bytesInBuffer)
    {
        const auto written = ::write (fd, buffer.get() + done, bytesInBuffer - done);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            failed = true;
            return false;
        }
        if (written == 0)
        {
            failed = true;
            return false;
        }
        done += (size_t) written;
    }
    bytesInBuffer = 0;
    return true;
}

void ExclusiveFileOutputStream::flush()
{
    flushBuffer();
}

juce::int64 ExclusiveFileOutputStream::getPosition()
{
    return position;
}

bool ExclusiveFileOutputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition == position)
        return ! failed;
    // The buffered bytes belong at the old offset, so they must go out before the descriptor
    // moves.
    if (! flushBuffer())
        return false;
    if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
    {
        failed = true;
        return false;
    }
    position = newPosition;
    return true;
}

bool ExclusiveFileOutputStream::write (const void* data, size_t numBytes)
{
    if (fd < 0 || failed)
        return false;

    // With a 16384-byte buffer holding 16000 bytes, 300 more are just copied in. 500 more do not
    // fit: the buffer is flushed and then holds those 500. A block of 20000 is flushed for as
    // well, but then goes straight to the file.
    if (bytesInBuffer + numBytes <= bufferSize)
    {
        memcpy (buffer.get() + bytesInBuffer, data, numBytes);
        bytesInBuffer += numBytes;
        position += (juce::int64) numBytes;
        return true;
    }

    if (! flushBuffer())
        return false;

    if (numBytes < bufferSize)
    {
        memcpy (buffer.get(), data, numBytes);
        bytesInBuffer = numBytes;
        position += (juce::int64) numBytes;
        return true;
    }

    auto* bytes = static_cast<const char*> (data);
    size_t done = 0;
    while (done < numBytes)
    {
        const auto written = ::write (fd, bytes + done, numBytes - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            failed = true;
            return false;
        }
        done += (size_t) written;
    }
    // Moved only once the whole block is out; after a failure part way it still shows the position
    // before the block.
    position += (juce::int64) numBytes;
    return true;
}
