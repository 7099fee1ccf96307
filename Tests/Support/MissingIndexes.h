#pragma once

#include <atomic>

namespace velto::test
{
class WindowDriver;

// How many of SAMPLES' indexes the app's library file lacks (an import or a crash left them
// to build).
int missingIndexesOnDisk();

// A quit, as the application gives it, while a build of missing indexes is held: the quit
// waits for no build (it ends within the window's limit and abandons no thread), the build
// was asked to stop (`stopped`, as the hold records it), every row stays and `missing`
// indexes are left. The next start lists its `rows` rows and then builds them.
void quitDuringAnIndexBuildThenReopen (WindowDriver&, const std::atomic<bool>& stopped, int missing, int rows);
} // namespace velto::test
