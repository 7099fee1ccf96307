// The row hand-off to the audition road and the first browse of a run.
#include "MainComponent.h"

void MainComponent::loadSelectedFile (int row, bool play)
{
    JUCE_ASSERT_MESSAGE_THREAD
    zoomAnimator.stop();
    viewZoom = 1.0;
    viewOffset = 0.0;

    if (browserController == nullptr || auditionCoordinator == nullptr)
        return;
    const auto record = browserController->cache.getRow (row);
    if (! record.has_value())
        return;
    auditionCoordinator->audition (*record, play);
}

void MainComponent::runStartupBrowse()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (browserController == nullptr)
        return;
    ++startupBrowseCount;

    endTracker.noteStopRequested();
    audioEngine.stop();
    startupLoadHandled = false;
    startupToken = browserController->generation.load() + 1;

    auto& c = *browserController;
    c.bpmMin = 0;
    c.bpmMax = 200;
    c.sortColumnId = SampleTableModel::packColumn;
    c.sortAscending = true;

    if (sampleTable != nullptr)
    {
        auto& header = sampleTable->getHeader();
        if (header.getSortColumnId() != SampleTableModel::packColumn)
            header.setSortColumnId (SampleTableModel::packColumn, true);
    }

    if (randomOnStartup)
    {
        c.shuffleSeed = juce::Random::getSystemRandom().nextInt (2147483647);
        keepSeedInActiveTab();
    }

    c.applyFilter (getSearchText());
}
