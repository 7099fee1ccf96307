#include "Support/MessageThreadFileLooks.h"
#include "Support/HeldFileLook.h"

#include <juce_events/juce_events.h>

#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace velto::test
{
namespace
{
std::atomic<MessageThreadFileLooks*> watching { nullptr };
// Guards lastSeen, which outlives each watcher: lastPath() speaks for the current one only once
// its count is above zero.
std::mutex lastMutex;
std::string lastSeen;
} // namespace

MessageThreadFileLooks::MessageThreadFileLooks (std::string pathPrefix) : prefix (std::move (pathPrefix))
{
    watching.store (this);
}

MessageThreadFileLooks::~MessageThreadFileLooks()
{
    watching.store (nullptr);
}

std::string MessageThreadFileLooks::lastPath() const
{
    std::lock_guard<std::mutex> lock (lastMutex);
    return lastSeen;
}

void MessageThreadFileLooks::note (const char* path) noexcept
{
    auto* self = watching.load();
    if (self == nullptr || path == nullptr || ! juce::MessageManager::existsAndIsCurrentThread())
        return;
    // A plain text comparison of the path as passed: the prefix /a/b also matches /a/bc, and a
    // relative path does not match an absolute prefix.
    if (std::string_view (path).substr (0, self->prefix.size()) != self->prefix)
        return;
    ++self->seen;
    // Copying the path can throw, and an exception leaving this noexcept function would end the
    // process. The look is already counted by then.
    try
    {
        std::lock_guard<std::mutex> lock (lastMutex);
        lastSeen = path;
    }
    catch (...)
    {
    }
}
} // namespace velto::test

namespace
{
template <typename Fn>
Fn nextDefinition (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C"
{
int stat (const char* __restrict path, struct stat* __restrict info) __THROW
{
    static const auto next = nextDefinition<int (*) (const char*, struct stat*)> ("stat");
    // Noted before it may be held, so a test can see the count rise while the look is still stuck.
    velto::test::MessageThreadFileLooks::note (path);
    velto::test::HeldFileLook::holdIfWatched (path);
    return next (path, info);
}

int stat64 (const char* __restrict path, struct stat64* __restrict info) __THROW
{
    static const auto next = nextDefinition<int (*) (const char*, struct stat64*)> ("stat64");
    velto::test::MessageThreadFileLooks::note (path);
    velto::test::HeldFileLook::holdIfWatched (path);
    return next (path, info);
}

int lstat (const char* __restrict path, struct stat* __restrict info) __THROW
{
    static const auto next = nextDefinition<int (*) (const char*, struct stat*)> ("lstat");
    velto::test::MessageThreadFileLooks::note (path);
    velto::test::HeldFileLook::holdIfWatched (path);
    return next (path, info);
}

int lstat64 (const char* __restrict path, struct stat64* __restrict info) __THROW
{
    static const auto next = nextDefinition<int (*) (const char*, struct stat64*)> ("lstat64");
    velto::test::MessageThreadFileLooks::note (path);
    velto::test::HeldFileLook::holdIfWatched (path);
    return next (path, info);
}

int access (const char* path, int mode) __THROW
{
    static const auto next = nextDefinition<int (*) (const char*, int)> ("access");
    velto::test::MessageThreadFileLooks::note (path);
    velto::test::HeldFileLook::holdIfWatched (path);
    return next (path, mode);
}
}
