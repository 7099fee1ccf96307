/*
 * Takes the processor count from the calling thread's affinity mask, or from the standard library
 * when that cannot be read.
 */
#include "UsableCores.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <thread>

#if JUCE_LINUX
 #include <sched.h>
#endif

namespace UsableCores
{
int count() noexcept
{
   #if JUCE_LINUX
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    if (sched_getaffinity (0, sizeof (allowed), &allowed) == 0 && CPU_COUNT (&allowed) > 0)
        return CPU_COUNT (&allowed);
   #endif
    // hardware_concurrency may return 0 when it cannot tell.
    return std::max (1, (int) std::thread::hardware_concurrency());
}

int physical() noexcept
{
    // Eight cores with two processors allowed gives 2.
    return std::max (1, std::min (juce::SystemStats::getNumPhysicalCpus(), count()));
}
} // namespace UsableCores
