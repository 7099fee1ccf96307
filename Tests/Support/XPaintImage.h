#pragma once

#include <memory>

namespace juce
{
class Image;
}

// An image of the kind the window paints into before its pixels go to the X server (shared
// with the server when it can be). Giving it up is what the window does with its own when it
// needs a larger one or has painted nothing for a few seconds: the image's memory is
// detached and the connection flushed, which also reads whatever the server has sent.
// Message thread; needs JUCE's display.
namespace velto::test
{
class XPaintImage
{
public:
    XPaintImage (int width, int height);
    ~XPaintImage();

    bool exists() const noexcept;
    void giveUp();

private:
    std::unique_ptr<juce::Image> image;

    XPaintImage (const XPaintImage&) = delete;
    XPaintImage& operator= (const XPaintImage&) = delete;
};

// Sends what the window's X connection holds back (a frame's pixels, say) and waits until the
// server has handled it, so whatever that brings back (the frame's completion) is already in.
void syncXConnection();
} // namespace velto::test
