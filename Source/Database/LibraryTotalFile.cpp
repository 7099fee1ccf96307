#include "LibraryTotalFile.h"

#include "SamplePathIndex.h"
#include "SqliteStatement.h"

#include <cstdint>
#include <cstring>

#include <sys/stat.h>

namespace
{
constexpr char magic[8] = { 'V', 'L', 'T', 'T', 'O', 'T', 'L', '1' };
// Past this the file is not one this program wrote.
constexpr std::uint64_t largestState = 1 << 20;

std::uint64_t hashOf (const char* data, std::size_t size)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ (unsigned char) data[i]) * 0x100000001b3ull;
    return h;
}
} // namespace

juce::File LibraryTotalFile::beside (const juce::File& pathsFile)
{
    return pathsFile.withFileExtension (".total");
}

std::string LibraryTotalFile::stateOf (sqlite3* handle)
{
    const auto version = SamplePathIndex::readVersion (handle);
    // Row 0's count of changes moves with every row added or gone (the loop lists' triggers);
    // a list row's stamp is drawn once, when they were put in, and so names the library. Row
    // 0's own stamp is drawn again whenever the loop flags are kept, which would only cost
    // the next start a count.
    SqliteStatement lists (handle, "SELECT (SELECT CHANGED FROM LOOP_LIST_SIZES WHERE LOOP_MODE = 0), "
                                   "(SELECT STAMP FROM LOOP_LIST_SIZES WHERE LOOP_MODE = 1);");
    if (version.empty() || ! lists.next() || lists.isNull (0) || lists.isNull (1))
        return {};
    return version + "\n" + std::to_string (lists.columnInt64 (0)) + ":" + std::to_string (lists.columnInt64 (1));
}

int LibraryTotalFile::read (const juce::File& file, const std::string& state)
{
    juce::MemoryBlock bytes;
    if (state.empty() || ! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return -1;
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();
    std::uint64_t total = 0, stateBytes = 0, check = 0;
    constexpr auto head = sizeof (magic) + 2 * sizeof (std::uint64_t);
    if (size < head + sizeof (check) || std::memcmp (data, magic, sizeof (magic)) != 0)
        return -1;
    std::memcpy (&total, data + sizeof (magic), sizeof (total));
    std::memcpy (&stateBytes, data + sizeof (magic) + sizeof (total), sizeof (stateBytes));
    if (stateBytes > largestState || size != head + stateBytes + sizeof (check) || total > 0x7fffffff)
        return -1;
    std::memcpy (&check, data + head + stateBytes, sizeof (check));
    if (check != hashOf (data, head + (std::size_t) stateBytes) || stateBytes != state.size()
        || std::memcmp (data + head, state.data(), state.size()) != 0)
        return -1;
    return (int) total;
}

bool LibraryTotalFile::write (const juce::File& file, const std::string& state, int total)
{
    if (state.empty() || total < 0 || file == juce::File() || ! file.getParentDirectory().createDirectory())
        return false;
    juce::MemoryOutputStream out;
    const std::uint64_t values[] = { (std::uint64_t) total, (std::uint64_t) state.size() };
    out.write (magic, sizeof (magic));
    out.write (values, sizeof (values));
    out.write (state.data(), state.size());
    const auto check = hashOf (static_cast<const char*> (out.getData()), out.getDataSize());
    out.write (&check, sizeof (check));

    // The program's own cache, not a user's file: no flush to the disk (a file cut short by a
    // crash fails its check and is counted again).
    // The user's alone, as the library is.
    juce::TemporaryFile temp (file);
    return temp.getFile().replaceWithData (out.getData(), out.getDataSize())
           && ::chmod (temp.getFile().getFullPathName().toRawUTF8(), 0600) == 0 && temp.overwriteTargetFileWithTemporary();
}

int LibraryTotalFile::readOrCount (sqlite3* handle, const juce::File& file)
{
    const auto state = file == juce::File() ? std::string() : stateOf (handle);
    if (const int kept = read (file, state); kept >= 0)
        return kept;
    // Without a condition SQLite counts the smallest index's entries without reading them.
    SqliteStatement count (handle, "SELECT COUNT(*) FROM SAMPLES;");
    if (! count.next())
        return -1;
    const int total = count.columnInt (0);
    write (file, state, total);
    return total;
}
