// A shared list of paths is freed where its last holder lets go of it, except that a long
// list let go on the message thread is freed on another thread; nothing is freed twice or
// left behind.
#include "Controllers/SharedPaths.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velto::test;

TEST (ControllersSharedPaths, ALongListLetGoOnTheMessageThreadIsFreedOnAnother)
{
    struct Freed
    {
        std::atomic<int> count { 0 }, onMessageThread { 0 };
        std::atomic<std::thread::id> by {};
    };
    auto freed = std::make_shared<Freed>();
    PathLists::testHookFreed = [freed] (const juce::StringArray&)
    {
        freed->by = std::this_thread::get_id();
        freed->onMessageThread += juce::MessageManager::existsAndIsCurrentThread() ? 1 : 0;
        ++freed->count;
    };
    struct Unhook
    {
        ~Unhook() { PathLists::testHookFreed = nullptr; }
    } unhook;

    const auto listOf = [] (int n)
    {
        juce::StringArray paths;
        for (int i = 0; i < n; ++i)
            paths.add ("/samples/row_" + juce::String (i) + ".wav");
        return paths;
    };

    // The message thread lets go last, of the longest list that is freed where it is let go,
    // and of the shortest that is not.
    for (const int n : { PathLists::freedAsideFrom - 1, PathLists::freedAsideFrom })
    {
        SCOPED_TRACE (n);
        freed->count = 0;
        freed->onMessageThread = 0;
        auto paths = PathLists::share (listOf (n));
        auto held = paths;
        EXPECT_EQ (held->size(), n);
        paths.reset();
        EXPECT_EQ (freed->count.load(), 0) << "freed while still held";
        held.reset();
        if (n < PathLists::freedAsideFrom)
        {
            EXPECT_EQ (freed->count.load(), 1) << "a short list waited to be freed";
            EXPECT_EQ (freed->onMessageThread.load(), 1);
            continue;
        }
        EXPECT_TRUE (pumpUntil ([&] { return freed->count.load() == 1; }));
        EXPECT_EQ (freed->onMessageThread.load(), 0) << "a long list was freed on the message thread";
    }

    // A worker lets go last: freed there, at once.
    freed->count = 0;
    auto paths = PathLists::share (listOf (PathLists::freedAsideFrom * 3));
    std::thread::id worker;
    std::thread ([&worker, last = std::move (paths)]() mutable
    {
        worker = std::this_thread::get_id();
        last.reset();
    }).join();
    EXPECT_EQ (freed->count.load(), 1);
    EXPECT_EQ (freed->by.load(), worker);
}
