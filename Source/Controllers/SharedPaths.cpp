/*
 * Moves a path list into shared ownership, with a deleter that chooses the thread the last release
 * frees it on.
 */
#include "SharedPaths.h"

#include "Platform/DetachedThread.h"

#include <juce_events/juce_events.h>

namespace
{
void freePaths (const juce::StringArray* paths)
{
    if (PathLists::testHookFreed)
        PathLists::testHookFreed (*paths);
    delete paths;
}
} // namespace

SharedPaths PathLists::share (juce::StringArray paths)
{
    auto list = std::make_unique<const juce::StringArray> (std::move (paths));
    if (testHookShared)
        testHookShared (*list);
    return SharedPaths (list.release(), [] (const juce::StringArray* p)
    {
        // A launch that returns false falls through to the free below.
        if (p->size() >= freedAsideFrom && juce::MessageManager::existsAndIsCurrentThread()
            && launchDetachedThread ([p] { freePaths (p); }))
            return;
        freePaths (p);
    });
}
