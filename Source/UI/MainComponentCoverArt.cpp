// Folder covers for the table's cover cells: the cache, its listener and the folders on screen.
#include "MainComponent.h"
#include "TableRowRepaint.h"

#include "Controllers/CoverArtCache.h"

void MainComponent::createCoverArtCache()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    coverArt = std::make_unique<CoverArtCache> (database, coverArtPool, [safe] (const juce::String& folder)
    {
        if (auto* self = safe.getComponent())
            self->repaintRowsOfFolder (folder);
    });
    // The prewarm starts with the other background scans, after the first rows.
}

void MainComponent::repaintRowsOfFolder (const juce::String& folder)
{
    if (sampleTable == nullptr || browserController == nullptr)
        return;
    // Covers are asked for a little past the rows in view: one arriving for rows below them
    // draws nothing now, and they draw it as they come in. The whole list repainted for it
    // drew every row in view again for nothing, while a held key scrolls.
    if (! TableRowRepaint::repaintRowsOfFolder (*sampleTable, *browserController, folder))
        sampleTable->repaint();
}

void MainComponent::pushVisibleCoverFolders()
{
    if (coverArt == nullptr || browserController == nullptr || sampleTable == nullptr)
        return;
    auto view = currentWarmView();
    // Two rows past the last visible one.
    view.visibleRows += 2;
    coverArt->setVisibleDirectories (BrowserWarmCoordinator::buildVisibleSnapshot (view, browserController->cache).folders);
}

BrowserWarmCoordinator::View MainComponent::currentWarmView() const
{
    if (sampleTable == nullptr || browserController == nullptr)
        return {};
    const auto* viewport = sampleTable->getViewport();
    const int rowHeight = sampleTable->getRowHeight();
    return { browserController->rowCount.load(), rowHeight, juce::jmax (viewport->getViewPositionY(), 0),
             rowHeight > 0 ? viewport->getViewHeight() / rowHeight : 0, 32 };
}
