#pragma once

#include "Database/DatabaseManager.h"

#include <atomic>
#include <utility>
#include <vector>

// The one-time re-filing of samples left as Synth or without a category: their names
// are classified again (no measured features) and only the Pad, Keys, Lead, Pluck,
// String, Brass and Wind answers are applied.
// Stateless; run on a background thread (the main window launches it once per
// installation and records that in its settings).
class CategoryMigration
{
public:
    // (id, new category) for the candidates whose name files them as 12..18, in order.
    // Folder words are read below the library folders only (see wordPath).
    // Stops early, returning what it has, when `stop` becomes true.
    static std::vector<std::pair<int, int>> collectChanges (const std::vector<DatabaseManager::ReclassifyTask>& candidates,
                                                            const juce::StringArray& libraryFolders,
                                                            const std::atomic<bool>* stop = nullptr);

    // Reads the candidates, writes the changes in one batch; the number of samples changed.
    static int run (DatabaseManager& db, const std::atomic<bool>* stop = nullptr);
};
