#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// A program's arguments as posix_spawn takes them: null-terminated, and kept for as long as
// this lives. Any thread.
class SpawnArguments
{
public:
    explicit SpawnArguments (const juce::StringArray& argv)
    {
        for (const auto& arg : argv)
            storage.emplace_back (arg.toRawUTF8());
        // Only once every string is in place: growing the store would move them.
        for (auto& s : storage)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
    }

    // The first argument, the program; null when there are none.
    const char* program() const noexcept { return pointers.front(); }
    char* const* get() const noexcept { return pointers.data(); }

private:
    std::vector<std::string> storage;
    std::vector<char*> pointers;

    JUCE_DECLARE_NON_COPYABLE (SpawnArguments)
};
