#pragma once

#include <pthread.h>
#include <sched.h>

namespace velto::test
{
// Keeps the calling thread, and the threads it starts meanwhile, to the first `n` of the
// processors it may use, as taskset keeps a process; its own set comes back when this goes.
// `kept` is how many it is kept to: fewer where it may use fewer, 0 where the set could not
// be changed.
class KeptToProcessors
{
public:
    explicit KeptToProcessors (int n)
    {
        CPU_ZERO (&before);
        if (pthread_getaffinity_np (pthread_self(), sizeof (before), &before) != 0)
            return;
        cpu_set_t fewer;
        CPU_ZERO (&fewer);
        int chosen = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && chosen < n; ++cpu)
            if (CPU_ISSET (cpu, &before))
            {
                CPU_SET (cpu, &fewer);
                ++chosen;
            }
        if (pthread_setaffinity_np (pthread_self(), sizeof (fewer), &fewer) == 0)
            kept = chosen;
    }

    ~KeptToProcessors()
    {
        if (kept > 0)
            pthread_setaffinity_np (pthread_self(), sizeof (before), &before);
    }

    KeptToProcessors (const KeptToProcessors&) = delete;
    KeptToProcessors& operator= (const KeptToProcessors&) = delete;

    int kept = 0;

private:
    cpu_set_t before;
};
} // namespace velto::test
