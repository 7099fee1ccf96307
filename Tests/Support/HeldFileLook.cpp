/*
 * Stalls a worker's look at a chosen file through a single global pointer, so just one holder can
 * be active at a time.
 */
#include "Support/HeldFileLook.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <string_view>

namespace velto::test
{
namespace
{
std::atomic<HeldFileLook*> holding { nullptr };
} // namespace

HeldFileLook::HeldFileLook (std::string path) : watched (std::move (path))
{
    holding.store (this);
}

HeldFileLook::~HeldFileLook()
{
    // Cleared before the release, so later looks no longer find this object.
    holding.store (nullptr);
    step.release();
}

void HeldFileLook::holdIfWatched (const char* path) noexcept
{
    auto* self = holding.load();
    // The path must match character for character.
    if (self == nullptr || path == nullptr || std::string_view (path) != self->watched
        || juce::MessageManager::existsAndIsCurrentThread() || juce::Thread::getCurrentThread() != nullptr)
        return;
    self->step.holdHere();
}
} // namespace velto::test
