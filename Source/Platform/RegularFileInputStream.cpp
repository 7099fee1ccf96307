/*
 * Reads through pread at a position the stream keeps itself, so the descriptor's own offset plays
 * no part. The factory hands the checked descriptor to the object, whose destructor closes it. The
 * length is the one taken at opening and does not follow later changes.
 */
#include "RegularFileInputStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<RegularFileInputStream> RegularFileInputStream::open (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return {};

    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return {};
    }

    // Regular files ignore the flag, but reads should not see EAGAIN if that ever changes.
    const int flags = ::fcntl (fd, F_GETFL);
    if (flags >= 0)
        ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);

    return std::unique_ptr<RegularFileInputStream> (new RegularFileInputStream (fd, (juce::int64) info.st_size));
}

RegularFileInputStream::~RegularFileInputStream()
{
    if (fd >= 0)
        ::close (fd);
}

int RegularFileInputStream::read (void* dest, int maxBytes)
{
    if (maxBytes <= 0 || dest == nullptr)
        return 0;

    int total = 0;
    // pread may return less than asked, hence the loop. EINTR is retried; end of file or any other
    // error ends it with the bytes so far, or 0.
    while (total < maxBytes)
    {
        const auto got = ::pread (fd, static_cast<char*> (dest) + total, (size_t) (maxBytes - total), (off_t) position);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += (int) got;
        position += got;
    }
    return total;
}

bool RegularFileInputStream::setPosition (juce::int64 newPosition)
{
    // With a size of 100, asking for 150 leaves the position at 100 and returns false.
    position = juce::jlimit ((juce::int64) 0, size, newPosition);
    return position == newPosition;
}
