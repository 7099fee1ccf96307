/*
 * Saves a path snapshot as one binary file and brings it back by mapping that file into memory,
 * and saves two lists of loop row ids in a smaller file of their own. Both writers fill a header
 * with counts and a checksum, then stream header and data through a temporary file. Reading paths
 * goes from cheap tests to dear ones: header, exact size, state, then checksum and structure,
 * shared among threads. The snapshot it returns has its views straight in the mapping, so it owns
 * that mapping. The loop ids are copied into vectors instead, and nothing stays open after them.
 */
#include "SamplePathIndexFile.h"

#include "SamplePathFolders.h"

#include "Platform/AppPaths.h"
#include "Platform/SafeFileOps.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The format's number is its last byte: a file of an earlier format is not read (and is
// written again in this one).
constexpr char magic[8] = { 'V', 'L', 'T', 'P', 'A', 'T', 'H', '3' };
// Stored in the machine's own byte order: on a machine of the other order the same bytes read as
// 0x0807060504030201, and the file is refused.
constexpr std::uint64_t byteOrderMark = 0x0102030405060708ull;
// Past this many of anything the file is not one this program wrote.
constexpr std::uint64_t largest = std::uint64_t (1) << 36;
// The unit of reading and checking, so that several threads share the work.
constexpr std::size_t pieceBytes = std::size_t (8) << 20;

// All members are 8 bytes wide, so the struct has no padding whose bytes could differ between two
// equal headers and upset the checksum.
struct Header
{
    char magic[8];
    std::uint64_t byteOrder;
    std::uint64_t versionBytes, stampBytes, folderBytes, folders, nameBytes, paths, allIds, nameRanks, idsByRank, plainAscii, loopPaths;
    std::uint64_t checksum; // of the header with this field 0 and of every piece
};
// 8 bytes of magic and 13 numbers of 8 bytes. A new field changes the layout, so the format's
// number has to change with it.
static_assert (sizeof (Header) == 112, "the header is written as it lies in memory");

// Rounds up to a multiple of 8: 13 becomes 16, while 16 and 0 stay as they are.
std::uint64_t padded (std::uint64_t bytes)
{
    return (bytes + 7) & ~std::uint64_t (7);
}

// One region of the file: where it lies and where it goes in memory.
struct Region
{
    // Borrowed, never freed through this. When writing it points into the snapshot; when reading
    // it is null until the file's size has been found right.
    char* data;
    // The length without the padding that follows it in the file.
    std::uint64_t bytes;
    std::uint64_t offset = 0;
};

// Fletcher-style sums over 8-byte words in two interleaved runs (the way ZFS checks its
// blocks): a damaged, lost or moved word changes them, and they keep up with memory.
std::uint64_t sumOf (const char* data, std::size_t size)
{
    // Each run keeps four sums, each adding up the one before it, so the order of words counts: 1,
    // 2 gives a = 3 and b = 4, while 2, 1 gives a = 3 and b = 5.
    std::uint64_t a[2] = {}, b[2] = {}, c[2] = {}, d[2] = {};
    const auto add = [&] (int k, std::uint64_t word)
    {
        a[k] += word;
        b[k] += a[k];
        c[k] += b[k];
        d[k] += c[k];
    };
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16)
        for (int k = 0; k < 2; ++k)
        {
            std::uint64_t word;
            std::memcpy (&word, data + i + 8 * (std::size_t) k, 8);
            add (k, word);
        }
    // At most 15 bytes are left, and they all go to the first run. A short last word is filled up
    // with zeros: of 28 bytes, 16 go through the loop above, then come 8, then 4.
    for (; i < size; i += 8)
    {
        std::uint64_t word = 0;
        std::memcpy (&word, data + i, std::min<std::size_t> (8, size - i));
        add (0, word);
    }
    // Starting from the size tells a zero-filled tail from data that really ends in zeros. With
    // size 0 the data pointer is never touched, so it may be null.
    std::uint64_t h = size;
    for (const auto v : { a[0], b[0], c[0], d[0], a[1], b[1], c[1], d[1] })
    {
        h = (h ^ v) * 0x9E3779B185EBCA87ull;
        // The multiplication carries only upwards; this brings the upper half back down before the
        // next sum is mixed in.
        h ^= h >> 32;
    }
    return h;
}

struct Piece
{
    char* data;
    std::size_t bytes;
    std::uint64_t offset;
};

// Cuts each region by itself, so no piece spans two: 20 MiB gives pieces of 8, 8 and 4 MiB, and an
// empty region gives none. Writer and reader must cut alike, because the checksum is made of one
// hash per piece; with another pieceBytes, files holding a longer region would no longer match.
std::vector<Piece> piecesOf (const std::vector<Region>& regions)
{
    std::vector<Piece> pieces;
    for (const auto& region : regions)
        for (std::uint64_t done = 0; done < region.bytes; done += pieceBytes)
            pieces.push_back ({ region.data + done, (std::size_t) std::min<std::uint64_t> (pieceBytes, region.bytes - done), region.offset + done });
    return pieces;
}

// Runs work(i) for every i below count on this thread and up to three others.
template <typename Work>
void shareOut (std::size_t count, Work&& work)
{
    // Each index is handed out once, in ascending order, but the work may finish in any order.
    std::atomic<std::size_t> next { 0 };
    const auto run = [&]
    {
        for (auto i = next++; i < count; i = next++)
            work (i);
    };
    std::vector<std::thread> helpers;
    // Counts from 1 because the calling thread is one of the four: 3 pieces start two helpers, 10
    // start three, and 0 or 1 start none.
    for (std::size_t k = 1; k < std::min<std::size_t> (4, count); ++k)
    {
        try
        {
            helpers.emplace_back (run);
        }
        catch (const std::system_error&)
        {
            break; // no thread to spare: this one does the rest
        }
    }
    // The calling thread works too, so everything gets done even when no helper could be started.
    // All helpers are joined before the return, which is why the work may hold references to the
    // caller's locals.
    run();
    for (auto& helper : helpers)
        helper.join();
}

// Takes the header by value, so the field can be cleared without touching the caller's copy. The
// writer calls it before the checksum is known and the reader with the stored one; clearing it
// makes both sum the same bytes.
std::uint64_t checksumOf (Header header, const std::vector<std::uint64_t>& pieceHashes)
{
    header.checksum = 0;
    std::vector<char> all (sizeof (Header) + pieceHashes.size() * sizeof (std::uint64_t));
    std::memcpy (all.data(), &header, sizeof (Header));
    if (! pieceHashes.empty())
        std::memcpy (all.data() + sizeof (Header), pieceHashes.data(), pieceHashes.size() * sizeof (std::uint64_t));
    return sumOf (all.data(), all.size());
}

template <typename T>
Region regionOf (const SamplePathIndex::View<T>& values)
{
    // The const is cast away only because Region serves both directions; nothing writes through
    // the pointer.
    return { reinterpret_cast<char*> (const_cast<T*> (values.begin())), values.size() * sizeof (T) };
}

Region regionOf (std::string_view text)
{
    return { const_cast<char*> (text.data()), text.size() };
}

// The regions in file order, each placed after the header and the ones before it, on a
// multiple of 8 bytes.
std::uint64_t place (std::vector<Region>& regions)
{
    // Regions of 13 and 5 bytes land at 112 and 128, and the next would start at 136. These
    // multiples of 8 are what lets the reader use mapped bytes directly as arrays of integers.
    std::uint64_t offset = sizeof (Header);
    for (auto& region : regions)
    {
        region.offset = offset;
        offset += padded (region.bytes);
    }
    // The end of the last region with its padding, which is the exact size of a complete file.
    return offset;
}

// The file in memory, read-only, for as long as a snapshot made from it lives. The kept
// file is only ever replaced whole (a new file renamed over it), never written in place,
// so the pages mapped stay what they were.
struct MappedFile
{
    // Any failure leaves data null, the one thing a caller has to test. A file shorter than the
    // header is not mapped at all, so the header can be copied without another size check. The
    // descriptor is closed at once, since a mapping outlives it.
    explicit MappedFile (const juce::File& file)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        if (::fstat (fd, &info) == 0 && info.st_size >= (off_t) sizeof (Header))
        {
            // Every page at once: the checks read them all straight after.
            void* at = ::mmap (nullptr, (size_t) info.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (at != MAP_FAILED)
            {
                data = static_cast<const char*> (at);
                size = (std::uint64_t) info.st_size;
            }
        }
        ::close (fd);
    }
    // Every view into the file dangles after this, so whatever holds such views must also hold
    // this object.
    ~MappedFile()
    {
        if (data != nullptr)
            ::munmap (const_cast<char*> (data), (size_t) size);
    }
    const char* data = nullptr;
    std::uint64_t size = 0;

    // A copy would unmap the same pages a second time.
    JUCE_DECLARE_NON_COPYABLE (MappedFile)
};

// An empty function means nobody will ask to stop.
bool keepGoing (const SamplePathIndex::ShouldContinue& shouldContinue)
{
    return ! shouldContinue || shouldContinue();
}
} // namespace

// The hash of the full path is in the name, so a database that is moved gets another cache file.
juce::File SamplePathIndexFile::forLibrary (const juce::File& databaseFile)
{
    const auto path = databaseFile.getFullPathName();
    return AppPaths::cacheFolder().getChildFile ("search-paths-" + juce::String::toHexString (path.hashCode64()) + ".bin");
}

// Everything is hashed before the first byte goes out, because the header with the checksum leads
// the file.
bool SamplePathIndexFile::write (const juce::File& file, const SamplePathIndex::Snapshot& paths, const std::string& stamp,
                                 const SamplePathIndex::ShouldContinue& shouldContinue)
{
    Header header {};
    std::memcpy (header.magic, magic, sizeof (magic));
    header.byteOrder = byteOrderMark;
    header.versionBytes = paths.version.size();
    header.stampBytes = stamp.size();
    const auto* folders = SamplePathFolders::of (paths);
    // The header holds one count for the name starts and their ids, and one for the folder starts
    // and their entries (one more than the folders). Arrays that break these relations could not
    // be told apart on reading. Loop paths must be known because the reader marks them as known
    // without asking.
    if (folders == nullptr || paths.idsInTextOrder.size() != paths.starts.size() || folders->entries.size() != folders->starts.size() + 1
        || ! paths.loopPathsKnown)
        return false;
    header.folderBytes = folders->text.size();
    header.folders = folders->starts.size();
    header.nameBytes = paths.text.size();
    header.paths = paths.starts.size();
    header.allIds = paths.allIds.size();
    header.nameRanks = paths.nameRank.size();
    header.idsByRank = paths.idsByNameRank.size();
    header.plainAscii = paths.plainAscii ? 1 : 0;
    header.loopPaths = paths.loopPathIds.size();

    // In the order read expects them.
    std::vector<Region> regions { regionOf (paths.version),     regionOf (stamp),
                                  regionOf (folders->text),     regionOf (folders->starts),
                                  regionOf (folders->entries),  regionOf (paths.text),
                                  regionOf (paths.starts),      regionOf (paths.idsInTextOrder),
                                  regionOf (paths.allIds),      regionOf (paths.nameRank),
                                  regionOf (paths.idsByNameRank), regionOf (paths.loopPathIds) };
    place (regions);
    const auto pieces = piecesOf (regions);
    std::vector<std::uint64_t> hashes (pieces.size());
    // Each call writes only its own slot of hashes, so no lock is needed.
    shareOut (pieces.size(), [&] (std::size_t i) { hashes[i] = sumOf (pieces[i].data, pieces[i].bytes); });
    header.checksum = checksumOf (header, hashes);

    const auto written = SafeFileOps::writeThroughTemp (file, [&] (juce::OutputStream& out)
    {
        if (! out.write (&header, sizeof (Header)))
            return false;
        // Source of the 0 to 7 bytes that fill a region up to the next multiple of 8: three of
        // them after 13 bytes.
        const char zeros[8] = {};
        for (const auto& region : regions)
        {
            for (std::uint64_t done = 0; done < region.bytes; done += pieceBytes)
                if (! keepGoing (shouldContinue)
                    || ! out.write (region.data + done, (size_t) std::min<std::uint64_t> (pieceBytes, region.bytes - done)))
                    return false;
            if (! out.write (zeros, (size_t) (padded (region.bytes) - region.bytes)))
                return false;
        }
        return true;
    }, true, true);
    return written.wasOk();
}

// Returns null at the first test that fails, and the mapping goes with it. Nothing is handed out
// before the checksum and the structure have both held.
std::shared_ptr<const SamplePathIndex::Snapshot> SamplePathIndexFile::read (const juce::File& file, const std::string& version,
                                                                            const std::string& stamp,
                                                                            const SamplePathIndex::ShouldContinue& shouldContinue)
{
    // Empty values name no state, yet would match a file that was written with empty ones.
    if (version.empty() || stamp.empty())
        return nullptr;
    auto mapped = std::make_shared<MappedFile> (file);
    if (mapped->data == nullptr)
        return nullptr;
    Header header {};
    std::memcpy (&header, mapped->data, sizeof (Header));
    if (std::memcmp (header.magic, magic, sizeof (magic)) != 0 || header.byteOrder != byteOrderMark)
        return nullptr;
    // Also keeps the arithmetic below from wrapping: twelve regions of at most 2^36 items of 4
    // bytes stay under 2^42.
    for (const auto count : { header.versionBytes, header.stampBytes, header.folderBytes, header.folders, header.nameBytes, header.paths,
                              header.allIds, header.nameRanks, header.idsByRank, header.loopPaths })
        if (count > largest)
            return nullptr;
    if (header.plainAscii > 1)
        return nullptr;

    // Indexes into the list below. Both follow the order of the regions in write, and a region
    // added to one has to be added to all three.
    enum : size_t { versionRegion, stampRegion, folderText, folderStarts, folderEntries, nameText, nameStarts, idsByEntry, allIds,
                    nameRanks, idsByRank, loopPaths };
    std::vector<Region> regions { { nullptr, header.versionBytes },
                                  { nullptr, header.stampBytes },
                                  { nullptr, header.folderBytes },
                                  { nullptr, header.folders * sizeof (std::uint32_t) },
                                  { nullptr, (header.folders + 1) * sizeof (std::uint32_t) },
                                  { nullptr, header.nameBytes },
                                  { nullptr, header.paths * sizeof (std::uint32_t) },
                                  { nullptr, header.paths * sizeof (int) },
                                  { nullptr, header.allIds * sizeof (int) },
                                  { nullptr, header.nameRanks * sizeof (int) },
                                  { nullptr, header.idsByRank * sizeof (int) },
                                  { nullptr, header.loopPaths * sizeof (int) } };
    // The counts must account for the file to the byte. Only after this do the regions surely lie
    // inside the mapping, so no pointer into it is made earlier.
    if (place (regions) != mapped->size)
        return nullptr;
    // The pages are mapped for reading only; a write through these pointers would end the process.
    for (auto& region : regions)
        region.data = const_cast<char*> (mapped->data) + region.offset;
    // Another state's file is told by its first bytes.
    if (std::string_view (regions[versionRegion].data, (size_t) regions[versionRegion].bytes) != version
        || std::string_view (regions[stampRegion].data, (size_t) regions[stampRegion].bytes) != stamp)
        return nullptr;

    auto paths = std::make_shared<SamplePathIndex::Snapshot>();
    auto folders = std::make_shared<SamplePathFolders>();
    // The element type comes from the view itself, so the count follows from the region's bytes:
    // 40 bytes seen as 32-bit numbers are 10 elements.
    const auto viewAt = [&regions] (size_t index, auto& view)
    {
        using Value = std::remove_cv_t<std::remove_reference_t<decltype (view[0])>>;
        view = { reinterpret_cast<const Value*> (regions[index].data), (size_t) (regions[index].bytes / sizeof (Value)) };
    };
    paths->version = version;
    folders->text = std::string_view (regions[folderText].data, (size_t) regions[folderText].bytes);
    viewAt (folderStarts, folders->starts);
    viewAt (folderEntries, folders->entries);
    paths->text = std::string_view (regions[nameText].data, (size_t) regions[nameText].bytes);
    viewAt (nameStarts, paths->starts);
    viewAt (idsByEntry, paths->idsInTextOrder);
    viewAt (allIds, paths->allIds);
    viewAt (nameRanks, paths->nameRank);
    viewAt (idsByRank, paths->idsByNameRank);
    viewAt (loopPaths, paths->loopPathIds);
    paths->loopPathsKnown = true;
    paths->plainAscii = header.plainAscii == 1;

    // What the readers of the snapshot rely on without looking: every string starts inside its
    // text, after the one before it, right after a 0 byte.
    const auto stringsFollow = [] (std::string_view text, const SamplePathIndex::View<std::uint32_t>& starts, std::size_t from, std::size_t to)
    {
        // Begins at 1 because the first string has none before it; it is tested further down. In
        // "ab\0cd\0" with starts 0 and 3, the second passes: 3 > 0, 3 < 6 and byte 2 is 0. The
        // tests run in this order so that the last one never reads outside the text.
        for (auto i = std::max<std::size_t> (from, 1); i < to; ++i)
            if (starts[i] <= starts[i - 1] || starts[i] >= text.size() || text[starts[i] - 1] != '\0')
                return false;
        return true;
    };

    const auto pieces = piecesOf (regions);
    std::vector<std::uint64_t> sums (pieces.size());
    // Shared by all threads: once either is set, the pieces still to come are skipped.
    std::atomic<bool> stopped { false }, malformed { false };
    // A share of the names is checked after each piece of their text is summed, while that
    // piece is still in the cache.
    const auto piecesIn = [] (std::uint64_t bytes) { return (std::size_t) ((bytes + pieceBytes - 1) / pieceBytes); };
    // Pieces are numbered through all regions, so the name text's first piece comes after those of
    // the regions before it.
    std::size_t firstNamePiece = 0;
    for (size_t region = 0; region < nameText; ++region)
        firstNamePiece += piecesIn (regions[region].bytes);
    const auto namePieces = piecesIn (regions[nameText].bytes);
    const auto pathCount = (std::size_t) header.paths;
    // Only this thread asks shouldContinue; the others follow `stopped`.
    const auto callingThread = std::this_thread::get_id();
    shareOut (pieces.size(), [&] (std::size_t i)
    {
        if (stopped || malformed || (std::this_thread::get_id() == callingThread && ! keepGoing (shouldContinue)))
        {
            // Reached with malformed set as well; either flag makes the read return null.
            stopped = true;
            return;
        }
        sums[i] = sumOf (pieces[i].data, pieces[i].bytes);
        if (i >= firstNamePiece && i - firstNamePiece < namePieces)
        {
            // The shares join without gap or overlap: 10 names over 3 pieces give 0 to 2, 3 to 5
            // and 6 to 9. Each share also compares its first start with the last one of the share
            // before. With no name text no share runs, and the test after the checksum then
            // demands that there are no starts either.
            const auto share = i - firstNamePiece;
            if (! stringsFollow (paths->text, paths->starts, pathCount * share / namePieces, pathCount * (share + 1) / namePieces))
                malformed = true;
        }
    });
    // The flags come first, since after a stop some sums were never filled in. All threads have
    // been joined by now.
    if (stopped || malformed || checksumOf (header, sums) != header.checksum)
        return nullptr;

    // And the first string starts its text, the last one ends in a 0 byte; each folder's
    // entries follow the one before's up to the last entry; names are ranked for every row.
    for (const auto& [text, starts] : { std::make_pair (folders->text, folders->starts), std::make_pair (paths->text, paths->starts) })
        if (text.empty() != starts.empty() || (! starts.empty() && (starts.front() != 0 || text.back() != '\0')))
            return nullptr;
    if (! stringsFollow (folders->text, folders->starts, 0, folders->starts.size()))
        return nullptr;
    const auto& entries = folders->entries;
    // There is one entry more than folders, so front and back exist even without folders. Entries
    // 0, 2, 5 with 5 paths give the first folder paths 0 and 1 and the second 2 to 4; equal
    // neighbours are an empty folder.
    if (entries.front() != 0 || entries.back() != pathCount || ! std::is_sorted (entries.begin(), entries.end()))
        return nullptr;
    // The order matters to the next test, which takes the first id as the smallest and the last as
    // the largest.
    if (paths->allIds.size() < pathCount || ! std::is_sorted (paths->allIds.begin(), paths->allIds.end()))
        return nullptr;
    // Ranks are looked up by id, so there is a slot for every number up to the largest id: ids 2,
    // 5 and 9 need 10 ranks but only 3 ids by rank. A file without ranks is accepted.
    if (! paths->nameRank.empty()
        && (paths->idsByNameRank.size() != paths->allIds.size() || paths->allIds.empty() || paths->allIds.front() < 0
            || paths->nameRank.size() != (std::size_t) paths->allIds.back() + 1))
        return nullptr;
    const auto& loopIds = paths->loopPathIds;
    // Finds the first neighbours that do not rise, so the ids must be strictly ascending: 3, 3 is
    // refused as well as 5, 4.
    if (loopIds.size() > pathCount || (! loopIds.empty() && loopIds.front() < 0)
        || std::adjacent_find (loopIds.begin(), loopIds.end(), std::greater_equal<int>()) != loopIds.end())
        return nullptr;
    // The snapshot keeps the folders and the folders keep the mapping, so the pages stay as long
    // as anyone holds the snapshot. Moving the pointer does not move the pages, and the views made
    // above remain valid.
    folders->owner = std::move (mapped);
    paths->storage = std::shared_ptr<const SamplePathFolders> (std::move (folders));
    return paths;
}

namespace
{
// Differs from the paths' magic, so neither kind of file is taken for the other.
constexpr char flagsMagic[8] = { 'V', 'L', 'T', 'F', 'L', 'A', 'G', '1' };

struct FlagsHeader
{
    char magic[8];
    std::uint64_t byteOrder;
    // The state the lists belong to; the reader wants both numbers exactly equal to its own.
    std::int64_t changes, stamp;
    std::uint64_t flagged, others;
    std::uint64_t checksum; // of the header with this field 0 and of the ids
};
static_assert (sizeof (FlagsHeader) == 56, "the header is written as it lies in memory");

// Sums the header and each list apart, then sums the three results, so the lists need not lie
// together in memory. An empty list may have a null data().
std::uint64_t flagsChecksum (FlagsHeader header, const std::vector<int>& flagged, const std::vector<int>& others)
{
    header.checksum = 0;
    const std::uint64_t sums[] = { sumOf (reinterpret_cast<const char*> (&header), sizeof (header)),
                                   sumOf (reinterpret_cast<const char*> (flagged.data()), flagged.size() * sizeof (int)),
                                   sumOf (reinterpret_cast<const char*> (others.data()), others.size() * sizeof (int)) };
    return sumOf (reinterpret_cast<const char*> (sums), sizeof (sums));
}

// One read may deliver less than was asked for, so it goes on until all bytes are in. End of file
// or an error gives false, with the buffer perhaps partly filled. Asking for 0 bytes succeeds
// without using the pointer.
bool readExactly (int fd, void* into, std::size_t bytes)
{
    auto* at = static_cast<char*> (into);
    while (bytes > 0)
    {
        const auto got = ::read (fd, at, bytes);
        if (got <= 0)
            return false;
        at += got;
        bytes -= (std::size_t) got;
    }
    return true;
}
} // namespace

// Only the extension changes, so the flags file carries the same library hash in its name.
juce::File SamplePathIndexFile::loopFlagsBeside (const juce::File& pathsFile)
{
    return pathsFile.withFileExtension (".flags");
}

// Both lists must be ascending and without negative ids; readLoopFlags refuses the file otherwise.
bool SamplePathIndexFile::writeLoopFlags (const juce::File& file, std::int64_t changes, std::int64_t stamp, const std::vector<int>& flagged,
                                          const std::vector<int>& others)
{
    FlagsHeader header {};
    std::memcpy (header.magic, flagsMagic, sizeof (flagsMagic));
    header.byteOrder = byteOrderMark;
    header.changes = changes;
    header.stamp = stamp;
    header.flagged = flagged.size();
    header.others = others.size();
    header.checksum = flagsChecksum (header, flagged, others);
    return SafeFileOps::writeThroughTemp (file, [&] (juce::OutputStream& out)
    {
        // An empty list's data() may be null, which the stream hands to memcpy.
        const auto writeAll = [&out] (const std::vector<int>& ids)
        { return ids.empty() || out.write (ids.data(), ids.size() * sizeof (int)); };
        return out.write (&header, sizeof (header)) && writeAll (flagged) && writeAll (others);
    }, true, true).wasOk();
}

std::optional<SamplePathIndexFile::LoopFlags> SamplePathIndexFile::readLoopFlags (const juce::File& file, std::int64_t changes, std::int64_t stamp)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Closes the descriptor on every way out below.
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };
    struct stat info {};
    FlagsHeader header {};
    // The header is read before its fields are tested, and the counts are bounded before they are
    // multiplied. The size must fit exactly, 56 + (3 + 2) * 4 = 76 bytes for 3 and 2 ids, so the
    // vectors are never resized to more than the file holds.
    if (::fstat (fd, &info) != 0 || ! readExactly (fd, &header, sizeof (header)) || std::memcmp (header.magic, flagsMagic, sizeof (flagsMagic)) != 0
        || header.byteOrder != byteOrderMark || header.changes != changes || header.stamp != stamp || header.flagged > largest
        || header.others > largest || (std::uint64_t) info.st_size != sizeof (header) + (header.flagged + header.others) * sizeof (int))
        return std::nullopt;
    LoopFlags flags;
    flags.flagged.resize ((std::size_t) header.flagged);
    flags.others.resize ((std::size_t) header.others);
    // The ids can be summed only once both lists are in, so the checksum is compared last.
    if (! readExactly (fd, flags.flagged.data(), flags.flagged.size() * sizeof (int))
        || ! readExactly (fd, flags.others.data(), flags.others.size() * sizeof (int)) || flagsChecksum (header, flags.flagged, flags.others) != header.checksum)
        return std::nullopt;
    // What the sets made of them rely on.
    for (const auto* ids : { &flags.flagged, &flags.others })
        if (! std::is_sorted (ids->begin(), ids->end()) || (! ids->empty() && ids->front() < 0))
            return std::nullopt;
    return flags;
}
