#pragma once

#include "Controllers/SampleBrowserController.h"

#include <optional>

namespace velto::test
{
// Rows of the browser's cache found by file name, since the browser's order is not the
// enrolment order. Rows come and go while the list reloads: a lookup may find none.

// The row showing the file, -1 when none is cached.
inline int cachedRowOf (SampleBrowserController& browser, const juce::String& fileName)
{
    for (int row = 0; row < browser.rowCount.load(); ++row)
        if (auto r = browser.cache.getRow (row); r.has_value() && r->fileName == fileName)
            return row;
    return -1;
}

inline std::optional<SampleRecord> cachedRecordOf (SampleBrowserController& browser, const juce::String& fileName)
{
    const int row = cachedRowOf (browser, fileName);
    return row >= 0 ? browser.cache.getRow (row) : std::nullopt;
}

// True once the file's row is cached and passes the check, so a wait never reads a row
// that is not there.
template <typename Check>
bool cachedRowHas (SampleBrowserController& browser, const juce::String& fileName, Check&& check)
{
    const auto r = cachedRecordOf (browser, fileName);
    return r.has_value() && check (*r);
}
} // namespace velto::test
