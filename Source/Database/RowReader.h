#pragma once

#include "SqliteConnection.h"

#include <utility>

// The last reader does not map the library file: after any commit SQLite lets a reader's
// whole view of the file go, and the rows of a page from all over the file (a shuffle or
// duration order) would each fault their pages in again, far dearer than reading them.
constexpr int rowReaderSlot = SqliteConnection::readerCount - 1;

// Reads of a few rows by id: on the reader that does not map the file when it is free, else
// as withReader does.
template <typename Fn, typename Result>
Result withRowReader (const SqliteConnection& connection, Fn&& fn, Result emptyResult)
{
    {
        auto& slot = connection.readers[(size_t) rowReaderSlot];
        const juce::ScopedTryLock tl (slot.lock);
        if (tl.isLocked())
            if (auto* handle = slot.handle.load())
                return fn (handle);
    }
    return connection.withReader (std::forward<Fn> (fn), std::move (emptyResult));
}
