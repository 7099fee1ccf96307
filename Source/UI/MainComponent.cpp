/*
 * Holds small window helpers: sizing the cover pool, recognising pending start-up loads and
 * launching guarded background work.
 */
#include "MainComponent.h"

#include "Controllers/DragExportController.h"

int MainComponent::coverArtPoolThreadCount (int physicalCores) noexcept
{
    return juce::jmax (physicalCores / 2, 2);
}

bool MainComponent::isStartupLoadPendingForToken (int token) const
{
    if (startupLoadHandled)
        return false;
    // A negative startupToken means none was issued, so nothing is pending.
    return startupToken >= 0 && token >= startupToken;
}

juce::ListBox* MainComponent::getSampleTable()
{
    return sampleTable;
}

void MainComponent::runInBackground (juce::ThreadPool& pool, GuardedJob::Work<MainComponent> work)
{
    GuardedJob::launch (pool, backgroundGuard, this, std::move (work));
}
