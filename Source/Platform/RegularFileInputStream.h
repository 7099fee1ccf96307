#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A read-only stream over a file that was a regular file at the moment it was opened.
// A path can change after it was listed (a FIFO or a device put in a file's place): the
// file is opened without blocking and checked with fstat on the open descriptor, so
// nothing ever waits on a pipe's writer or reads a device.
//
// One stream belongs to one thread at a time, like any juce::InputStream.
class RegularFileInputStream : public juce::InputStream
{
public:
    // Null when the file is missing, unreadable or not a regular file.
    static std::unique_ptr<RegularFileInputStream> open (const juce::File& file);

    ~RegularFileInputStream() override;

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    RegularFileInputStream (int descriptor, juce::int64 fileSize) : fd (descriptor), size (fileSize) {}

    int fd = -1;
    juce::int64 size = 0;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (RegularFileInputStream)
};

// The same for JUCE objects that open a file themselves (an AudioThumbnail does, on the
// message thread): in place of juce::FileInputSource, which would block on a FIFO.
class RegularFileInputSource : public juce::InputSource
{
public:
    explicit RegularFileInputSource (const juce::File& fileToOpen) : file (fileToOpen) {}

    juce::InputStream* createInputStream() override { return RegularFileInputStream::open (file).release(); }
    juce::InputStream* createInputStreamFor (const juce::String& relatedItemPath) override
    {
        return RegularFileInputStream::open (file.getSiblingFile (relatedItemPath)).release();
    }
    // As juce::FileInputSource hashes, so cached thumbnails still match.
    juce::int64 hashCode() const override { return file.hashCode(); }

private:
    const juce::File file;
};
