/*
 * Finds, shrinks and keeps cover art for folders in three layers: images in memory, PNG thumbnails
 * on disk, and database rows. A request that misses memory queues a LoadJob, which tries the row's
 * thumbnail, then searches the folder and its parents, and posts the result to the message thread.
 * Priming and the library-wide prewarm go through resolveFromRow and store directly. The cache and
 * its jobs share a State, whose mutex guards the maps; jobs refer to it weakly. Each load carries
 * a flag that cancels it and identifies it.
 */
#include "CoverArtCache.h"

#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Platform/SafeFileOps.h"

#include <juce_cryptography/juce_cryptography.h>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace
{
using Flag = std::shared_ptr<std::atomic<bool>>;
Flag newFlag() { return std::make_shared<std::atomic<bool>> (false); }
// A missing flag counts as set, so work without one stops at its first check.
bool isSet (const Flag& f) { return f == nullptr || f->load(); }

// Cover names tried in each folder, in order. JUCE cannot decode WebP on this platform:
// such a file fails to decode like any other and the search goes on past it.
const char* const coverNames[] = { "Cover.jpg", "cover.jpg", "Cover.jpeg", "cover.jpeg", "Cover.png", "cover.png",
                                   "Cover.webp", "cover.webp", "folder.jpg", "folder.png", "folder.jpeg",
                                   "artwork.jpg", "Artwork.jpg", "front.jpg", "Front.jpg" };
const char* const coverSubfolderNames[] = { "Cover/Cover.jpg", "cover/cover.jpg", "Artwork/Artwork.jpg" };
// The starting folder is included, so at most five parents are searched.
constexpr int maxFoldersSearched = 6;

bool isCandidate (const juce::File& f) { return f.exists() && ! f.isDirectory(); }

// A row (and the thumbnail it names) only for the library the work was asked in: after a
// wipe the old library's folders have no place in the new one.
void recordIfLibrary (DatabaseManager& database, int libraryGeneration, const CoverArtRepository::CoverArtCacheRecord& record)
{
    // The thumbnail is written before its row, so it has to be deleted when the row is refused;
    // otherwise it would stay on disk with nothing naming it.
    if (! database.writeIfLibrary (libraryGeneration, [&] { database.coverArt.upsert (record); })
        && record.thumbPath.isNotEmpty())
        juce::File (record.thumbPath).deleteFile();
}

// Calls visit with each present candidate, nearest folder first, until it returns true.
// False when the flag was set on the way.
bool forEachCandidate (const juce::String& dirPath, const Flag& cancel, const std::function<bool (const juce::File&)>& visit)
{
    // Without a usable folder the search counts as completed with nothing found, not as cancelled.
    if (dirPath.isEmpty() || ! juce::File::isAbsolutePath (dirPath))
        return true;
    juce::File folder (dirPath);
    for (int examined = 1;; ++examined)
    {
        bool matched = false;
        for (const auto* name : coverNames)
        {
            if (isSet (cancel))
                return false;
            const auto f = folder.getChildFile (name);
            if (isCandidate (f))
            {
                // Set even if visit turns the file down, so the subfolder names are tried only in
                // a folder with none of the plain names.
                matched = true;
                if (visit (f))
                    return true;
            }
        }
        if (! matched)
            for (const auto* name : coverSubfolderNames)
            {
                if (isSet (cancel))
                    return false;
                const auto f = folder.getChildFile (name);
                if (isCandidate (f) && visit (f))
                    return true;
            }
        const auto parent = folder.getParentDirectory();
        // A root folder is its own parent, which ends the climb there. Otherwise the sixth folder
        // is the last: a search from /a/b/c/d/e/f/g ends with /a/b.
        if (parent == folder || examined >= maxFoldersSearched)
            return true;
        folder = parent;
    }
}

// The unsigned casts keep a top byte of 0x80 or more from being shifted into an int's sign bit.
juce::uint32 bigEndian32 (const juce::uint8* p) { return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3]; }
int bigEndian16 (const juce::uint8* p) { return (p[0] << 8) | p[1]; }

// The image size its header states, for the formats JUCE decodes; {0, 0} when unknown.
juce::Point<juce::int64> headerSize (const juce::MemoryBlock& data)
{
    const auto* d = static_cast<const juce::uint8*> (data.getData());
    const auto n = data.getSize();
    // PNG keeps width and height as big-endian words at bytes 16 and 20, so 24 bytes must be
    // present.
    if (n >= 24 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G')
        return { bigEndian32 (d + 16), bigEndian32 (d + 20) };
    // GIF stores the low byte first: 0x40 0x01 means 64 + 256 = 320.
    if (n >= 10 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F')
        return { d[6] | (d[7] << 8), d[8] | (d[9] << 8) };
    if (n >= 4 && d[0] == 0xff && d[1] == 0xd8)
    {
        // For JPEG, walks from segment to segment behind the two start bytes until a frame header
        // turns up. The loop bound covers the furthest byte read, at pos + 8.
        size_t pos = 2;
        while (pos + 9 < n)
        {
            if (d[pos] != 0xff)
                return {};
            const int marker = d[pos + 1];
            if (marker == 0xff)
            {
                // Fill bytes of 0xff may stand before a marker, so move one byte on and look
                // again.
                ++pos;
                continue;
            }
            const int length = bigEndian16 (d + pos + 2);
            // The three excluded markers lie in the frame range but do not start a frame, so they
            // hold no image size.
            const bool isFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
            // A frame header states the height before the width, hence the swapped offsets.
            if (isFrame)
                return { bigEndian16 (d + pos + 7), bigEndian16 (d + pos + 5) };
            // The length includes its own two bytes, so less than 2 is malformed. A length of 16
            // puts the next marker 18 bytes further on.
            if (length < 2)
                return {};
            pos += 2 + (size_t) length;
        }
    }
    return {};
}

juce::Image scaleToThumb (const juce::Image& image)
{
    return image.rescaled (CoverArtCache::thumbSize, CoverArtCache::thumbSize, juce::Graphics::highResamplingQuality);
}

bool writeThumbAtomically (const juce::Image& image, const juce::File& target)
{
    // Also refuses the 1x1 marker, which stands for no cover and must not reach the disk as one.
    if (! image.isValid() || image.getWidth() < 2 || image.getHeight() < 2)
        return false;
    AppPaths::createPrivateFolder (target.getParentDirectory());
    return SafeFileOps::writeThroughTemp (target, [&image] (juce::OutputStream& out)
                                          { return juce::PNGImageFormat().writeImageToStream (image, out); },
                                          true, true)
        .wasOk();
}

juce::Image readThumb (const juce::String& thumbPath)
{
    if (thumbPath.isEmpty() || ! juce::File::isAbsolutePath (thumbPath))
        return {};
    const juce::File f (thumbPath);
    // Read through decodeCover, so its size limits hold for thumbnails too. A missing file gives a
    // null image, which the callers take as a reason to look further.
    return isCandidate (f) ? CoverArtCache::decodeCover (f) : juce::Image();
}

juce::int64 modTimeMs (const juce::File& f) { return f.getLastModificationTime().toMilliseconds(); }
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

// The outcome of searching a folder and its ancestors for a cover that decodes.
struct SearchOutcome
{
    bool cancelled = false;
    bool anyCandidate = false; // something was there, decodable or not
    juce::File cover;
    juce::Image image;         // scaled to 80x80; null when nothing decoded
};

SearchOutcome searchAndDecode (const juce::String& dirPath, const Flag& cancel, const std::function<bool()>& shouldExit)
{
    SearchOutcome outcome;
    outcome.cancelled = ! forEachCandidate (dirPath, cancel, [&] (const juce::File& f)
    {
        outcome.anyCandidate = true;
        // Returning true looks like an accepted cover to forEachCandidate; the check after the
        // search turns it into a cancelled outcome.
        if (shouldExit())
            return true;
        auto decoded = CoverArtCache::decodeCover (f);
        if (! decoded.isValid())
            return false; // undecodable or too large: try the next candidate
        outcome.cover = f;
        outcome.image = scaleToThumb (decoded);
        return true;
    });
    // Asked once more, because a stop may come after the last check inside the search. An
    // interrupted search must not pass for a folder without a cover.
    outcome.cancelled = outcome.cancelled || isSet (cancel) || shouldExit();
    return outcome;
}
} // namespace

//==============================================================================
struct CoverArtCache::State
{
    struct Entry
    {
        juce::Image image;
        juce::int64 bytes = 0;
        juce::uint64 lastUsed = 0;
    };

    explicit State (Listener l) : listener (std::move (l)) {}

    // The store step under the lock; returns the listener to call when one is due.
    Listener storeLocked (const juce::String& dirPath, const juce::Image& image, bool notify)
    {
        auto& entry = entries[dirPath];
        // Takes out the bytes of the image being replaced; a new entry starts at 0, so nothing is
        // subtracted for it.
        totalBytes -= (juce::uint64) entry.bytes;
        entry.image = image;
        // Counted as four bytes per pixel: an 80x80 thumbnail is 25600 bytes, the 1x1 marker 4.
        entry.bytes = image.isValid() ? (juce::int64) image.getWidth() * image.getHeight() * 4 : 0;
        entry.lastUsed = ++lruTick;
        totalBytes += (juce::uint64) entry.bytes;
        evictLocked();
        // The listener is handed back rather than called, because the mutex is held here. It is
        // due only for folders that are currently requested.
        return notify && requestedKeys.count (dirPath) > 0 ? listener : Listener();
    }

    void evictLocked()
    {
        // Drops the least recently used entry until the total fits the budget. The entry just
        // stored has the newest tick and so goes last.
        while (totalBytes > memoryBudgetBytes && ! entries.empty())
        {
            auto oldest = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->second.lastUsed < oldest->second.lastUsed)
                    oldest = it;
            totalBytes -= (juce::uint64) oldest->second.bytes;
            entries.erase (oldest);
        }
    }

    bool isCachedOrLoadingLocked (const juce::String& dirPath) const
    {
        if (entries.count (dirPath) > 0)
            return true;
        // A cancelled load does not count as loading, so a new one can be queued while the old job
        // is still winding down.
        const auto it = loadsInFlight.find (dirPath);
        return it != loadsInFlight.end() && ! isSet (it->second);
    }

    static void post (Listener listener, const juce::String& dirPath)
    {
        // Goes through the message queue, so a store on a worker thread still reaches the listener
        // on the message thread. Listener and path are copied, as the State may be gone by then.
        if (listener)
            juce::MessageManager::callAsync ([listener, dirPath] { listener (dirPath); });
    }

    void store (const juce::String& dirPath, const juce::Image& image, bool notify)
    {
        // The marker is a valid image and gets through. A null image is not cached, so the next
        // request tries again.
        if (dirPath.isEmpty() || ! image.isValid())
            return;
        Listener due;
        {
            std::lock_guard<std::mutex> lock (mutex);
            // A job can still hold the State after the cache is destroyed; its late results are
            // dropped here.
            if (! alive.load())
                return;
            due = storeLocked (dirPath, image, notify);
        }
        post (due, dirPath);
    }

    std::mutex mutex;
    std::unordered_map<juce::String, Entry> entries;
    // The cancel flag of the newest load for each folder. publish compares the pointer to tell
    // whether its own load is still the current one.
    std::unordered_map<juce::String, Flag> loadsInFlight;
    // The folders last set as visible, plus those asked for through get since then. Only these
    // lead to a call of the listener.
    std::unordered_set<juce::String> requestedKeys;
    Listener listener;
    Flag prewarmCancelFlag = newFlag();
    // The sum of the bytes of all entries; every change to the entries has to adjust it, or
    // eviction goes wrong.
    juce::uint64 totalBytes = 0;
    // A counter of uses rather than a time; the larger value is the more recent one.
    juce::uint64 lruTick = 0;
    std::atomic<bool> alive { true };
};

namespace
{
// Resolves one folder from its row, else by searching, storing through `store`. Used by
// priming and the prewarm. False when cancelled.
bool resolveFromRow (DatabaseManager& database, int libraryGeneration, const juce::String& dirPath, const Flag& cancel,
                     const std::function<bool()>& shouldExit,
                     const std::function<void (const juce::Image&, bool notify)>& store)
{
    const auto row = database.coverArt.get (dirPath);
    // A recorded absence is answered without touching the folder. The marker goes into memory, so
    // a later get finds an entry and queues no load.
    if (row.has_value() && ! row->hasCover)
    {
        store (CoverArtCache::coverMarker(), false);
        return true;
    }
    if (row.has_value())
    {
        if (auto thumb = readThumb (row->thumbPath); thumb.isValid())
        {
            store (thumb, true);
            return true;
        }
        // With the thumbnail gone or unreadable, the recorded cover is tried next, provided its
        // modification time still matches. A changed or vanished cover falls through to the full
        // search.
        const juce::File recorded = row->coverPath.isNotEmpty() && juce::File::isAbsolutePath (row->coverPath)
                                        ? juce::File (row->coverPath) : juce::File();
        if (recorded != juce::File() && isCandidate (recorded) && modTimeMs (recorded) == row->coverMtime)
        {
            if (auto decoded = CoverArtCache::decodeCover (recorded); decoded.isValid())
            {
                const auto scaled = scaleToThumb (decoded);
                const auto target = CoverArtCache::thumbPathForDirectory (dirPath);
                if (writeThumbAtomically (scaled, target))
                {
                    // The copy keeps the recorded cover and its time and replaces just the
                    // thumbnail path and the update time. If the thumbnail cannot be written, the
                    // row stays as it was and the image is still stored in memory.
                    auto updated = *row;
                    updated.thumbPath = target.getFullPathName();
                    updated.updatedAt = nowMs();
                    recordIfLibrary (database, libraryGeneration, updated);
                }
                store (scaled, true);
                return true;
            }
        }
    }

    const auto found = searchAndDecode (dirPath, cancel, shouldExit);
    // An interrupted search says nothing about the folder, so neither a marker nor a row may come
    // of it.
    if (found.cancelled)
        return false;
    CoverArtRepository::CoverArtCacheRecord record;
    record.dirPath = dirPath;
    record.updatedAt = nowMs();
    if (found.image.isValid())
    {
        record.coverPath = found.cover.getFullPathName();
        record.coverMtime = modTimeMs (found.cover);
        record.hasCover = true;
        const auto target = CoverArtCache::thumbPathForDirectory (dirPath);
        // On a failed write thumbPath is not set, but the row still names the cover, from which a
        // later run can make the thumbnail.
        if (writeThumbAtomically (found.image, target))
            record.thumbPath = target.getFullPathName();
        store (found.image, true);
    }
    else
    {
        store (CoverArtCache::coverMarker(), false);
        // A cover that is there but did not decode is tried again in a later run.
        if (found.anyCandidate)
            return true;
    }
    // Reached with a cover found, or with no candidate at all; only these two results are
    // recorded.
    recordIfLibrary (database, libraryGeneration, record);
    return true;
}
} // namespace

//==============================================================================
struct CoverArtCache::LoadJob : juce::ThreadPoolJob
{
    // The library generation is read when the job is made, not when it runs, so a job that waited
    // in the pool while the library was replaced has its row refused.
    LoadJob (std::weak_ptr<State> s, DatabaseManager& db, juce::String path, Flag flag)
        : juce::ThreadPoolJob ("CoverArtCache"), state (std::move (s)), database (db), dirPath (std::move (path)),
          cancelFlag (std::move (flag)), libraryGeneration (db.getLibraryGeneration())
    {
    }

    // Work can be stopped from two sides: the cache sets the flag, and the pool asks the job to
    // exit.
    bool stopped() { return isSet (cancelFlag) || shouldExit(); }

    JobStatus runJob() override
    {
        try
        {
            run();
        }
        catch (...)
        {
        }
        return jobHasFinished;
    }

    void run()
    {
        if (stopped())
            return;
        const auto row = database.coverArt.get (dirPath);
        juce::Image image;
        if (row.has_value() && ! row->hasCover)
            image = coverMarker();
        else if (row.has_value())
            image = readThumb (row->thumbPath);
        // A recorded absence and a readable thumbnail both end here; any other case goes on to the
        // search.
        if (image.isValid())
        {
            if (! stopped())
                publish (image);
            return;
        }

        const auto found = searchAndDecode (dirPath, cancelFlag, [this] { return shouldExit(); });
        if (found.cancelled || stopped())
            return;

        CoverArtRepository::CoverArtCacheRecord record;
        record.dirPath = dirPath;
        record.updatedAt = nowMs();
        bool writeRow = true;
        if (found.image.isValid())
        {
            record.coverPath = found.cover.getFullPathName();
            record.coverMtime = modTimeMs (found.cover);
            record.hasCover = true;
            const auto target = thumbPathForDirectory (dirPath);
            if (writeThumbAtomically (found.image, target))
                record.thumbPath = target.getFullPathName();
            image = found.image;
        }
        else
        {
            // No cover this run; only a folder with no candidate at all is recorded for good.
            image = coverMarker();
            writeRow = ! found.anyCandidate;
        }
        // The search and the thumbnail write can take long, so a stop is looked for again before
        // the row is written.
        if (stopped())
            return;
        if (testHookBeforeRowWrite)
            testHookBeforeRowWrite (dirPath);
        if (writeRow)
            recordIfLibrary (database, libraryGeneration, record);
        publish (image);
    }

    void publish (const juce::Image& image)
    {
        // The callback holds copies and a weak reference, since both the job and the cache may be
        // gone by the time it runs.
        juce::MessageManager::callAsync ([weak = state, path = dirPath, flag = cancelFlag, image]
        {
            auto s = weak.lock();
            if (s == nullptr || ! s->alive.load())
                return;
            Listener due;
            {
                std::lock_guard<std::mutex> lock (s->mutex);
                const auto it = s->loadsInFlight.find (path);
                // Compares the flag pointers, not their values. If the folder was cancelled and
                // asked for again, the map holds the newer load's flag, and this older result must
                // neither erase that entry nor store its image.
                if (it == s->loadsInFlight.end() || it->second != flag)
                    return; // cancelled or superseded
                s->loadsInFlight.erase (it);
                if (isSet (flag))
                    return;
                // Stored without a notice, because this already runs on the message thread: the
                // listener is called directly below, once the lock is released, and can then call
                // get without blocking on the mutex.
                if (image.isValid())
                    s->storeLocked (path, image, false);
                if (s->requestedKeys.count (path) > 0)
                    due = s->listener;
            }
            if (due)
                due (path);
        });
    }

    std::weak_ptr<State> state;
    DatabaseManager& database;
    juce::String dirPath;
    Flag cancelFlag;
    const int libraryGeneration;
};

struct CoverArtCache::PrewarmJob : juce::ThreadPoolJob
{
    PrewarmJob (std::weak_ptr<State> s, DatabaseManager& db, Flag flag)
        : juce::ThreadPoolJob ("CoverArtCachePrewarm"), state (std::move (s)), database (db), cancelFlag (std::move (flag)),
          libraryGeneration (db.getLibraryGeneration())
    {
    }

    bool stopped() { return isSet (cancelFlag) || shouldExit(); }

    JobStatus runJob() override
    {
        try
        {
            run();
        }
        catch (...)
        {
        }
        return jobHasFinished;
    }

    void run()
    {
        constexpr int pageSize = 256;
        // Pages by key: each starts after the last folder of the one before.
        for (juce::String after;;)
        {
            if (stopped())
                return;
            // Held strongly for one page at a time, so the State survives the work on the page
            // even if the cache is destroyed meanwhile.
            auto s = state.lock();
            if (s == nullptr || ! s->alive.load())
                return;
            const auto page = database.getParentDirsAfter (after, pageSize);
            if (page.empty())
                return;
            // Taken before any folder is skipped, so the next query moves on even if the whole
            // page turns out to be cached.
            after = page.back();
            std::unordered_set<juce::String> seen;
            for (const auto& dir : page)
            {
                if (stopped())
                    return;
                if (dir.isEmpty() || ! seen.insert (dir).second)
                    continue;
                {
                    // Folders already in memory or being loaded are passed over, so they are not
                    // decoded a second time.
                    std::lock_guard<std::mutex> lock (s->mutex);
                    if (! s->alive.load())
                        return;
                    if (s->isCachedOrLoadingLocked (dir))
                        continue;
                }
                // False means cancelled, which ends the whole prewarm and not just this folder.
                if (! resolveFromRow (database, libraryGeneration, dir, cancelFlag, [this] { return shouldExit(); },
                                      [&] (const juce::Image& image, bool notify) { s->store (dir, image, notify); }))
                    return;
            }
            // A short page is the last one: 300 folders come as 256 and 44. With exactly 256, the
            // empty page that follows ends the loop.
            if ((int) page.size() < pageSize)
                return;
            juce::Thread::sleep (2);
        }
    }

    std::weak_ptr<State> state;
    DatabaseManager& database;
    Flag cancelFlag;
    const int libraryGeneration;
};

// Selects cancelled jobs of this cache's two types only. The pool is passed in from outside, so
// jobs of other kinds have to be left alone.
struct CoverArtCache::CancelledJobSelector : juce::ThreadPool::JobSelector
{
    bool isJobSuitable (juce::ThreadPoolJob* job) override
    {
        if (auto* load = dynamic_cast<LoadJob*> (job))
            return isSet (load->cancelFlag) || load->shouldExit();
        if (auto* prewarm = dynamic_cast<PrewarmJob*> (job))
            return isSet (prewarm->cancelFlag) || prewarm->shouldExit();
        return false;
    }
};

//==============================================================================
CoverArtCache::CoverArtCache (DatabaseManager& db, juce::ThreadPool& threadPool, Listener listener)
    : database (db), pool (threadPool), state (std::make_shared<State> (std::move (listener)))
{
}

CoverArtCache::~CoverArtCache()
{
    // Sets the cancel flags before alive is cleared, so jobs stop at their next check and
    // callbacks already posted find alive false. This does not wait for running jobs, and they
    // keep a plain reference to the database, which must therefore outlive them.
    cancelAll();
    state->alive = false;
    state.reset();
}

juce::Image CoverArtCache::coverMarker()
{
    // One transparent pixel: valid, so it is cached like a cover, yet told apart from a thumbnail
    // by its size.
    juce::Image marker (juce::Image::ARGB, 1, 1, true);
    return marker;
}

juce::File CoverArtCache::thumbPathForDirectory (const juce::String& dirPath)
{
    const auto folder = AppPaths::cacheFolder().getChildFile ("cover-art");
    AppPaths::createPrivateFolder (folder);
    // Named by a digest of the exact path, so two folders never share a thumbnail.
    const auto utf8 = dirPath.toUTF8();
    // sizeInBytes counts the terminating zero, hence the -1. The file name keeps 32 hex digits,
    // which are 128 bits of the digest.
    const auto digest = juce::SHA256 (utf8.getAddress(), utf8.sizeInBytes() - 1).toHexString();
    return folder.getChildFile (digest.substring (0, 32) + ".png");
}

juce::File CoverArtCache::findCoverFile (const juce::String& dirPath, const std::shared_ptr<std::atomic<bool>>& cancel)
{
    juce::File found;
    // The first candidate ends the search, whether or not it decodes. A cancelled search gives the
    // same empty File as one that found nothing, and a null flag counts as cancelled.
    const bool completed = forEachCandidate (dirPath, cancel, [&] (const juce::File& f)
    {
        found = f;
        return true;
    });
    return completed ? found : juce::File();
}

juce::Image CoverArtCache::decodeCover (const juce::File& file)
{
    try
    {
        // The file size is checked before anything is read, and compared again afterwards because
        // the file can change in between.
        const auto size = file.getSize();
        if (size <= 0 || size > maxCoverFileBytes)
            return {};
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data) || (juce::int64) data.getSize() != size)
            return {};
        // The stated dimensions are checked before decoding, since a small compressed file can
        // claim a huge image and the decoder would allocate it. A format headerSize does not know
        // gives 0 and is refused here too.
        const auto dims = headerSize (data);
        if (dims.x <= 0 || dims.y <= 0 || dims.x > maxCoverSide || dims.y > maxCoverSide)
            return {};
        return juce::ImageFileFormat::loadFrom (data.getData(), data.getSize());
    }
    catch (...)
    {
        return {};
    }
}

juce::Image CoverArtCache::get (const juce::String& dirPath)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (dirPath.isEmpty())
        return {};
    auto flag = newFlag();
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        // Noted before the lookups, so that a folder whose load is already running is also
        // announced when its image arrives.
        state->requestedKeys.insert (dirPath);
        if (auto it = state->entries.find (dirPath); it != state->entries.end())
        {
            it->second.lastUsed = ++state->lruTick;
            return it->second.image;
        }
        // An empty image means not yet available: the running load will deliver it, and a second
        // job is not needed.
        if (auto it = state->loadsInFlight.find (dirPath); it != state->loadsInFlight.end() && ! isSet (it->second))
            return {};
        // Replaces the flag of a cancelled load, if there is one, which makes that load's late
        // result count as superseded in publish.
        state->loadsInFlight[dirPath] = flag;
    }
    queueLoad (dirPath, flag);
    return {};
}

void CoverArtCache::queueLoad (const juce::String& dirPath, std::shared_ptr<std::atomic<bool>> flag)
{
    ++loadsQueued;
    // The true gives the job to the pool, which deletes it once it has finished or been removed.
    pool.addJob (new LoadJob (state, database, dirPath, std::move (flag)), true);
}

void CoverArtCache::removeCancelledJobs()
{
    CancelledJobSelector selector;
    // Running jobs are asked to exit, and the timeout of 0 means they are not waited for, so a
    // slow decode does not hold up the caller.
    pool.removeAllJobs (true, 0, &selector);
}

void CoverArtCache::setVisibleDirectories (const std::vector<juce::String>& dirPaths)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::vector<juce::String> toLoad;
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        // The new set replaces all earlier requests. Loads for folders no longer in it are not
        // cancelled: they finish and are cached, but the listener is not called for them.
        state->requestedKeys.clear();
        for (const auto& dir : dirPaths)
        {
            // The insert also filters repeats, so a folder listed for many rows is queued once.
            if (dir.isEmpty() || ! state->requestedKeys.insert (dir).second)
                continue;
            if (! state->isCachedOrLoadingLocked (dir))
                toLoad.push_back (dir);
        }
        state->evictLocked();
    }
    removeCancelledJobs();

    for (const auto& dir : toLoad)
    {
        auto flag = newFlag();
        {
            std::lock_guard<std::mutex> lock (state->mutex);
            // The lock was released after the list was made, so another thread may have stored the
            // folder meanwhile; it is checked again before a load is entered.
            if (state->isCachedOrLoadingLocked (dir) || state->requestedKeys.count (dir) == 0)
                continue;
            state->loadsInFlight[dir] = flag;
        }
        queueLoad (dir, flag);
    }
}

void CoverArtCache::primeDirectories (const std::vector<juce::String>& dirPaths)
{
    // Works on the calling thread and stores each folder before the next. Its own share of the
    // State keeps that alive throughout the loop, and its private flag is not set by anyone, so
    // cancelAll does not interrupt it.
    const auto s = state;
    const auto never = newFlag();
    const int libraryGeneration = database.getLibraryGeneration();
    std::unordered_set<juce::String> seen;
    for (const auto& dir : dirPaths)
    {
        if (dir.isEmpty() || ! seen.insert (dir).second)
            continue;
        {
            std::lock_guard<std::mutex> lock (s->mutex);
            if (s->isCachedOrLoadingLocked (dir))
                continue;
        }
        // A folder that throws is skipped, and the remaining ones are still primed.
        try
        {
            resolveFromRow (database, libraryGeneration, dir, never, [] { return false; },
                            [&] (const juce::Image& image, bool notify) { s->store (dir, image, notify); });
        }
        catch (...)
        {
        }
    }
}

void CoverArtCache::prewarmAllLibraryDirectories()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto flag = newFlag();
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        // The old prewarm's flag is set before the new one replaces it, so two calls in a row
        // leave one prewarm going on while the first stops at its next check.
        state->prewarmCancelFlag->store (true);
        state->prewarmCancelFlag = flag;
    }
    removeCancelledJobs();
    ++prewarmsStarted;
    pool.addJob (new PrewarmJob (state, database, flag), true);
}

void CoverArtCache::cancelAll()
{
    {
        // The flags are set before the map is cleared, since jobs hold their own share of them and
        // learn of the stop that way. With loadsInFlight empty, results already posted find no
        // entry and are dropped. The memory goes too, so the next get starts again from the row.
        std::lock_guard<std::mutex> lock (state->mutex);
        state->prewarmCancelFlag->store (true);
        for (auto& [dir, flag] : state->loadsInFlight)
            flag->store (true);
        state->loadsInFlight.clear();
        state->requestedKeys.clear();
        state->entries.clear();
        state->totalBytes = 0;
    }
    removeCancelledJobs();
}

void CoverArtCache::storeImage (const juce::String& dirPath, const juce::Image& image, bool notify)
{
    state->store (dirPath, image, notify);
}

juce::uint64 CoverArtCache::getCachedBytes() const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->totalBytes;
}

bool CoverArtCache::isCached (const juce::String& dirPath) const
{
    std::lock_guard<std::mutex> lock (state->mutex);
    // Also true for a folder holding just the marker, and unlike get it does not count as a use
    // for eviction.
    return state->entries.count (dirPath) > 0;
}
