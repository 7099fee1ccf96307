#pragma once

// Counts the window-property reads (XGetWindowProperty) the message thread makes while it
// lives: a round trip to the X server each, and what JUCE's Component::isShowing costs for
// a showing component on X. Message thread only; one at a time.
namespace velto::test
{
class XPropertyReads
{
public:
    XPropertyReads();
    ~XPropertyReads();

    int count() const noexcept;

private:
    XPropertyReads (const XPropertyReads&) = delete;
    XPropertyReads& operator= (const XPropertyReads&) = delete;
};
} // namespace velto::test
