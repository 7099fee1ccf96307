#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "BrowserFilter.h"
#include "LoopListSizes.h"
#include "SampleColumns.h"
#include "SampleIdSet.h"
#include "SampleOrderKeys.h"
#include "SamplePathIndex.h"
#include "SampleRecord.h"
#include "SqliteConnection.h"

class SqliteConnection;
class SqliteStatement;

// Turns a browser filter into SQL and runs the browser's five read-only queries on it
// (page of records, id list, count, row position, galaxy points), so that all of them
// agree on which rows belong to the list and in which order.
// Every order is read from an index, never sorted: the folder order backwards walks its
// index and turns each folder round, the variation order merges the few variation
// members into the id order of everything else. Full-text search words are matched
// once per word (full-text table plus an in-memory copy of the paths for the substring
// part) into a set of ids that the statements test rows against.
// Owned by DatabaseManager as `queries`; holds only a reference to the connection and
// its caches (paths, recent search sets), which keep themselves current.
// Every operation may be called from any thread at the same time as others; each
// statement takes the read lock on its own. Failures give empty results, 0 or -1.
class SampleQueryService
{
public:
    struct CompiledFilter
    {
        juce::String where;                // begins with a blank: " WHERE 1=1 ..."
        juce::String orderBy;              // begins with a blank: " ORDER BY ..."
        std::vector<juce::String> params;  // one per "?" of `where`, bound as text
    };

    struct BrowserPage
    {
        std::vector<SampleRecord> rows;    // in list order
    };

    struct GalaxySnapshotRow
    {
        int id = -1;
        int category = -1;
        std::array<float, 3> features {};  // FEATURES_BLOB in stored order
    };

    // Asked between rows; false asks a running query to stop. Empty = continue.
    using ShouldContinue = std::function<bool()>;

    explicit SampleQueryService (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse), paths (connectionToUse)
    {
        paths.onLoad = [this] { if (onPathsLoading) onPathsLoading(); };
        paths.onRead = [this] { if (onPathsRead) onPathsRead(); };
    }

    // Pure: touches no database.
    static CompiledFilter compileFilter (const BrowserFilter& filter);

    // At most max(limit, 1) records from position max(offset, 0) of the list.
    BrowserPage queryPage (const BrowserFilter& filter, int limit, int offset, const ShouldContinue& shouldContinue) const;
    // Every id of the list, in list order.
    std::vector<int> queryIds (const BrowserFilter& filter, const ShouldContinue& shouldContinue) const;
    // Number of rows in the list; 0 on failure or when shouldContinue stopped it. A count
    // asked again before a commit changed what lists read is not counted again (a commit
    // of audition history alone keeps every count but those of the recent lists). The loops
    // or the one-shots alone are counted from their sizes the library keeps (LoopListSizes),
    // a list narrowed by categories, tags, a tempo range or a key alone from the counts of
    // those values it keeps (ValueCounts).
    int countMatching (const BrowserFilter& filter, const ShouldContinue& shouldContinue = {}) const;
    // Counts the loop lists of a library that does not know their sizes yet (one from before
    // them): a read of every row, once per library, in the background. True when known.
    bool countLoopListSizes (const ShouldContinue& shouldContinue);
    // Whether the library's triggers that keep those sizes were found or put in place at its
    // open; when not (the write failed), the sizes it holds are not used.
    void trustLoopListSizes (bool inPlace) noexcept { loopListSizesInPlace = inPlace; }
    // The same for the values' counts: counted once in the background, kept when in place.
    bool countValueCounts (const ShouldContinue& shouldContinue);
    void trustValueCounts (bool inPlace) noexcept { valueCountsInPlace = inPlace; }
    // Called on the reading thread as every sample path starts to be read into memory. For tests.
    std::function<void()> onPathsLoading;
    // Called on the reading thread once every sample path was read into memory from the
    // library (not from the kept copy), with no lock held: the owner saves them then
    // (savePaths, in the background). Set before any read.
    std::function<void()> onPathsRead;
    // Reads the rows flagged a loop (and those flagged neither a loop nor not one) from the
    // flag's index when none are held: the loops and one-shots lists and a search among them
    // need them until the columns are in, and they are carried across commits after. A read
    // of no path, for the warm-up (a call while another runs waits for that one: a first
    // search among the loops reads them beside its read of the paths).
    // A process after one that kept them (saveLoopFlags) reads them from that file while
    // the library's count of flag changes says none changed since.
    void readLoopFlags (const ShouldContinue& shouldContinue) const;
    // Writes the flags held to the file beside the paths unless it holds them already;
    // false when nothing was written (none held, changed since, a failed write). Background.
    bool saveLoopFlags (const ShouldContinue& shouldContinue) const;
    // The file the paths are kept in between processes (see SamplePathIndex::keepOnDisk),
    // and the loop flags beside it.
    void keepPathsOnDisk (const juce::File& file);
    // Reads every path into memory, from that file when it holds them, unless they are held
    // as the library is now: the warm-up's first step, which looks for no word. False when
    // they cannot be read or shouldContinue stopped it.
    bool readPaths (const ShouldContinue& shouldContinue) const { return paths.current (shouldContinue) != nullptr; }
    // Writes the paths in memory to that file unless it holds them; see SamplePathIndex::save.
    bool savePaths (const ShouldContinue& shouldContinue) { return paths.save (shouldContinue); }
    // 0-based position of sampleId in the list, or -1.
    int findRowIndex (const BrowserFilter& filter, int sampleId, const ShouldContinue& shouldContinue) const;
    // Map points of matching one-shots shorter than 3 s that have a feature blob.
    std::vector<GalaxySnapshotRow> galaxySnapshot (const BrowserFilter& filter, int maxRows, const ShouldContinue& shouldContinue) const;
    // Full records of the given ids, in the order given; ids without a row are left out.
    BrowserPage fetchRecords (const std::vector<int>& ids, const ShouldContinue& shouldContinue) const;

    // Drops every cached path, search set and count; for a library file replaced by another.
    void forgetCaches();
    // That and the columns: what a process knows of the library right after opening it. For tests.
    void forgetAllAsAtOpen();
    // Forgets what each list was found to hold (counts, members, id sets), not the paths nor
    // the columns: the next read of any list is its first. For measurements.
    void forgetListCaches();

    // Reads the columns lists filter and sort on into memory (a background job once the first
    // rows are up: a second or so at a million rows), after which counts, pages at any depth,
    // row positions and id lists of most lists are answered from them, kept current from the
    // rows each commit changed. Until then, and while they cannot be (another process wrote,
    // a commit changed very many rows: warm again), lists are read by SQL. The values come
    // first: from then on (`valuesIn` is called, on this thread) counts, lists in id order and
    // lists of few rows are answered from them, and each other order as soon as it is in.
    // False when stopped, when a commit under way made the snapshot one not to trust (they
    // are wanted then), or when the library holds values they cannot (they are then not
    // wanted again until another drop: see columnsWanted).
    bool warmColumns (const ShouldContinue& shouldContinue, const std::function<void()>& valuesIn = {});
    // Bytes the columns hold; 0 when they are not in memory.
    size_t columnsMemory() const;
    // Whether the columns are in with every order.
    bool columnsWhole() const noexcept { return columnsComplete.load(); }
    // Whether columns once read were dropped since, or a first read of them met a commit
    // under way, and they are not read again yet.
    bool columnsWanted() const noexcept { return columnsDropped.load(); }
    // Called (on the reading thread, no lock held) when columns in memory are dropped, or a
    // first read of them read nothing, so that their owner can read them again once the
    // library is quiet.
    std::function<void()> onColumnsDropped;
    // Called with the columns locked for writing, before they take in the rows commits
    // changed (on the thread catching them up). For tests.
    std::function<void()> onColumnsCatchingUp;
    // Called at each read of the columns once its snapshot is taken; true has the read treat
    // the snapshot as one not to trust, as when the writer is busy committing. For tests.
    std::function<bool()> onColumnsSnapshot;
    // While one lives, lists read on its thread never wait for columns another thread holds
    // or is bringing up to date, nor bring them up to date themselves: such lists are read
    // by SQL instead. For reads on the message thread. With mayBringUpToDate, a read still
    // brings them up to date itself when no other thread holds them (a worker whose rows the
    // window waits for).
    class NoColumnWait
    {
    public:
        explicit NoColumnWait (bool mayBringUpToDate = false) noexcept;
        ~NoColumnWait();

    private:
        int previous;
        JUCE_DECLARE_NON_COPYABLE (NoColumnWait)
    };
    // A commit that changed more rows than this leaves the columns to be read again whole.
    std::atomic<size_t> maxPatchRows { 50000 };
    // A list read that finds the columns behind by a commit of more rows than this (an
    // import's batch: tens of milliseconds to merge into every order at a million rows) does
    // not patch them itself when onColumnsBehind is set: it calls that once and reads by SQL,
    // and the owner brings the columns up to date in the background (catchUpColumnsNow).
    std::atomic<size_t> maxPatchRowsOnRead { 64 };
    // Called on the reading thread, no columns lock held; set before the columns are read.
    std::function<void()> onColumnsBehind;
    // Patches into the columns whatever commits changed since they were last brought up to
    // date, however many rows (a background job). False when they could not be (not read,
    // dropped, another process wrote: onColumnsDropped is called for a drop).
    bool catchUpColumnsNow (const ShouldContinue& shouldContinue);
    // The most rows a list read has patched into the columns at once, and the patches made by
    // catchUpColumnsNow.
    size_t largestPatchByARead() const noexcept { return patchedByARead.load(); }
    int patchesInBackground() const noexcept { return patchedInBackground.load(); }
    // Lists (counts, pages, positions, id lists) answered from the columns so far.
    int listsServedFromColumns() const noexcept { return columnServed.load(); }

    // Reads, each from its index, the orders by shuffle key, length, key, tempo and favourite
    // that lists read by SQL have asked for (onOrderKeysWanted) since the last call: from then
    // on deep pages and row positions of lists in those orders are found from the lists' rows
    // in memory (carried across commits by the rows they changed) until the columns hold
    // every order. A background job (~0.1 s an order at a million rows); false when nothing
    // was read. Holds one reader while it reads.
    bool readOrderKeys (const ShouldContinue& shouldContinue);
    // An order is still asked for after readOrderKeys: its read met a commit (or was asked
    // for meanwhile), and it is to be read again once the writer is free.
    bool orderKeysStillWanted() const noexcept;
    // Called on the reading thread, no lock held, when a list read by SQL in one of those
    // orders found it not read (or too far behind to be brought up to date).
    std::function<void()> onOrderKeysWanted;
    // Pages and positions answered from the orders read so far. For tests.
    int listsServedFromOrderKeys() const noexcept { return orderKeysServed.load(); }
    // Called at each read of an order once its snapshot is taken; true has the read treat the
    // snapshot as one not to trust, as when the writer is busy committing. For tests.
    std::function<bool()> onOrderKeysSnapshot;
    // Bytes the orders read hold; 0 when none is.
    size_t orderKeysMemory() const;

    // A folder as the text range [lower, upper) of the paths below it ("/S/Drums" gives
    // the paths starting "/S/Drums/", never "/S/Drums2"). Pure.
    static std::pair<juce::String, juce::String> folderRange (const juce::String& folder);

    // The shuffle pivot of a seed: seed modulo 2147483647, 0 when not positive.
    static int shufflePivot (int seed) noexcept;

    // The two keys of the variation order, as its ORDER BY spells them.
    static const char* const variationGenerationKey;
    static const char* const variationCreatedKey;

private:
    // A search word that reaches the full-text table: its phrase there, and the word as
    // the text the path must contain.
    struct SearchWord
    {
        juce::String phrase, word;
    };

    // What compile leaves to the caller to match in memory: the search words, and the
    // path part of the loop condition as the parameter that takes the set of paths
    // containing "loop" (0: not asked for).
    struct SetConditions
    {
        std::vector<SearchWord> words;
        int loopParameter = 0;
        // What else the search text asked for: its tags, the loop flag, words matched by LIKE.
        std::vector<juce::String> searchTags;
        bool loopWord = false, likeWords = false;
        // In: the caller holds the loop or one-shot rows as a set (loopListRows); the
        // condition is left out of `where`.
        bool loopAsRows = false;
    };

    // A compiled filter whose full-text words, if any, are one id-set condition.
    struct Prepared
    {
        BrowserFilter filter;
        CompiledFilter compiled;
        std::shared_ptr<const SampleIdSet> matches; // the words' rows; null: no words
        int setParameter = 0;                       // index of the set's pointer, 0: none
        bool onlyTheWords = false;                  // nothing but the words narrows the list
        std::shared_ptr<const SampleIdSet> loopPaths; // rows whose path contains "loop"
        int loopParameter = 0;                      // index of its pointer, 0: none
        std::shared_ptr<const SamplePathIndex::Snapshot> paths; // what the words were matched in
        // `where` names the list's own rows, read once as `matches` (asRowSet); with
        // setParameter set, statements walk the order's index and test each id.
        bool rowSet = false;

        // Binds the parameters of `where`; returns the next free index.
        int bind (SqliteStatement& statement) const;
    };

    static CompiledFilter compile (const BrowserFilter& filter, SetConditions* sets);
    // The size the library keeps of a list that is the loops or the one-shots alone; -1 for
    // any other list or when not known.
    int keptLoopListSize (const BrowserFilter& filter) const;
    // Whether a first page of `wanted` rows of the loops or the one-shots alone is read by
    // walking its order's index with the list's own condition (see queryPage).
    bool loopPageWalks (const BrowserFilter& filter, int wanted) const;
    // The count the library keeps of a list narrowed by one kept column alone; -1 for any
    // other list or when not known.
    int keptValueCount (const BrowserFilter& filter) const;

    // `wholeList`: the caller reads every row of the list (a count, its ids, a position), not a page.
    Prepared prepare (const BrowserFilter& filter, const ShouldContinue& shouldContinue, bool wholeList = false) const;
    // The words' rows; `matchedIn` receives the paths they were matched in.
    std::shared_ptr<const SampleIdSet> matchWords (const std::vector<SearchWord>& words, const ShouldContinue& shouldContinue,
                                                   std::shared_ptr<const SamplePathIndex::Snapshot>& matchedIn) const;
    // Rows whose path contains the lower-case text; null when the paths cannot be read.
    // `foundIn`, when given, receives the paths they were found in.
    std::shared_ptr<const SampleIdSet> pathsContaining (const std::string& text, const ShouldContinue& shouldContinue,
                                                        std::shared_ptr<const SamplePathIndex::Snapshot>* foundIn = nullptr) const;

    // A list that is nothing but a set of ids (search words alone, or asRowSet), in ID
    // order or in name order (by the paths' name ranks): up to `count` of its ids from
    // position `start`. Empty optional when the set cannot order itself (another order,
    // other conditions, no ranks).
    static std::optional<std::vector<int>> idsOfSet (const Prepared& prepared, size_t start, size_t count);
    // Its position of sampleId, -1 when not in it; empty optional as for idsOfSet.
    static std::optional<int> positionInSet (const Prepared& prepared, int sampleId);

    // The list read once as the set of its rows, ids only, by whatever index its conditions
    // use, and kept while the library does not change: deep pages and positions then go by
    // ids in the order's own index (or by name ranks, or by id) instead of reading a row
    // for every row they pass. Empty optional when the set cannot be read or would not
    // help (no condition and an order whose index is the list; few rows of a large library
    // in an order that would walk all of it).
    std::optional<Prepared> asRowSet (const Prepared& prepared, const ShouldContinue& shouldContinue) const;

    // The first `wanted` ids of a list of search words and other conditions, in id or name
    // order: the words' rows in that order, looked up by id in batches against the list's
    // condition. Empty optional for other lists, or when a page was not found within a few
    // thousand rows (the other condition holds too few of them).
    std::optional<std::vector<int>> firstPageByLookups (const Prepared& prepared, int wanted, const ShouldContinue& shouldContinue) const;

    // A list of few rows (a folder, a collection, a narrow filter) in any order but the id
    // order (a collection in that one too): every id of it in order, sorted from the columns
    // in memory or by one SQL sort of its ids over the rows' own index, and kept while the
    // library does not change (a collection's while no commit touches its members or their
    // rows), so that pages and positions cut from it never sort whole rows nor walk the
    // library's order index. Null when the list is not known to be few (no count yet and
    // mayCount false) or cannot be read.
    std::shared_ptr<const std::vector<int>> fewRowsInOrder (const Prepared& prepared, bool mayCount,
                                                            const ShouldContinue& shouldContinue) const;
    // Whether the list is only a crate or the basket (and search words matched as a set).
    static bool collectionAlone (const Prepared& prepared);
    // The ids of such a list, read from the collection's own table, sorted, including
    // members whose sample is gone; empty optional for any other list. Under a read transaction.
    std::optional<std::vector<int>> collectionMembers (const Prepared& prepared, sqlite3* handle) const;
    // Its ids sorted from the columns, inside the caller's read transaction; `collection`:
    // its members when it is a collection. Empty optional when the columns cannot sort this
    // list now (dropped: they could not be brought up to date and were let go).
    std::optional<std::vector<int>> fewRowsByColumns (const Prepared& prepared, sqlite3* handle,
                                                      const SqliteConnection::ChangeCount& before, std::uint64_t outside,
                                                      const std::vector<int>* collection, bool& dropped) const;

    // The list's members as a bit per id, from the columns in memory.
    struct ColumnMembers
    {
        std::shared_ptr<const std::vector<std::uint64_t>> bits;
        int count = 0;
    };
    using ColumnUse = std::function<void (const SampleColumns&, const ColumnMembers&)>;
    // Runs use with the columns brought up to date and the list's members; false (use not
    // called) when the columns cannot answer this list now. `inOrder`: use walks the list's
    // order (a count does not).
    bool withColumns (const Prepared& prepared, const ColumnUse& use, bool inOrder = true) const;
    // Under columnsLock, shared.
    ColumnMembers columnMembers (const Prepared& prepared, const SetConditions& sets, sqlite3* handle) const;
    static juce::String memberKey (const Prepared& prepared);
    // Whether the list is counted faster by its own index than from the columns.
    bool indexCountsFaster (const Prepared& prepared) const;
    // Brings the columns to the snapshot begun after `before`; false when they cannot be.
    // `dropped`: set when it dropped the columns.
    // `byARead`: a list read (leaves large patches to the owner, see maxPatchRowsOnRead).
    bool catchUpColumns (sqlite3* handle, const SqliteConnection::ChangeCount& before, std::uint64_t outside, bool& dropped,
                         bool byARead = true) const;
    // The columns lock for reading; only tried, and so maybe not held, while a background
    // patch holds it or under a NoColumnWait (lists then use SQL).
    std::shared_lock<std::shared_mutex> lockColumnsToRead() const;
    // Up to `wanted` ids of the list from position `start`; the position of sampleId or -1.
    static std::vector<int> columnPage (const SampleColumns& c, const std::vector<std::uint64_t>& bits, int count,
                                        const BrowserFilter& filter, size_t start, size_t wanted);
    static int columnPosition (const SampleColumns& c, const std::vector<std::uint64_t>& bits, int count, const BrowserFilter& filter,
                               int sampleId);
    static juce::String tagPattern (const juce::String& tag);
    static juce::String tagTestSql();
    // One tag's condition on TAGS (" AND ..."), its pattern (tagPattern) its parameter.
    static juce::String tagCondition();

    // Calls visit with each id of the list in order until it returns false; false when stopped.
    bool forEachId (const Prepared& prepared, const std::function<bool (int)>& visit) const;
    // Positions counted with statements; -1 when the sample has no row.
    int countRowsBefore (const Prepared& prepared, int sampleId) const;
    int shufflePosition (const Prepared& prepared, int sampleId) const;

    // Recent counts steer only the choice of index for pages near the start of a list;
    // a stale one costs speed, never a wrong row.
    struct MatchEstimate
    {
        int matches = -1, rows = -1;
    };
    static juce::String countKey (const Prepared& prepared);
    void rememberCount (const Prepared& prepared, int matches) const;
    MatchEstimate matchEstimate (const Prepared& prepared) const;
    // Rows in the library; -1 on failure.
    int countLibrary() const;

    // What a count was counted over: this process's commits that changed a table the lists
    // read, those that changed the audition history (only for lists that read it), and the
    // commits seen from elsewhere (another process on the same file) and cache resets.
    struct CountEpoch
    {
        std::uint64_t library = 0, history = 0, outside = 0;
        bool certain = true; // false: another process may have written unseen; keep nothing
        bool operator== (const CountEpoch& o) const noexcept
        {
            return library == o.library && history == o.history && outside == o.outside;
        }
    };
    // Inside a read transaction of `handle`, with the change count read before it began:
    // the epoch of its snapshot. A commit this process did not count moves `outside`.
    CountEpoch observeCommits (sqlite3* handle, const SqliteConnection::ChangeCount& before, bool readsHistory) const;
    // A read transaction on a reader handle and the epoch of its snapshot, which the list
    // caches are keyed by; the transaction ends with it.
    struct ReadSnapshot
    {
        ReadSnapshot (const SampleQueryService& owner, sqlite3* handle, bool readsHistory);
        ~ReadSnapshot();
        // No commit started since the snapshot began: what it read describes `epoch` and may
        // be kept for it (a commit that started meanwhile may or may not be in the snapshot).
        bool keepable() const;

        const SampleQueryService& owner;
        sqlite3* const handle;
        const SqliteConnection::ChangeCount before; // read before the snapshot began
        const bool together;                        // the transaction began
        const CountEpoch epoch;
        const bool usable;                          // caches may be asked and filled
        JUCE_DECLARE_NON_COPYABLE (ReadSnapshot)
    };
    // A search among another condition counted before the columns are in: the condition's own
    // rows (the list without its search text) are read as a set from its index on another
    // thread while the words are matched, and the count is the two sets' intersection,
    // instead of a statement that walks every row of the condition testing each against the
    // words' rows once those are known.
    struct ConditionRows
    {
        std::shared_ptr<const SampleIdSet> rows; // null: not read (stopped, a snapshot not to trust)
        CountEpoch epoch;                        // the library moment they hold
    };
    class ConditionRead
    {
    public:
        ConditionRead() = default;
        ConditionRead (ConditionRead&&) = default;
        // Stops the read when it was not taken; the future then waits for the thread to end.
        ~ConditionRead()
        {
            if (abandon != nullptr)
                abandon->store (true);
        }
        // The rows, when the prepared search is the words' set among that condition and
        // no other; null otherwise (the read is stopped then).
        const ConditionRows* take (const Prepared& prepared);

        std::future<ConditionRows> result;
        std::shared_ptr<std::atomic<bool>> abandon;
        std::optional<ConditionRows> taken;

    private:
        JUCE_DECLARE_NON_COPYABLE (ConditionRead)
    };
    // Starts that read when `filter` is a search (words only) among a condition and the
    // columns are not in; an empty read otherwise.
    ConditionRead readConditionAside (const BrowserFilter& filter) const;
    // The condition's rows, kept beside the other lists' row sets and carried across commits.
    ConditionRows conditionRows (const Prepared& alone, const std::atomic<bool>& abandon) const;
    // Ids in both sets.
    static int countInBoth (const SampleIdSet& a, const SampleIdSet& b) noexcept;
    // The entry of `cache` kept for `key` at `epoch`, or null; under countLock.
    template <typename Entry>
    static const Entry* cachedAt (const std::vector<Entry>& cache, const juce::String& key, const CountEpoch& epoch)
    {
        for (const auto& entry : cache)
            if (entry.epoch == epoch && entry.key == key)
                return &entry;
        return nullptr;
    }
    int cachedCount (const juce::String& key, const CountEpoch& epoch) const;
    void keepCount (const Prepared& prepared, const juce::String& key, const CountEpoch& epoch, int matches) const;
    // A collection's list `key` as an earlier library state held it, when the commits since
    // changed neither these members nor any of their rows (nor, for the variation order, the
    // variations); null otherwise.
    std::shared_ptr<const std::vector<int>> carriedOrder (const juce::String& key, const CountEpoch& epoch,
                                                          const std::vector<int>& members, bool variationOrder) const;
    // The list's rows as an earlier library state held them, brought to the snapshot's
    // state by testing again only the rows the commits since changed; null when those are
    // not all known or too many, or the list reads other tables than SAMPLES.
    std::shared_ptr<const SampleIdSet> carriedRowSet (const Prepared& prepared, const ReadSnapshot& snapshot) const;
    // The list's rows as a set, kept at the snapshot's epoch (older states of other lists stay,
    // to be carried). Under no lock.
    // What the list is, apart from the sets of rows it was prepared with (its words' and
    // loops' rows): the plain SQL of its filter, in no order.
    static juce::String listKey (const Prepared& prepared);
    void keepRowSet (const Prepared& prepared, const juce::String& key, const CountEpoch& epoch,
                     std::shared_ptr<const SampleIdSet> rows, std::weak_ptr<const SamplePathIndex::Snapshot> paths) const;
    // The rows of a list whose only loop condition is loopMode (1: loops, 2: one-shots),
    // given the rows whose path contains "loop" and the paths they were found in: the rows
    // flagged IS_LOOP (read once from their index and carried across commits) united with
    // those, or what is left of every row. Null when they cannot be read or stopped.
    // `within`: only those of its rows (rows of inPaths) are wanted, tested one by one.
    std::shared_ptr<const SampleIdSet> loopListRows (int loopMode, const std::shared_ptr<const SampleIdSet>& loopPaths,
                                                     const std::shared_ptr<const SamplePathIndex::Snapshot>& inPaths,
                                                     const ShouldContinue& shouldContinue, const SampleIdSet* within = nullptr) const;
    bool loopFlagsHeld() const;

    // Deep pages and positions of a list of a set of rows (or every row) in an integer order,
    // from the order read into memory; empty optional when it is not read or cannot be
    // brought to the library's state now (asked for then: onOrderKeysWanted).
    std::optional<std::vector<int>> idsByOrderKeys (const Prepared& prepared, size_t start, size_t count) const;
    std::optional<int> positionByOrderKeys (const Prepared& prepared, int sampleId) const;
    // The order (0-4: shuffle, length, key, tempo, favourite) at the snapshot's state, carried
    // from the one held when the commits since are known; null otherwise. `wanted` is set
    // when it should be read again.
    std::shared_ptr<const SampleOrderKeys> orderKeysAt (int slot, const ReadSnapshot& snapshot, bool& wanted) const;
    void wantOrderKeys (int slot) const;
    // A list in an order read into memory: the order, the list's rows (null: every row) and
    // their tally; for the shuffle, its pivot, the rows without a key (first in the order, in
    // neither part of the list) and the keyed rows below the pivot.
    struct ListInOrder
    {
        std::shared_ptr<const SampleOrderKeys> keys;
        const SampleIdSet* members = nullptr;
        SampleOrderKeys::Tally tally;
        std::int64_t pivot = 0;
        int unkeyed = 0, belowPivot = 0;
    };
    // The list in its order when it is one of those and the order is at hand.
    std::optional<ListInOrder> listInOrder (const Prepared& prepared) const;
    // Rows [start, start + count) of a list taken in its order. A page that reads in batches
    // keeps the list it took first: asked again inside the page's own read, the order could
    // not be brought to a snapshot of its own there.
    std::vector<int> idsInOrder (const ListInOrder& list, const BrowserFilter& filter, size_t start, size_t count) const;

    SqliteConnection& connection;
    mutable SamplePathIndex paths;
    std::atomic<bool> loopListSizesInPlace { false };
    std::atomic<bool> valueCountsInPlace { false };

    struct HeldOrderKeys
    {
        CountEpoch epoch;
        std::shared_ptr<const SampleOrderKeys> keys;
    };
    mutable std::array<HeldOrderKeys, 5> orderKeys; // under countLock
    mutable std::atomic<unsigned> orderKeysWanted { 0 }; // a bit per slot
    mutable std::atomic<int> orderKeysServed { 0 };

    struct CachedMatch
    {
        juce::String key;
        std::shared_ptr<const SampleIdSet> matches;
    };
    mutable std::mutex matchCacheLock;
    mutable std::vector<CachedMatch> matchCache; // newest last

    mutable std::mutex countLock;
    mutable std::map<juce::String, int> recentCounts;
    mutable int libraryRows = -1;          // the last total, counted at libraryVersion
    mutable std::string libraryVersion;

    struct CachedCount
    {
        juce::String key;
        std::shared_ptr<const SampleIdSet> matches, loopPaths; // held: the key names them by address
        CountEpoch epoch;
        int count = 0;
    };
    mutable std::vector<CachedCount> countCache;   // newest last; under countLock
    struct CachedRowSet
    {
        juce::String key;
        std::shared_ptr<const SampleIdSet> matches, loopPaths; // held: the key names them by address
        CountEpoch epoch;
        std::shared_ptr<const SampleIdSet> rows;
        // Read at the same moment, or none; not held here, so paths read again since are not kept alive.
        std::weak_ptr<const SamplePathIndex::Snapshot> paths;
        juce::String list; // listKey: the filter, whatever sets it was read with
    };
    mutable std::vector<CachedRowSet> rowSetCache; // newest last; under countLock
    struct CachedOrder
    {
        juce::String key;
        std::shared_ptr<const SampleIdSet> matches, loopPaths; // held: the key names them by address
        CountEpoch epoch;
        std::shared_ptr<const std::vector<int>> ids;
        std::shared_ptr<const std::vector<int>> members; // a collection's, as read with it; else null
    };
    mutable std::vector<CachedOrder> orderCache;   // newest last; under countLock
    // The rows flagged IS_LOOP at an epoch, and the loop and one-shot lists made from them.
    struct LoopFlags
    {
        CountEpoch epoch;
        std::shared_ptr<const SampleIdSet> rows;
        std::shared_ptr<const SampleIdSet> loopPaths, lists[2]; // lists[mode - 1], from loopPaths
        std::shared_ptr<const SampleIdSet> allRows;                // every row of allRowsFrom
        std::weak_ptr<const SamplePathIndex::Snapshot> allRowsFrom;
        // The rows whose flag is neither 1 nor 0 (none but another program's): no one-shots.
        std::shared_ptr<const SampleIdSet> others;
        std::optional<LoopListSizes::FlagState> state; // the library's flag changes at `epoch`
    };
    mutable LoopFlags loopFlags;                   // under countLock
    juce::File keptFlagsFile;                      // set before any read
    mutable std::weak_ptr<const SampleIdSet> keptFlags; // the flagged rows that file holds; under countLock
    mutable std::mutex flagsSaveLock;              // one save at a time
    mutable std::shared_future<void> loopFlagsReading; // readLoopFlags under way; under countLock
    // Brings `known`'s flagged rows to the snapshot, carried by the rows commits changed or read
    // again (its lists carried too when `inPaths`, the paths they were made from, is given;
    // else they are dropped); false when they could not be read or it was stopped.
    bool loopFlagsAt (const ReadSnapshot& snapshot, LoopFlags& known, const SamplePathIndex::Snapshot* inPaths,
                      const ShouldContinue& shouldContinue) const;
    mutable std::uint64_t outsideEpoch = 1;        // under countLock
    mutable std::uint64_t outsideNoticed = 0;      // the writer's outsideCommits() last seen; under countLock
    struct SeenVersion
    {
        juce::int64 dataVersion = 0;
        std::uint64_t ownCommits = 0;
    };
    mutable std::map<sqlite3*, SeenVersion> seenDataVersions; // under countLock

    // The columns in memory and the library moment they hold (see warmColumns).
    mutable std::shared_mutex columnsLock;
    mutable SampleColumns columns;                 // under columnsLock
    mutable bool columnsLoaded = false;            // under columnsLock
    mutable std::uint64_t columnsLibrary = 0, columnsOutside = 0, columnsGeneration = 0; // under columnsLock
    mutable std::atomic<bool> columnsReady { false }, columnsDropped { false };
    // Every order in too (until then the columns are not brought up to date: lists of a later
    // moment are read by SQL). The serial names one read, so that a later one replaces it.
    mutable std::atomic<bool> columnsComplete { false };
    // Empties the columns and the lists known from them; columnsLock held for writing.
    void forgetColumns (bool readAgain) const;
    mutable std::uint64_t columnsSerial = 0;       // under columnsLock
    mutable std::atomic<int> columnServed { 0 };
    mutable std::atomic<bool> columnsBehind { false }, columnsPatching { false };
    mutable std::atomic<size_t> patchedByARead { 0 };
    mutable std::atomic<int> patchedInBackground { 0 };
    // Whether one row belongs to a list, from its columns.
    struct MemberTest
    {
        struct Range
        {
            SampleColumns::Field column;
            std::int64_t lo, hi; // both included; NULL is in none
        };
        std::vector<Range> ranges;
        std::vector<int> categories;            // empty: any
        std::vector<std::vector<char>> tags;    // per tag, whether each TAGS value holds it
        size_t tagValuesKnown = 0;
        std::shared_ptr<const SampleIdSet> words, loopPaths;
        int loopMode = 0;

        bool passes (const SampleColumns::Row& r, int id) const noexcept;
        // The members among ids 64w.. of every word w in [from, to), into `bits`; their number.
        int passWords (const SampleColumns& c, std::vector<std::uint64_t>& bits, size_t from, size_t to) const noexcept;
    };
    struct CachedMembers
    {
        juce::String key;
        std::uint64_t generation = 0;
        std::shared_ptr<const SampleIdSet> matches, loopPaths; // held: the key names them by address
        MemberTest test;
        ColumnMembers members;
    };
    mutable std::mutex memberLock;                 // taken inside columnsLock
    mutable std::vector<CachedMembers> memberCache; // newest last; under memberLock
    mutable std::map<juce::String, std::vector<char>> tagMatches; // per pattern, per tag value; under memberLock

    SampleQueryService (const SampleQueryService&) = delete;
    SampleQueryService& operator= (const SampleQueryService&) = delete;
};
