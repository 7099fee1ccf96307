#pragma once

// How many processors this process may run on. The machine's count is the wrong size for
// a pool when the process is kept to fewer (taskset, a container's cpuset): the extra
// workers only take turns with the message thread. Read at the call, from the calling
// thread's CPU set, so a pool sized on the message thread follows what it may use.
// Any thread.
namespace UsableCores
{
// Processors in the calling thread's CPU set; the machine's count where there is no set
// to read. At least 1.
int count() noexcept;

// Physical cores, but no more than count(): a set of two processors is two cores at most.
int physical() noexcept;
} // namespace UsableCores
