#pragma once

#include "Platform/BackgroundWorkGuard.h"
#include "Platform/DetachedThread.h"

#include <juce_core/juce_core.h>

#include <memory>

// For a window part that closes while its thread is still at work (in a read of a slow
// drive, say): the thread, already told to stop, is waited for and deleted on a thread of
// its own, so the close returns at once. A token of the guard is held meanwhile, so the quit
// waits for it like for any background job, and keeps alive what it uses when it does not
// end in time. False when shutting down or when no thread could be started: the thread is
// then still the caller's.
namespace EndOnItsOwn
{
template <typename ThreadType>
bool leave (std::unique_ptr<ThreadType>& thread, const std::shared_ptr<BackgroundWorkGuard>& guard)
{
    if (thread == nullptr)
        return true;
    auto token = std::make_shared<BackgroundWorkGuard::Token> (BackgroundWorkGuard::tryEnter (guard));
    if (! *token)
        return false;
    // Handed over only once the waiting thread runs: a failed start leaves it with the caller.
    auto slot = std::make_shared<std::unique_ptr<ThreadType>>();
    auto handedOver = std::make_shared<juce::WaitableEvent>();
    const bool launched = launchDetachedThread ([token, slot, handedOver]
    {
        handedOver->wait();
        (*slot)->waitForThreadToExit (-1);
        // What it read (a whole library's rows) takes a while to free, too.
        slot->reset();
        token->release();
    });
    if (! launched)
        return false;
    *slot = std::move (thread);
    handedOver->signal();
    return true;
}
} // namespace EndOnItsOwn
