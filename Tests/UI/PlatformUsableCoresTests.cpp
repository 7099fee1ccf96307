// The processors the process may use, counted from its CPU set rather than the machine's.
#include "Platform/UsableCores.h"
#include "Support/KeptToProcessors.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <thread>

using velto::test::KeptToProcessors;

TEST (UIPlatformUsableCores, CountsTheSetTheThreadIsKeptTo)
{
    const int all = UsableCores::count();
    ASSERT_GE (all, 1);
    EXPECT_LE (UsableCores::physical(), all);

    for (int n : { 1, 2, 3 })
    {
        KeptToProcessors kept (n);
        ASSERT_GT (kept.kept, 0) << n;
        EXPECT_EQ (UsableCores::count(), kept.kept) << n;
        EXPECT_EQ (UsableCores::physical(), std::min (kept.kept, juce::SystemStats::getNumPhysicalCpus())) << n;
        // A thread started meanwhile inherits the set, as a pool's workers do.
        int inChild = 0;
        std::thread ([&inChild] { inChild = UsableCores::count(); }).join();
        EXPECT_EQ (inChild, kept.kept) << n;
    }
    EXPECT_EQ (UsableCores::count(), all);
}
