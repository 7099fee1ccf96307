#pragma once

#include <atomic>

// How many sample files the missing-file repair has asked the file system about in this
// process; a test compares it before and after a pass.
namespace MissingFileLooks
{
inline std::atomic<long>& count() noexcept
{
    static std::atomic<long> looks { 0 };
    return looks;
}
} // namespace MissingFileLooks
