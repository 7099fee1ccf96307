// A list's ids with their positions: dense and sparse ids, slices at the edges.
#include "Database/SampleListIndex.h"

#include <gtest/gtest.h>

// Since 7919 shares no factor with 1000, the formula hits each value from 1 to 1000 once, in mixed
// order. Stride 5000 spreads the same ids up to 5,000,000.
TEST (DatabaseSampleListIndex, PositionsAndSlicesForDenseAndSparseIds)
{
    for (const int stride : { 1, 5000 })
    {
        SCOPED_TRACE (stride);
        std::vector<int> ids;
        for (int i = 0; i < 1000; ++i)
            ids.push_back (((i * 7919) % 1000 + 1) * stride); // a permutation, far apart when sparse
        const SampleListIndex list (ids);

        EXPECT_EQ (list.size(), 1000);
        for (size_t i = 0; i < ids.size(); ++i)
            ASSERT_EQ (list.positionOf (ids[i]), (int) i);
        // With stride 1 the id 2 is in the list, so the lookup is skipped for it.
        for (const int absent : { -1, 0, 1001 * stride + 1, 2 })
            if (std::find (ids.begin(), ids.end(), absent) == ids.end())
                EXPECT_EQ (list.positionOf (absent), -1) << absent;

        EXPECT_EQ (list.slice (0, 3), std::vector<int> (ids.begin(), ids.begin() + 3));
        // A slice is cut at the end of the list, here to two ids, and a negative start counts as
        // 0.
        EXPECT_EQ (list.slice (998, 100), std::vector<int> (ids.begin() + 998, ids.end()));
        EXPECT_TRUE (list.slice (1000, 10).empty());
        EXPECT_TRUE (list.slice (5, 0).empty());
        EXPECT_EQ (list.slice (-4, 2), std::vector<int> (ids.begin(), ids.begin() + 2));
    }

    const SampleListIndex empty ({});
    EXPECT_EQ (empty.positionOf (1), -1);
    EXPECT_TRUE (empty.slice (0, 5).empty());
}
