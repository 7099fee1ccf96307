#pragma once

#include <atomic>
#include <string>

namespace velto::test
{
// Counts the looks at files (stat, lstat, access, in any of their forms) that the message
// thread makes on paths starting with `prefix`, from construction until destruction: what
// shows that the window would wait on a stalled drive there. The test binary's own
// definitions of those calls stand in front of the C library's and pass every call on.
class MessageThreadFileLooks
{
public:
    explicit MessageThreadFileLooks (std::string pathPrefix);
    ~MessageThreadFileLooks();

    int count() const noexcept { return seen.load(); }
    std::string lastPath() const;

    // Called by the stand-ins; not for tests.
    static void note (const char* path) noexcept;

private:
    std::string prefix;
    std::atomic<int> seen { 0 };
};
} // namespace velto::test
