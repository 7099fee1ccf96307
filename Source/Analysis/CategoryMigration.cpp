/*
 * Classifies stored samples again from their name, folders, duration, tempo and loop flag, and
 * writes the new category where the answer is one of 12..18. run notes the library generation
 * first, then reads the candidates, has collectChanges filter them, and hands the result over as
 * one batch tied to that generation.
 */
#include "CategoryMigration.h"

#include "FileNameHints.h"
#include "SoundClassifier.h"

namespace
{
constexpr int firstMigratedCategory = 12; // Pad
constexpr int lastMigratedCategory = 18;  // Wind

juce::String nameWithoutExtension (const juce::String& fileName)
{
    // "Pad.v2.wav" becomes "Pad.v2"; a name without a dot comes back whole.
    return fileName.containsChar ('.') ? fileName.upToLastOccurrenceOf (".", false, false) : fileName;
}
} // namespace

std::vector<std::pair<int, int>> CategoryMigration::collectChanges (const std::vector<DatabaseManager::ReclassifyTask>& candidates,
                                                                    const juce::StringArray& libraryFolders,
                                                                    const std::atomic<bool>* stop)
{
    std::vector<std::pair<int, int>> changes;
    for (const auto& c : candidates)
    {
        if (stop != nullptr && stop->load())
            break;

        // The classifier takes the name as the analysis does, without its extension.
        const int code = SoundClassifier::classify (SpectralFeatures {}, c.durMs, c.bpm, c.isLoop,
                                                    nameWithoutExtension (c.fileName),
                                                    wordPath (c.filePath, libraryFolders));
        // With any other answer, 11 or 19 for example, the sample keeps the category it has.
        if (code >= firstMigratedCategory && code <= lastMigratedCategory)
            changes.emplace_back (c.id, code);
    }
    return changes;
}

int CategoryMigration::run (DatabaseManager& db, const std::atomic<bool>* stop)
{
    // The changes name samples by id: none is written once "Remove ALL" wiped this library.
    const int library = db.getLibraryGeneration();
    const auto changes = collectChanges (db.getSamplesForReclassify(), db.folders.allPaths(), stop);
    // A stop seen here drops the partial list instead of writing it.
    if (changes.empty() || (stop != nullptr && stop->load()))
        return 0;
    if (! db.writeIfLibrary (library, [&] { db.batchSetCategories (changes); }))
        return 0;
    // Counts the changes handed to the batch, not rows reported by the database.
    return (int) changes.size();
}
