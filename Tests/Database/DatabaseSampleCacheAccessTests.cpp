// The row cache's single-mark release and in-place row access.
#include "Database/SampleCache.h"

#include <gtest/gtest.h>

namespace
{
// Only the id is set; the other fields keep their defaults, which the later check for a width of 0
// relies on.
SampleRecord recordWithId (int id)
{
    SampleRecord r;
    r.id = id;
    return r;
}
} // namespace

TEST (DatabaseSampleCacheAccess, ReleasesOnePendingMarkAndKeepsRows)
{
    SampleCache cache;
    ASSERT_TRUE (cache.tryMarkPending (0));
    ASSERT_TRUE (cache.tryMarkPending (1));
    // Storing block 0 ends its own pending mark, so only block 1 is still marked here.
    cache.insertBlock ({ { 0, recordWithId (10) } }, 0);

    cache.releasePendingBlock (1);
    cache.releasePendingBlock (5); // not pending: nothing happens
    EXPECT_FALSE (cache.isBlockPending (1));
    // A block still pending would refuse a second mark, so success shows the release took effect.
    EXPECT_TRUE (cache.tryMarkPending (1));
    EXPECT_TRUE (cache.hasRow (0));
    EXPECT_FALSE (cache.hasRow (1));
}

TEST (DatabaseSampleCacheAccess, VisitRowChangesTheCachedRecordInPlace)
{
    SampleCache cache;
    cache.reset ({ recordWithId (3), recordWithId (4) });

    EXPECT_TRUE (cache.visitRow (1, [] (SampleRecord& r) { r.rowThumbnailWidth = 77; }));
    // getRow hands out a copy, so 77 here shows the visitor wrote to the stored record.
    EXPECT_EQ (cache.getRow (1)->rowThumbnailWidth, 77);
    EXPECT_EQ (cache.getRow (0)->rowThumbnailWidth, 0);

    bool called = false;
    // Two records fill rows 0 and 1, so row 2 is the first uncached one.
    EXPECT_FALSE (cache.visitRow (2, [&] (SampleRecord&) { called = true; }));
    EXPECT_FALSE (called);
    // The result tells whether the row is cached, even with no visitor to run.
    EXPECT_TRUE (cache.visitRow (0, nullptr));
}
