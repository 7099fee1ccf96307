#pragma once

#include "Controllers/LibraryFolderController.h"

#include <memory>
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

    // The link of a walk still running that this one's walk waits behind.
    void keepWithIt (std::shared_ptr<WalkAnalysisLink> earlierWalk)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        earlier = std::move (earlierWalk);
    }

    // Message thread, before the analysis may go; cuts the walks this one waits behind too.
    void cutOff()
    {
        std::shared_ptr<WalkAnalysisLink> before;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            cut = true;
            link = {};
            before = std::move (earlier);
        }
        if (before != nullptr)
            before->cutOff();
    }

private:
    mutable std::mutex mutex;
    LibraryFolderController::AnalysisCoordinatorLink link;
    std::shared_ptr<WalkAnalysisLink> earlier;
    bool cut = false;
};
