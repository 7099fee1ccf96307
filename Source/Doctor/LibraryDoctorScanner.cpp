/*
 * Scans a set of samples on a background thread and hands the problems found to the message
 * thread. start stores the scope and callbacks and launches run, which loads one cached row per
 * sample, passes the rows through the stages and ends in dispatchComplete. The stages share the
 * rows and the list of findings, and flags set by one stage (missing, alias, exactDuplicate,
 * unreadable) decide what later ones skip, so their order matters. A cancel is a flag that
 * checkCancel turns into an exception, caught in run, and what was found up to then is still
 * delivered.
 */
#include "LibraryDoctorScanner.h"
#include "Platform/DetachedThread.h"
#include "Platform/RegularFileInputStream.h"
#include "Audio/AudioFileOpener.h"

#include "Database/DatabaseManager.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>

namespace
{
constexpr int metadataBatch = 500;
constexpr int progressEvery = 32;
constexpr int nearDupProgressEvery = 64;
constexpr int decodeBlockFrames = 4096;
constexpr int hashBufferBytes = 1 << 20;

bool isRegularFile (const juce::String& path) { return LibraryDoctorFileFacts::read (path).isRegular; }
} // namespace

LibraryDoctorScanner::LibraryDoctorScanner() : juce::Thread ("LibraryDoctorScanner") {}

LibraryDoctorScanner::~LibraryDoctorScanner()
{
    // The stages poll this flag and not the thread's own exit signal, so it has to be set for a
    // running scan to stop early.
    cancelRequested = true;
    // The owner stops it first, with a bounded wait (ThreadStopping); this never kills it.
    signalThreadShouldExit();
    // No time limit: run uses the members of this object, so they must not go away before it has
    // returned.
    waitForThreadToExit (-1);
    if (testHookDestroyed)
        testHookDestroyed();
}

// Message thread only. While a scan is running the call is ignored and neither callback is kept or
// called.
void LibraryDoctorScanner::start (LibraryDoctorScanScope newScope, DatabaseManager* db,
                                  juce::Component::SafePointer<juce::Component> newOwner, ProgressCallback progress,
                                  CompleteCallback complete)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (running.load())
        return;

    scope.kind = newScope.kind;
    scope.ids = std::move (newScope.ids);
    scope.fetcher = std::move (newScope.fetcher);
    database = db;
    owner = newOwner;
    onProgress = std::move (progress);
    onComplete = std::move (complete);

    // A cleared running flag means the result was handed over, not that the thread has ended.
    // Waiting briefly lets it finish, at the price of blocking the message thread for up to 500
    // ms.
    if (isThreadRunning())
        waitForThreadToExit (500);

    cancelRequested = false;
    // Set before the thread starts. Set afterwards, it could overwrite the false written by a very
    // short scan and block later starts.
    running = true;
    rows.clear();
    rowIndexById.clear();
    findings.clear();
    nextFindingId = 1;

    if (! startThread (juce::Thread::Priority::background))
    {
        // The last scan's thread has handed back its result but not ended yet (a busy
        // machine): say so rather than leave the caller waiting for a scan that never runs.
        running = false;
        // Posted rather than called directly, so the caller's callback does not run inside start.
        if (auto callback = onComplete)
            juce::MessageManager::callAsync ([target = owner, callback]
                                             {
                                                 if (target != nullptr)
                                                     callback ({}, false, "the last scan is still ending, start again in a moment");
                                             });
    }
}

// Must be called inside the try block of run, which turns the exception into a cancelled result.
// Long loops call it on each pass so that a cancel takes effect soon.
void LibraryDoctorScanner::checkCancel() const
{
    if (cancelRequested.load())
        throw Cancelled {};
}

void LibraryDoctorScanner::emitProgress (const juce::String& stage, int done, int total)
{
    if (! onProgress)
        return;
    // Asking for the instance without creating one avoids making a new message manager from this
    // thread while the application shuts down.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->hasStopMessageBeenSent())
        return;
    // The message holds its own copies of the owner pointer, callback and numbers, so it does not
    // depend on this object when it runs. The owner is tested there because it may be deleted
    // while the message waits.
    juce::MessageManager::callAsync ([target = owner, callback = onProgress, stage, done, total]
                                     {
                                         if (target != nullptr)
                                             callback ({ done, total, stage });
                                     });
}

void LibraryDoctorScanner::dispatchComplete (bool cancelled, const juce::String& failure)
{
    if (! onComplete)
    {
        running = false;
        return;
    }
    // The list is moved into shared storage, so copying the posted function copies a pointer and
    // not the findings.
    auto delivered = std::make_shared<std::vector<LibraryDoctorFinding>> (std::move (findings));
    findings.clear();
    // Local copies are taken before running is cleared, since from then on start may assign new
    // values to these members.
    auto target = owner;
    auto callback = onComplete;
    // Nothing of this object is touched after this: a following start may replace it all.
    running = false;

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->hasStopMessageBeenSent())
        return;
    juce::MessageManager::callAsync ([target, callback, delivered, cancelled, failure]() mutable
                                     {
                                         if (target != nullptr)
                                             callback (std::move (*delivered), cancelled, failure);
                                         // The window closed during the scan: a whole library's
                                         // findings would take the message thread tens of
                                         // milliseconds to free.
                                         else if (delivered->size() >= 1000)
                                             launchDetachedThread ([held = std::move (delivered)]() mutable { held.reset(); });
                                     });
}

// The returned reference is valid until the next finding is added, as the vector may then
// reallocate. Callers use it at once to set keepSampleId.
LibraryDoctorFinding& LibraryDoctorScanner::addFinding (uint8_t kind, std::vector<int32_t> ids, juce::String detail)
{
    LibraryDoctorFinding f;
    f.id = nextFindingId.fetch_add (1);
    f.kind = kind;
    // These values come from the cached rows, not from a new look at the disk. A file changed
    // after readMetadata therefore still differs from what the finding recorded.
    for (const auto id : ids)
    {
        const auto* row = rowFor (id);
        f.seenSizes.push_back (row != nullptr && ! row->missing ? row->fileSize : -1);
        f.seenModTimes.push_back (row != nullptr && ! row->missing ? row->modTimeMs : -1);
        f.seenPaths.push_back (row != nullptr ? row->path : juce::String());
    }
    // Moved only now, because the loop above still needed the ids.
    f.sampleIds = std::move (ids);
    f.detail = std::move (detail);
    findings.push_back (std::move (f));
    return findings.back();
}

// Null for an id without a row. The pointer leads into the rows vector, so it holds only while no
// row is added; readMetadata builds the index after its last row is in.
const LibraryDoctorScanner::RowCache* LibraryDoctorScanner::rowFor (int sampleId) const
{
    const auto it = rowIndexById.find (sampleId);
    return it != rowIndexById.end() ? &rows[it->second] : nullptr;
}

void LibraryDoctorScanner::run()
{
    bool cancelled = false;
    juce::String failure;
    try
    {
        // The result of the fetcher replaces the ids before the total is taken from them. The
        // fetcher gets a function to poll, so it can return early, and the checkCancel further
        // down then ends the scan.
        if (scope.fetcher)
        {
            emitProgress ("Gathering Scope", 0, 0);
            auto fetched = scope.fetcher ([this] { return ! cancelRequested.load(); });
            scope.ids.assign (fetched.begin(), fetched.end());
        }
        if (database == nullptr)
        {
            dispatchComplete (true);
            return;
        }
        checkCancel();
        // readMetadata comes first because it fills the rows. The near-duplicate pass comes last
        // because it leaves out rows that the hashing stage marked as exact duplicates and the
        // decoding stage marked as unreadable.
        readMetadata();
        readMfcc();
        applyRowRules();
        findExactDuplicates();
        validateDecode();
        stageNearDupPass();
        // Catches a cancel that came after the last checkCancel, for example during the final row
        // of the near-duplicate search.
        cancelled = cancelRequested.load();
    }
    catch (const Cancelled&)
    {
        cancelled = true;
    }
    // A failure of the scan itself is reported as one, never as a cancel, and keeps what
    // was found so far.
    catch (const std::exception& e)
    {
        failure = juce::String (e.what()).isNotEmpty() ? juce::String (e.what()) : juce::String ("unknown error");
    }
    catch (...)
    {
        failure = "unknown error";
    }
    dispatchComplete (cancelled, failure);
    if (testHookAfterComplete)
        testHookAfterComplete();
}

void LibraryDoctorScanner::readMetadata()
{
    const int total = (int) scope.ids.size();
    emitProgress ("Reading library metadata", 0, total);
    rows.reserve (scope.ids.size());

    // Batches let a cancel and a progress message in between queries. With 1200 ids the ranges are
    // 0 to 500, 500 to 1000 and 1000 to 1200. An id for which the database returns no record
    // simply gets no row.
    for (int start = 0; start < total; start += metadataBatch)
    {
        checkCancel();
        const auto end = std::min (total, start + metadataBatch);
        std::vector<int> batch (scope.ids.begin() + start, scope.ids.begin() + end);
        for (const auto& record : database->getSamplesByIds (batch))
        {
            RowCache row;
            row.sampleId = record.id;
            row.path = record.filePath;
            row.durationMs = record.durationMs;
            row.bpm = record.bpm;
            row.key = record.key;
            row.category = record.category;

            const auto facts = LibraryDoctorFileFacts::read (row.path);
            // A directory at the path does not count as the sample's file. A pipe does count as
            // present, with size 0, and is reported later by validateDecode as unreadable.
            if (facts.exists && ! facts.isDirectory)
            {
                row.missing = false;
                row.fileSize = facts.size;
                row.modTimeMs = facts.modTimeMs;
                row.device = facts.device;
                row.inode = facts.inode;
                row.hasIdentity = true;
            }
            rows.push_back (std::move (row));
        }
        emitProgress ("Reading library metadata", end, total);
    }

    // Device and inode together identify a file, whatever path leads to it. The first row of a
    // file goes into the map; a later row with the same pair fails to insert and becomes an alias.
    // If rows 3 and 7 are hard links to one file, row 7 is the alias, and the file is not reported
    // as a duplicate of itself.
    std::map<std::pair<uint64_t, uint64_t>, size_t> firstOfFile;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        rowIndexById.emplace (rows[i].sampleId, i);
        if (rows[i].hasIdentity)
            rows[i].alias = ! firstOfFile.emplace (std::make_pair (rows[i].device, rows[i].inode), i).second;
    }
}

void LibraryDoctorScanner::readMfcc()
{
    for (auto& row : rows)
    {
        checkCancel();
        if (row.missing)
            continue;
        // Rows without a valid result are not marked, which keeps them out of the near-duplicate
        // search.
        const auto info = database->getSampleMfcc (row.sampleId);
        if (info.valid)
        {
            row.mfcc = info.mfcc;
            row.hasMfcc = true;
        }
    }
}

// Checks that need nothing but the cached row. A missing file gets that one finding and skips the
// others.
void LibraryDoctorScanner::applyRowRules()
{
    for (const auto& row : rows)
    {
        checkCancel();
        if (row.missing)
        {
            addFinding (LibraryDoctorFinding::MissingFile, { row.sampleId }, LibraryDoctorDetail::missingFile (row.path));
            continue;
        }
        // Zero or less is not reported. The limits themselves pass: 30 and 250 are accepted, 29
        // and 251 are not.
        if (row.bpm > 0 && (row.bpm < 30 || row.bpm > 250))
            addFinding (LibraryDoctorFinding::SuspiciousBpm, { row.sampleId }, LibraryDoctorDetail::suspiciousBpm (row.bpm));
        if (row.key < 0)
            addFinding (LibraryDoctorFinding::SuspiciousKey, { row.sampleId }, LibraryDoctorDetail::suspiciousKey());
        // A loop of exactly 4000 ms is still accepted without a category; 4001 ms is the first
        // length reported.
        if (row.category == -1 && row.durationMs >= 4001)
            addFinding (LibraryDoctorFinding::SuspiciousCategory, { row.sampleId },
                        LibraryDoctorDetail::suspiciousCategory (row.durationMs));
    }
}

void LibraryDoctorScanner::findExactDuplicates()
{
    // Files of different sizes cannot be identical, so grouping by size first limits the hashing
    // to sizes that occur at least twice. With sizes 100, 100 and 250, two files are read and the
    // third is not. Size 0 is left out, which covers empty files and things that are not regular
    // files.
    std::unordered_map<juce::int64, std::vector<size_t>> bySize;
    for (size_t i = 0; i < rows.size(); ++i)
        if (! rows[i].missing && ! rows[i].alias && rows[i].fileSize > 0)
            bySize[rows[i].fileSize].push_back (i);

    int candidates = 0;
    for (const auto& [size, members] : bySize)
        if (members.size() >= 2)
            candidates += (int) members.size();

    emitProgress ("Hashing duplicate candidates", 0, candidates);
    if (candidates == 0)
        return;

    int done = 0;
    auto countDone = [&]
    {
        if (++done % progressEvery == 0)
            emitProgress ("Hashing duplicate candidates", done, candidates);
    };

    for (const auto& [size, members] : bySize)
    {
        if (members.size() < 2)
            continue;
        checkCancel();

        std::unordered_map<std::string, std::vector<size_t>> byDigest;
        // Remembers the order in which digests first appear, because walking the unordered map
        // would give the groups of one size in an unspecified order.
        std::vector<std::string> digestOrder;
        for (const auto index : members)
        {
            checkCancel();
            const auto& row = rows[index];
            // Only regular files are opened: a pipe put at the path would block the read.
            auto file = RegularFileInputStream::open (juce::File (row.path));
            // A file that cannot be opened is skipped without a finding here, but still counted so
            // that the progress stays right.
            if (file == nullptr)
            {
                countDone();
                continue;
            }
            // The buffer is at most 1 MiB and no larger than the cached size: a 40000 byte file
            // gets 40000 bytes.
            juce::BufferedInputStream buffered (*file, (int) std::min<juce::int64> (hashBufferBytes, row.fileSize));
            CancelAwareInputStream guarded (buffered, cancelRequested);
            const auto digest = juce::SHA256 (guarded).toHexString().toStdString();
            // Checked before the digest is filed, so one computed while a cancel came in does not
            // end up in a group.
            checkCancel();
            auto& list = byDigest[digest];
            if (list.empty())
                digestOrder.push_back (digest);
            list.push_back (index);
            countDone();
        }

        for (const auto& digest : digestOrder)
        {
            const auto& group = byDigest[digest];
            if (group.size() < 2)
                continue;
            std::vector<int32_t> ids;
            for (const auto index : group)
            {
                // Marks the row so that the near-duplicate search does not report the same pair
                // again.
                rows[index].exactDuplicate = true;
                ids.push_back (rows[index].sampleId);
            }
            const auto keep = chooseKeepCandidate (std::vector<int> (ids.begin(), ids.end()));
            addFinding (LibraryDoctorFinding::ExactDuplicate, ids, LibraryDoctorDetail::exactDuplicate (size)).keepSampleId = keep;
        }
    }
    // countDone reports on multiples of 32 only, so the end is sent separately.
    emitProgress ("Hashing duplicate candidates", candidates, candidates);
}

// Decodes each present file from start to end, aliases included, and measures peak, RMS and
// clipping in one pass. A file that fails gets the unreadable finding alone, with no level
// findings.
void LibraryDoctorScanner::validateDecode()
{
    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);

    const int total = (int) std::count_if (rows.begin(), rows.end(), [] (const RowCache& r) { return ! r.missing; });
    emitProgress ("Validating audio decode", 0, total);
    if (total == 0)
        return;

    int done = 0;
    auto countDone = [&]
    {
        if (++done % progressEvery == 0)
            emitProgress ("Validating audio decode", done, total);
    };

    juce::AudioBuffer<float> buffer;
    for (auto& row : rows)
    {
        checkCancel();
        if (row.missing)
            continue;

        std::unique_ptr<juce::AudioFormatReader> reader;
        // Anything but a regular file is not opened; the reader stays null and the row is reported
        // as unreadable.
        if (isRegularFile (row.path))
            reader = AudioFileOpener::createReader (formats, juce::File (row.path));
        if (reader == nullptr)
        {
            row.unreadable = true;
            addFinding (LibraryDoctorFinding::CorruptUnreadable, { row.sampleId }, LibraryDoctorDetail::corruptUnreadable());
            countDone();
            continue;
        }

        const int channels = (int) reader->numChannels;
        const juce::int64 frames = reader->lengthInSamples;
        // Without channels or frames there is nothing to measure, so no finding is made and the
        // row is not marked unreadable.
        if (channels <= 0 || frames <= 0)
        {
            ++done;
            continue;
        }

        // The last argument lets the buffer keep its memory when the next file fits. Old samples
        // may remain in it, so the loops below look at the first block frames only.
        buffer.setSize (channels, decodeBlockFrames, false, false, true);
        int clippedCount = 0;
        float peak = 0.0f;
        double sumSquares = 0.0;
        juce::int64 valueCount = 0;
        bool readFailed = false;
        // Reads in blocks to keep memory bounded: 10000 frames are read as 4096, 4096 and 1808.
        for (juce::int64 pos = 0; pos < frames;)
        {
            checkCancel();
            const int block = (int) std::min<juce::int64> (decodeBlockFrames, frames - pos);
            // A read that fails (data ending before the length the header promised) is
            // damage; its zero-filled tail must not pass for silence.
            if (! reader->read (&buffer, 0, block, pos, true, true))
            {
                readFailed = true;
                break;
            }
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* data = buffer.getReadPointer (ch);
                for (int i = 0; i < block; ++i)
                {
                    const float a = std::abs (data[i]);
                    // Counts values, not frames: a stereo frame at full scale in both channels
                    // adds two.
                    if (a >= 0.999f)
                        ++clippedCount;
                    peak = std::max (peak, a);
                    sumSquares += (double) a * (double) a;
                }
            }
            valueCount += (juce::int64) block * channels;
            pos += block;
        }

        if (readFailed)
        {
            row.unreadable = true;
            addFinding (LibraryDoctorFinding::CorruptUnreadable, { row.sampleId }, LibraryDoctorDetail::corruptUnreadable());
            countDone();
            continue;
        }

        // The mean runs over the values of all channels together, so one loud channel is enough to
        // keep a file from counting as silent.
        const float rms = valueCount > 0 ? (float) std::sqrt (sumSquares / (double) valueCount) : 0.0f;
        const double rmsDb = LibraryDoctorDetail::levelDb (rms);
        const double peakDb = LibraryDoctorDetail::levelDb (peak);
        // -60 dBFS is a linear RMS of 0.001. Digital silence gets -120 from levelDb.
        if (rms <= 1.0e-6f || rmsDb < -60.0)
            addFinding (LibraryDoctorFinding::SilentNearSilent, { row.sampleId }, LibraryDoctorDetail::silent (rmsDb, peakDb));
        // Up to 8 clipped values are tolerated; the ninth makes a finding.
        if (clippedCount > 8)
            addFinding (LibraryDoctorFinding::Clipped, { row.sampleId }, LibraryDoctorDetail::clipped (clippedCount, peakDb));
        countDone();
    }
    emitProgress ("Validating audio decode", total, total);
}

// Compares each pair of candidates by the cosine of their MFCC vectors and joins similar ones into
// groups. The work grows with the square of the count: 1000 candidates make 499500 pairs.
void LibraryDoctorScanner::stageNearDupPass()
{
    std::vector<size_t> candidates;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& r = rows[i];
        if (! r.missing && ! r.unreadable && ! r.exactDuplicate && ! r.alias && r.hasMfcc)
            candidates.push_back (i);
    }
    const int m = (int) candidates.size();
    emitProgress ("Near-duplicate search", 0, m);
    if (m < 2)
        return;

    // A union-find forest: each entry names its parent, and an entry that names itself is the root
    // of its group.
    std::vector<int> parent ((size_t) m);
    for (int i = 0; i < m; ++i)
        parent[(size_t) i] = i;
    auto find = [&] (int x)
    {
        while (parent[(size_t) x] != x)
        {
            // Points the entry at its grandparent while walking up, which keeps later walks short.
            parent[(size_t) x] = parent[(size_t) parent[(size_t) x]];
            x = parent[(size_t) x];
        }
        return x;
    };

    // Computed once per row, so the pair loop needs only the dot product.
    std::vector<double> norms ((size_t) m);
    for (int i = 0; i < m; ++i)
    {
        double s = 0.0;
        for (const auto v : rows[candidates[(size_t) i]].mfcc)
            s += (double) v * (double) v;
        norms[(size_t) i] = std::sqrt (s);
    }

    checkCancel();
    for (int i = 0; i < m; ++i)
    {
        const auto& a = rows[candidates[(size_t) i]].mfcc;
        for (int j = i + 1; j < m; ++j)
        {
            const auto& b = rows[candidates[(size_t) j]].mfcc;
            double dot = 0.0;
            for (size_t k = 0; k < a.size(); ++k)
                dot += (double) a[k] * (double) b[k];
            const double normProduct = norms[(size_t) i] * norms[(size_t) j];
            // A vector of zeros has no direction, so the pair counts as unlike instead of dividing
            // by zero.
            const float similarity = normProduct <= 1.0e-12 ? 0.0f : (float) (dot / normProduct);
            if (similarity >= nearDupThreshold)
            {
                // Joining the roots makes similarity carry over: if A matches B and B matches C,
                // the three form one group even when A and C are below the threshold.
                const int ri = find (i), rj = find (j);
                if (ri != rj)
                    parent[(size_t) ri] = rj;
            }
        }
        if (i % nearDupProgressEvery == 0)
            emitProgress ("Near-duplicate search", i, m);
        // The last row has no partner left. Leaving before checkCancel means that a cancel
        // arriving now does not discard the finished comparison, and the groups are still
        // reported.
        if (i == m - 1)
            break;
        checkCancel();
    }

    // The ordered map gives the groups in a repeatable order, and members enter in row order.
    std::map<int, std::vector<int>> groups;
    for (int k = 0; k < m; ++k)
        groups[find (k)].push_back (k);

    for (const auto& [root, members] : groups)
    {
        if (members.size() < 2)
            continue;
        std::vector<int32_t> ids;
        juce::StringArray stems;
        for (const auto k : members)
        {
            const auto& row = rows[candidates[(size_t) k]];
            ids.push_back (row.sampleId);
            stems.add (juce::File (row.path).getFileNameWithoutExtension());
        }
        const auto keep = chooseKeepCandidate (std::vector<int> (ids.begin(), ids.end()));
        addFinding (LibraryDoctorFinding::NearDuplicate, ids, LibraryDoctorDetail::nearDuplicate (nearDupThreshold, stems))
            .keepSampleId = keep;
    }
    emitProgress ("Near-duplicate search", m, m);
}

// Picks the sample to keep from a group by comparing scores from left to right: usable before
// unusable, then the longer duration, then the path with fewer slashes, then the lower id. It
// returns -1 for an empty list.
int LibraryDoctorScanner::chooseKeepCandidate (const std::vector<int>& sampleIds) const
{
    if (sampleIds.empty())
        return -1;

    auto score = [this] (int id)
    {
        const auto* row = rowFor (id);
        // Unusable rows rank below usable ones but still compete, so a group made up of them gets
        // its lowest id.
        if (row == nullptr || row->missing || row->unreadable)
            return std::make_tuple (-1, 0, 0, -id);
        // Depth and id are negated so that the smaller one wins. At equal duration /a/x.wav has
        // depth 2 and /a/b/x.wav depth 3, and -2 beats -3, so the first is kept.
        const int depth = row->path.retainCharacters ("/").length();
        return std::make_tuple (1, (int) row->durationMs, -depth, -id);
    };

    int best = sampleIds.front();
    auto bestScore = score (best);
    for (size_t i = 1; i < sampleIds.size(); ++i)
    {
        const auto s = score (sampleIds[i]);
        if (s > bestScore)
        {
            best = sampleIds[i];
            bestScore = s;
        }
    }
    return best;
}
