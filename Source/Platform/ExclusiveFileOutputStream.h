#pragma once

#include <juce_core/juce_core.h>

// A buffered output stream on a file that this stream itself creates: the open fails when
// anything (file, folder or link) already has the name, so it never writes into, truncates
// or follows something that was there before. Seekable, so audio writers can rewrite their
// headers. Owned by whoever writes (often handed to a juce::AudioFormatWriter, which then
// owns it); one thread at a time.
class ExclusiveFileOutputStream : public juce::OutputStream
{
public:
    ExclusiveFileOutputStream (const juce::File& file, int permissions = 0644, size_t bufferSize = 16384);
    ~ExclusiveFileOutputStream() override;

    bool openedOk() const noexcept { return fd >= 0; }
    // True once any write, seek or flush has failed; later writes are refused.
    bool hasFailed() const noexcept { return failed; }
    // errno of the failed open (EEXIST when the name was taken).
    int getOpenError() const noexcept { return openError; }
    const juce::File& getFile() const noexcept { return file; }

    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numBytes) override;

private:
    bool flushBuffer();

    juce::File file;
    int fd = -1;
    int openError = 0;
    bool failed = false;
    juce::HeapBlock<char> buffer;
    size_t bufferSize = 0, bytesInBuffer = 0;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (ExclusiveFileOutputStream)
};
