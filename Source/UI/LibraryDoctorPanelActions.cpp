// The seven actions on the selected finding. Repairs go through the host and report what
// they did: a finding is hidden only when its repair succeeded.
#include "LibraryDoctorPanel.h"

#include "AlertBox.h"
#include "Database/DatabaseManager.h"
#include "UiSymbols.h"

#include <algorithm>

namespace
{
// Adds a plain "s" unless n is 1, so 0 gives "0 sample rows" and 1 gives "1 sample row"; only
// nouns with a regular plural fit.
juce::String plural (int n, const juce::String& noun) { return juce::String (n) + " " + noun + (n == 1 ? "" : "s"); }
} // namespace

// Turns a repair's report into one status line. With 3 done and 1 skipped for the default reason,
// Remove Missing reads "Remove Missing: 3 done, 1 left alone (the file is there again)".
void LibraryDoctorPanel::showOutcome (const juce::String& what, const RepairOutcome& outcome)
{
    juce::String text = outcome.failed() ? what + " failed: " + outcome.error : what + ": " + juce::String (outcome.done) + " done";
    // Added after a failure as well, so a repair that stopped half-way still tells what it left
    // alone.
    if (outcome.skipped > 0)
        text << ", " << outcome.skipped << " left alone (" << outcome.skippedWhy << ")";
    statusLabel.setText (text, juce::dontSendNotification);
}

// Acts on the first sample of the finding only: for a group listing 17 and 23 the host is asked
// for 17. An empty finding or an unset callback makes it a no-op, as in the next two actions.
void LibraryDoctorPanel::doReveal()
{
    if (auto* f = selectedFinding(); f != nullptr && ! f->sampleIds.empty() && onReveal)
        onReveal (f->sampleIds.front());
}

void LibraryDoctorPanel::doAudition()
{
    if (auto* f = selectedFinding(); f != nullptr && ! f->sampleIds.empty() && onAudition)
        onAudition (f->sampleIds.front());
}

void LibraryDoctorPanel::doLoadInBrowser()
{
    if (auto* f = selectedFinding(); f != nullptr && ! f->sampleIds.empty() && onLoadInBrowser)
        onLoadInBrowser (f->sampleIds.front());
}

// Hides the finding in this panel's list only; neither the library nor the disk is touched, and a
// new scan's findings replace the flag.
void LibraryDoctorPanel::doIgnore()
{
    auto* f = selectedFinding();
    if (f == nullptr)
        return;
    f->hidden = true;
    // The findings list takes its row count from the filtered list, so that is rebuilt before the
    // lists are refreshed.
    rebuildFilteredList();
    refreshLists();
    updateActionButtons();
}

// Pairs with endRepair: each host callback must report once, or isRepairRunning stays true and the
// repairs' confirmations keep returning early.
void LibraryDoctorPanel::beginRepair (const juce::String& status)
{
    ++repairsRunning;
    statusLabel.setText (status, juce::dontSendNotification);
    updateActionButtons();
}

void LibraryDoctorPanel::endRepair()
{
    // Clamped at zero, so a host that reports twice cannot push the count negative and hide a
    // later repair that is running.
    repairsRunning = std::max (0, repairsRunning - 1);
    updateActionButtons();
}

// Marks findings as hidden rather than erasing them, so the positions of the others in the vector
// stay as they are. The lists are rebuilt once, after all matches are marked.
void LibraryDoctorPanel::hideFindingsWhere (const std::function<bool (const LibraryDoctorFinding&)>& matches)
{
    for (auto& finding : findings)
        if (matches (finding))
            finding.hidden = true;
    rebuildFilteredList();
    refreshLists();
    updateActionButtons();
}

// Runs in three steps, each returning to the message loop: choose a file, hand it to the host,
// take the report. The panel may close between them, hence the safe pointer checked at each
// return.
void LibraryDoctorPanel::doRelink()
{
    auto* f = selectedFinding();
    if (f == nullptr || f->kind != LibraryDoctorFinding::MissingFile || f->sampleIds.empty() || ! onRelink)
        return;
    // Id and path are copied because the finding belongs to a vector that a new scan may replace
    // while the chooser is open.
    const int id = f->sampleIds.front();
    const auto seenPath = f->seenPaths.empty() ? juce::String() : f->seenPaths.front();
    juce::Component::SafePointer<LibraryDoctorPanel> safe (this);
    auto done = [safe, id, seenPath] (juce::File chosen)
    {
        auto* self = safe.getComponent();
        // Conditions are checked again here: the chooser may have been cancelled, the file may be
        // gone, or another repair may have begun meanwhile.
        if (self == nullptr || chosen == juce::File() || ! chosen.existsAsFile() || ! self->onRelink || self->isRepairRunning())
            return;
        self->beginRepair ("Relinking" + UiSymbols::ellipsis());
        self->onRelink (id, seenPath, chosen, [safe, id] (RepairOutcome outcome)
        {
            auto* panel = safe.getComponent();
            if (panel == nullptr)
                return;
            panel->endRepair();
            panel->showOutcome ("Relink", outcome);
            // Zero done without an error means the row was left alone, so its finding stays
            // listed.
            if (outcome.failed() || outcome.done == 0)
                return;
            panel->hideFindingsWhere ([id] (const LibraryDoctorFinding& finding)
            { return finding.kind == LibraryDoctorFinding::MissingFile && ! finding.sampleIds.empty() && finding.sampleIds.front() == id; });
        });
    };

    if (chooseReplacement)
    {
        // Moving the callback is fine only because this branch returns; the chooser below needs it
        // intact.
        chooseReplacement (id, std::move (done));
        return;
    }
    // Held as a member because the chooser must outlive this call: launchAsync returns at once,
    // and destroying the object would end the dialog.
    relinkChooser = std::make_unique<juce::FileChooser> ("Locate replacement file for sample " + juce::String (id),
                                                         juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                         "*.wav;*.aif;*.aiff;*.mp3;*.flac;*.ogg", true, false, nullptr);
    relinkChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [done] (const juce::FileChooser& chooser) { done (chooser.getResult()); });
}

// Asks first, then removes all rows of the finding in one request. Ids and paths are copied before
// the question, so the answer applies to what the user was shown.
void LibraryDoctorPanel::doRemoveMissing()
{
    auto* f = selectedFinding();
    if (f == nullptr || f->kind != LibraryDoctorFinding::MissingFile || ! onRemoveMissing)
        return;
    const auto ids = std::vector<int> (f->sampleIds.begin(), f->sampleIds.end());
    auto seenPaths = f->seenPaths;
    // Keeps paths parallel to ids: with 3 ids and no recorded paths the host gets three empty
    // strings, which it reads as "not known".
    seenPaths.resize (ids.size());
    const int n = (int) ids.size();
    juce::Component::SafePointer<LibraryDoctorPanel> safe (this);
    AlertBox::showOkCancelBox (
        juce::MessageBoxIconType::WarningIcon, "Remove missing entry?",
        "This removes " + plural (n, "sample row") + " from the database. The audio file itself is not touched.", "Remove",
        "Cancel", nullptr, juce::ModalCallbackFunction::create ([safe, ids, seenPaths] (int result)
        {
            auto* self = safe.getComponent();
            // A result of 0 is a cancelled or dismissed question.
            if (self == nullptr || result == 0 || ! self->onRemoveMissing || self->isRepairRunning())
                return;
            self->beginRepair ("Removing" + UiSymbols::ellipsis());
            self->onRemoveMissing (ids, seenPaths, [safe, ids] (RepairOutcome outcome)
            {
                auto* panel = safe.getComponent();
                if (panel == nullptr)
                    return;
                panel->endRepair();
                panel->showOutcome ("Remove Missing", outcome);
                // Rows left alone (their file came back) keep their finding.
                if (outcome.failed() || outcome.done < (int) ids.size())
                    return;
                // Compares the whole id list in order, so a finding that shares only some of these
                // ids stays.
                panel->hideFindingsWhere ([&ids] (const LibraryDoctorFinding& finding)
                { return std::vector<int> (finding.sampleIds.begin(), finding.sampleIds.end()) == ids; });
            });
        }));
}

namespace
{
// The files of a duplicate finding as they are now, against what the scan saw: the plan of
// what may go, or why nothing may. Reads the library and the disk.
struct TrashCheck
{
    TrashRecheck plan;
    // Empty when the plan may go ahead; otherwise the text for the status line, and the plan must
    // not be used.
    juce::String refusal;
};

// Touches no component, so it can run off the message thread; it works on a finding passed in by
// its caller.
TrashCheck checkTrash (DatabaseManager& database, const LibraryDoctorFinding& f, int keep)
{
    // Gives -1 where the scan recorded no value for that position, which the checks below treat as
    // "not seen".
    const auto seenAt = [] (size_t i, const std::vector<juce::int64>& seen) { return i < seen.size() ? seen[i] : (juce::int64) -1; };

    TrashCheck check;
    auto& plan = check.plan;
    // Identical copies must still hold the kept file's bytes when they go; near duplicates
    // only have to be the files the scan saw.
    plan.sameContent = f.kind == LibraryDoctorFinding::ExactDuplicate;
    // When keep is not among the ids, keepFile stays an empty File and the check below refuses the
    // whole group.
    for (size_t i = 0; i < f.sampleIds.size(); ++i)
        if (f.sampleIds[i] == keep)
        {
            plan.keepFile = juce::File (database.getFilePath (keep));
            plan.keepSize = seenAt (i, f.seenSizes);
            plan.keepModTimeMs = seenAt (i, f.seenModTimes);
        }

    // The file kept must still be there as the scan saw it, or the group could lose its
    // last copy.
    const auto keepFacts = LibraryDoctorFileFacts::read (plan.keepFile.getFullPathName());
    // With no recorded size, the kept file only has to be a regular file; otherwise size and time
    // must match too.
    if (plan.keepFile == juce::File() || ! keepFacts.isRegular
        || (plan.keepSize >= 0 && ! TrashRecheck::isAsSeen (plan.keepFile, plan.keepSize, plan.keepModTimeMs)))
    {
        check.refusal = "Nothing moved: the file to keep (sample " + juce::String (keep) + ") is gone or changed since the scan";
        return check;
    }

    int changed = 0;
    for (size_t i = 0; i < f.sampleIds.size(); ++i)
    {
        const int id = f.sampleIds[i];
        if (id == keep)
            continue;
        const auto path = database.getFilePath (id);
        // Rows without a path and files already gone are passed over without counting as changed,
        // as there is nothing to move.
        if (path.isEmpty())
            continue;
        const auto facts = LibraryDoctorFileFacts::read (path);
        if (! facts.exists || facts.isDirectory)
            continue;
        // Another name of the kept file, or a file changed since the scan, is left alone.
        const bool sameAsKeep = facts.device == keepFacts.device && facts.inode == keepFacts.inode;
        const TrashRecheck::Candidate candidate { id, juce::File (path), seenAt (i, f.seenSizes), seenAt (i, f.seenModTimes) };
        // A hard link shares device and inode with the kept file, so it is no separate copy. A
        // file without a recorded size cannot be compared and stays as well.
        if (sameAsKeep || candidate.seenSize < 0 || ! TrashRecheck::isAsSeen (candidate.file, candidate.seenSize, candidate.seenModTimeMs))
        {
            ++changed;
            continue;
        }
        plan.candidates.push_back (candidate);
    }
    // Changed files matter only when no candidate is left: with one good copy and one changed, the
    // plan goes ahead with the good one.
    if (plan.candidates.empty())
        check.refusal = changed > 0 ? juce::String ("Nothing to trash: the files changed since the scan")
                                    : juce::String ("Nothing to trash (only keep file present)");
    return check;
}
} // namespace

// Checks the files first and asks afterwards, so the question names only files that may go.
void LibraryDoctorPanel::doMoveToTrash()
{
    auto* f = selectedFinding();
    if (f == nullptr
        || (f->kind != LibraryDoctorFinding::ExactDuplicate && f->kind != LibraryDoctorFinding::NearDuplicate)
        || database == nullptr || ! onMoveToTrash)
        return;
    if (f->sampleIds.empty())
    {
        statusLabel.setText ("Nothing to trash (only keep file present)", juce::dontSendNotification);
        return;
    }

    // A negative keepSampleId means the scan named none; the first sample is then kept, which is
    // why an empty group was turned away above.
    const int keep = f->keepSampleId >= 0 ? f->keepSampleId : f->sampleIds.front();
    // A group's paths and files are read off the message thread: a large group, a slow disk
    // or a busy library would hold the window.
    juce::Component::SafePointer<LibraryDoctorPanel> safe (this);
    // Two stages: the outer function reads library and disk on a copy of the finding, and the
    // function it returns touches the panel on the message thread.
    auto read = [db = database, finding = *f, keep, safe]() -> std::function<void()>
    {
        auto check = checkTrash (*db, finding, keep);
        return [safe, check = std::move (check), findingId = finding.id, keep]
        {
            if (auto* self = safe.getComponent())
                self->askMoveToTrash (check.plan, check.refusal, findingId, keep);
        };
    };
    if (readAside)
        readAside (std::move (read));
    else
        read()();
}

void LibraryDoctorPanel::askMoveToTrash (const TrashRecheck& plan, const juce::String& refusal, int findingId, int keep)
{
    // Ignored or repaired while its files were looked at.
    const auto finding = std::find_if (findings.begin(), findings.end(), [findingId] (const auto& f) { return f.id == findingId; });
    // Looked up by id, since pointers into the findings do not survive a new scan.
    if (finding == findings.end() || finding->hidden || ! onMoveToTrash)
        return;
    if (refusal.isNotEmpty())
    {
        statusLabel.setText (refusal, juce::dontSendNotification);
        return;
    }

    juce::String message = "These " + juce::String ((int) plan.candidates.size()) + " files will be moved to the OS Trash. The keep recommendation (sample "
                           + juce::String (keep) + ") is preserved.\n\n";
    for (const auto& candidate : plan.candidates)
        message << juce::String::fromUTF8 ("  \xe2\x80\xa2 ") << candidate.file.getFileName() << "\n";

    juce::Component::SafePointer<LibraryDoctorPanel> safe (this);
    // Counts candidates, not group members: a group of 4 with one kept and one changed expects 2.
    const int expected = (int) plan.candidates.size();
    AlertBox::showOkCancelBox (
        juce::MessageBoxIconType::WarningIcon, "Move to Trash?", message, "Move to Trash", "Cancel", nullptr,
        juce::ModalCallbackFunction::create ([safe, plan, findingId, expected] (int result)
        {
            auto* self = safe.getComponent();
            if (self == nullptr || result == 0 || ! self->onMoveToTrash || self->isRepairRunning())
                return;
            self->beginRepair ("Moving to the trash...");
            self->onMoveToTrash (plan, [safe, findingId, expected] (RepairOutcome outcome)
            {
                auto* panel = safe.getComponent();
                if (panel == nullptr)
                    return;
                panel->endRepair();
                panel->showOutcome ("Move to Trash", outcome);
                // If only 1 of 2 expected files moved, the finding stays so the rest can still be
                // dealt with.
                if (outcome.failed() || outcome.done < expected)
                    return;
                panel->hideFindingsWhere ([findingId] (const LibraryDoctorFinding& finding) { return finding.id == findingId; });
            });
        }));
}
