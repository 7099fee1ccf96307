#pragma once

#include "Platform/BackgroundWorkGuard.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// Looks whether a loaded sample's file is there, away from the message thread: a drive
// that stalls (a sleeping disk, a share gone away, a dying stick) holds the look, never the
// window. One look runs at a time; a request made while it is held replaces the one
// waiting, so a stuck drive costs one thread however fast the user steps through the list.
// Message thread only; the answer comes back on it, and only for the newest request.
class LoadedFileLook
{
public:
    using Answer = std::function<void (bool isThere)>;

    void look (const juce::File& file, std::shared_ptr<BackgroundWorkGuard> guard, Answer answer);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};
