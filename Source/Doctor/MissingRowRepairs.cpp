#include "MissingRowRepairs.h"

#include "LibraryDoctorFinding.h"
#include "Database/DatabaseManager.h"

bool MissingRowRepairs::isThere (const juce::String& path)
{
    if (path.isEmpty())
        return false;
    const auto facts = LibraryDoctorFileFacts::read (path);
    return facts.exists && ! facts.isDirectory;
}

MissingRowRepairs::Removal MissingRowRepairs::removeStillMissing (DatabaseManager& db, int library, const std::vector<Seen>& rows)
{
    Removal removal;
    if (rows.empty())
        return removal;
    bool committed = false;
    const bool sameLibrary = db.writeIfLibrary (library, [&]
    {
        committed = db.withWriterTransaction ([&]
        {
            removal = {};
            for (const auto& row : rows)
            {
                const auto now = db.getFilePath (row.sampleId);
                if (now.isEmpty() || (row.path.isNotEmpty() && now != row.path))
                    ++removal.rowChanged;
                else if (isThere (now))
                    ++removal.fileBack;
                else
                {
                    db.removeSampleAt (row.sampleId, now);
                    removal.removed.push_back (row.sampleId);
                }
            }
            return true;
        });
    });
    if (! sameLibrary)
        return { {}, 0, 0, true, false };
    if (! committed)
        return { {}, 0, 0, false, true };
    return removal;
}

MissingRowRepairs::Relink MissingRowRepairs::relinkStillMissing (DatabaseManager& db, int library, const Seen& row,
                                                                 const juce::File& replacement)
{
    Relink relink;
    db.writeIfLibrary (library, [&]
    {
        const auto now = db.getFilePath (row.sampleId);
        if (now.isEmpty())
            relink.check = RelinkCheck::rowGone;
        else if (row.path.isNotEmpty() && now != row.path)
            relink.check = RelinkCheck::rowChanged;
        else if (isThere (now))
            relink.check = RelinkCheck::fileBack;
        else
        {
            relink.check = RelinkCheck::written;
            relink.result = SampleFileOperations::relinkSample (db, row.sampleId, replacement);
        }
    });
    return relink;
}

juce::String MissingRowRepairs::describe (const Relink& relink, const Seen& row, const juce::File& replacement)
{
    const auto name = "\"" + juce::File (row.path).getFileName() + "\"";
    switch (relink.check)
    {
        case RelinkCheck::written:        return SampleFileOperations::describe (relink.result, replacement);
        case RelinkCheck::fileBack:       return name + " is there again, so it was not relinked.";
        case RelinkCheck::rowGone:        return "The sample is no longer in the library.";
        case RelinkCheck::rowChanged:     return "The sample points at another file by now, so it was not relinked.";
        case RelinkCheck::libraryRemoved: return "The library was removed meanwhile, so nothing was relinked.";
    }
    return {};
}
