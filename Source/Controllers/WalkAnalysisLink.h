#pragma once

#include "Controllers/LibraryFolderController.h"

#include <mutex>
#include <utility>

// The analysis flags an import's walk follows (cancel and pause), read under a lock so the
// controller can cut the walk off from them. A walk that "Remove ALL" or the quit lets go of
// (stuck in a slow listing) outlives the analysis those flags belong to; cut off, it counts
// as cancelled and never reads them again.
class WalkAnalysisLink
{
public:
    explicit WalkAnalysisLink (LibraryFolderController::AnalysisCoordinatorLink l) : link (std::move (l)) {}

    bool cancelled() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return cut || (link.isSet() && link.cancel->load());
    }

    bool paused() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return ! cut && link.isSet() && link.pause->load() && ! link.cancel->load();
    }

    // Message thread, before the analysis may go.
    void cutOff()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        cut = true;
        link = {};
    }

private:
    mutable std::mutex mutex;
    LibraryFolderController::AnalysisCoordinatorLink link;
    bool cut = false;
};
