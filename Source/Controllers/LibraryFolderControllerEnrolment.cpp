// The enrolment thread of LibraryFolderController: registration, the walk and the
// batched inserts.
#include "LibraryFolderController.h"

#include "Controllers/WalkAnalysisLink.h"
#include "Database/DatabaseManager.h"
#include "Platform/WorkerPriority.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_set>

namespace
{
struct DirectoryId
{
    dev_t device;
    ino_t inode;
    bool operator== (const DirectoryId& other) const noexcept { return device == other.device && inode == other.inode; }
};

struct DirectoryIdHash
{
    size_t operator() (const DirectoryId& id) const noexcept
    {
        return std::hash<unsigned long long>() ((unsigned long long) id.inode * 1000003ULL ^ (unsigned long long) id.device);
    }
};

std::string joinPath (const std::string& folder, const char* name)
{
    std::string path;
    path.reserve (folder.size() + std::strlen (name) + 1);
    path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

bool isValidUtf8 (const char* text)
{
    return juce::CharPointer_UTF8::isValidString (text, std::numeric_limits<int>::max());
}
} // namespace

bool LibraryFolderController::hasAudioExtension (const char* fileName) noexcept
{
    const char* dot = std::strrchr (fileName, '.');
    if (dot == nullptr)
        return false;

    // Lower-cased into a small buffer; anything longer than ".aiff" cannot match.
    char ext[6] = {};
    const auto length = std::strlen (dot);
    if (length > 5)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        const auto c = dot[i];
        ext[i] = (c >= 'A' && c <= 'Z') ? (char) (c - 'A' + 'a') : c;
    }

    for (const char* audio : { ".wav", ".mp3", ".aif", ".aiff", ".flac", ".ogg" })
        if (std::strcmp (ext, audio) == 0)
            return true;
    return false;
}

bool LibraryFolderController::hasAudioExtension (const juce::String& fileName)
{
    return hasAudioExtension (fileName.toRawUTF8());
}

//==============================================================================
// One enrolment run. Owned by the enrolment thread; shares nothing with the message
// thread except the controller's atomic counters and the analysis flags.
class LibraryFolderController::Enrolment
{
public:
    Enrolment (LibraryFolderController& c, std::shared_ptr<WalkAnalysisLink> l,
               std::function<void (const std::vector<juce::String>&)> newFolders, unsigned int runNumber, int library)
        : controller (c), database (*c.db), link (std::move (l)), onNewFolders (std::move (newFolders)),
          run (runNumber), libraryGeneration (library)
    {
        batch.reserve ((size_t) bulkBatchSize);
        batchParentSet.reserve ((size_t) batchSize);
    }

    // True when the walk was cancelled.
    bool walkAndInsert (const juce::StringArray& inputs)
    {
        // Loose audio files are library roots of their own: the orphan clean-up keeps
        // only rows under a root, and registering the file's folder instead would pull
        // that whole folder in at the next rescan.
        juce::StringArray roots;
        for (const auto& input : inputs)
            if (isDirectory (input) || isLooseAudioFile (input))
                roots.add (juce::File (input).getFullPathName());
        if (! roots.isEmpty())
            database.writeIfLibrary (libraryGeneration, [&] { database.folders.create (roots); });

        rowsBefore = database.getTotalCount();

        for (const auto& input : inputs)
        {
            if (isCancelled())
                break;

            if (isDirectory (input))
                walk (juce::File (input).getFullPathName().toStdString());
            else
                addLooseFile (input);
        }

        // Whatever was found before a cancel is still inserted.
        flush();
        return isCancelled();
    }

    // After the walk's rows are listed: the indexes it dropped, and any an earlier run left
    // when this one took over. A cancelled walk builds them too. A closing or wiped library,
    // or the next run, stops the build (the next open, or that run, builds what is left);
    // meanwhile queries give the same rows, only slower.
    void buildIndexes()
    {
        if (! indexesDropped && database.missingSampleIndexCount() == 0)
            return;

        const std::function<bool()> shouldContinue = [this]
        {
            return ! controller.quitting.load() && ! controller.leaveIndexesToNextOpen.load()
                   && controller.latestRun.load() == run && database.getLibraryGeneration() == libraryGeneration;
        };
        if (testHookBeforeIndexBuild)
            testHookBeforeIndexBuild (shouldContinue);
        if (shouldContinue())
            database.createSampleIndexes (shouldContinue);
    }

private:
    static bool isDirectory (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) && juce::File (path).isDirectory();
    }

    // The analysis flags belong to the library the walk started on: "Remove ALL" replaces
    // that analysis without waiting for a walk stuck in a read, and cuts the walk off from
    // them first; a walk of a library gone counts as cancelled.
    bool isCancelled() const
    {
        return controller.quitting.load() || libraryGone() || link->cancelled();
    }

    bool libraryGone() const noexcept { return database.getLibraryGeneration() != libraryGeneration; }

    void waitWhilePaused() const
    {
        while (! controller.quitting.load() && ! libraryGone() && link->paused())
            std::this_thread::sleep_for (std::chrono::milliseconds (pausePollMs));
    }

    // A loose input is enrolled when it is a regular file (links followed) with an audio
    // extension.
    static bool isLooseAudioFile (const juce::String& input)
    {
        if (! juce::File::isAbsolutePath (input))
            return false;
        const juce::File file (input);
        if (! hasAudioExtension (file.getFileName()))
            return false;

        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    void addLooseFile (const juce::String& input)
    {
        if (! isLooseAudioFile (input))
            return;
        const juce::File file (input);
        add (file.getFullPathName().toStdString(), file.getParentDirectory().getFullPathName().toStdString());
    }

    // Depth first over one input folder. Each folder is identified by device and inode,
    // so a link loop, a link to an ancestor or a second route to a folder is entered once
    // (under the route met first).
    void walk (const std::string& root)
    {
        std::unordered_set<DirectoryId, DirectoryIdHash> visited;
        std::vector<std::string> stack;

        struct stat info {};
        if (::stat (root.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return;
        visited.insert ({ info.st_dev, info.st_ino });
        stack.push_back (root);

        while (! stack.empty())
        {
            if (isCancelled())
                return;

            const auto folder = std::move (stack.back());
            stack.pop_back();
            listFolder (folder, visited, stack);
        }
    }

    void listFolder (const std::string& folder,
                     std::unordered_set<DirectoryId, DirectoryIdHash>& visited,
                     std::vector<std::string>& stack)
    {
        // An unreadable or vanished folder is skipped; the walk goes on.
        const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        if (testHookInFolderListing)
            testHookInFolderListing();
        DIR* listing = ::fdopendir (fd);
        if (listing == nullptr)
        {
            ::close (fd);
            return;
        }

        while (const auto* entry = ::readdir (listing))
        {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;

            waitWhilePaused();
            if (isCancelled())
                break;

            const auto type = entry->d_type;
            if (type == DT_REG)
            {
                if (hasAudioExtension (name))
                    addListed (folder, name);
                continue;
            }

            // Devices, pipes and sockets are never enrolled nor opened.
            if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN)
                continue;

            struct stat info {};
            if (::fstatat (fd, name, &info, 0) != 0)
                continue;   // a broken link, or gone since listing

            if (S_ISDIR (info.st_mode))
            {
                if (isValidUtf8 (name) && visited.insert ({ info.st_dev, info.st_ino }).second)
                    stack.push_back (joinPath (folder, name));
            }
            else if (S_ISREG (info.st_mode) && hasAudioExtension (name))
            {
                addListed (folder, name);
            }
        }

        ::closedir (listing);
    }

    void addListed (const std::string& folder, const char* name)
    {
        // A name that is not UTF-8 cannot be stored as the path it is.
        if (! isValidUtf8 (name))
            return;
        add (joinPath (folder, name), folder);
    }

    void add (std::string path, const std::string& parent)
    {
        batch.push_back (std::move (path));
        if (parent != lastParent)
        {
            lastParent = parent;
            if (batchParentSet.insert (parent).second)
                batchParents.push_back (juce::String::fromUTF8 (parent.data(), (int) parent.size()));
        }

        ++found;
        publishCounters();
        if ((int) batch.size() >= (found > bulkAfterFiles ? bulkBatchSize : batchSize))
            flush();
    }

    void flush()
    {
        if (batch.empty())
            return;

        // In path order, every index on the path and the folder grows at its end instead
        // of at random places. Byte order is code point order in UTF-8.
        std::sort (batch.begin(), batch.end());

        // Once the walk adds more rows than the library held, the indexes are built once at
        // its end, after its rows are listed, rather than kept up to date row by row.
        // A large library keeps them: rebuilding it would cost more than the walk.
        // A walk that outlives its library (removed while the walk sat in a slow read) adds
        // nothing to the next one.
        const bool written = database.writeIfLibrary (libraryGeneration, [this]
        {
            if (! indexesDropped && (int) batch.size() >= batchSize && inserted + (int) batch.size() > rowsBefore)
                indexesDropped = database.dropSampleIndexesForImport();
            inserted += database.insertWalkedPaths (batch);
        });

        if (written && ! batchParents.empty() && onNewFolders && ! controller.quitting.load())
            onNewFolders (batchParents);

        publishCounters();
        batch.clear();
        batchParents.clear();
        batchParentSet.clear();
        lastParent.clear();
    }

    void publishCounters()
    {
        controller.filesFound.store (found, std::memory_order_relaxed);
        controller.filesTotal.store (found, std::memory_order_relaxed);
        controller.filesInserted.store (inserted, std::memory_order_relaxed);
    }

    LibraryFolderController& controller;
    DatabaseManager& database;
    const std::shared_ptr<WalkAnalysisLink> link;
    const std::function<void (const std::vector<juce::String>&)> onNewFolders;

    std::vector<std::string> batch;
    std::vector<juce::String> batchParents;
    std::unordered_set<std::string> batchParentSet;
    std::string lastParent;
    int found = 0;
    int inserted = 0;
    int rowsBefore = 0;
    bool indexesDropped = false;
    const unsigned int run;
    const int libraryGeneration;
};

//==============================================================================
void LibraryFolderController::runEnrollment (const juce::StringArray& paths)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (onStopAudio)
        onStopAudio();

    const auto link = getAnalysisCoordinator ? getAnalysisCoordinator() : AnalysisCoordinatorLink {};

    // The run before has posted its completion (enrolling was free) but may still be
    // building its indexes: it stops at its next check, and the new thread waits for it,
    // so the window never does.
    auto previous = std::make_shared<std::thread> (std::move (scanThread));
    const auto run = ++latestRun;
    // Taken now, not when the thread gets past the run before it: a "Remove ALL" meanwhile
    // must find this run on the library it was asked in.
    const int library = db->getLibraryGeneration();

    filesFound = 0;
    filesTotal = 0;
    filesInserted = 0;
    leaveIndexesToNextOpen = false;

    // Also resumes a paused analysis and withdraws a pending cancel.
    if (link.isSet())
    {
        link.cancel->store (false);
        link.pause->store (false);
    }

    if (onBusyChanged)
        onBusyChanged (true);

    juce::WeakReference<LibraryFolderController> weak (this);
    auto ended = std::make_shared<juce::WaitableEvent> (true);
    auto nextLink = std::make_shared<WalkAnalysisLink> (link);
    // A walk still running (stuck in a read) is cut off together with the one queued behind it.
    if (walkLink != nullptr && scanEnded != nullptr && ! scanEnded->wait (0))
        nextLink->keepWithIt (walkLink);
    scanEnded = ended;
    walkLink = std::move (nextLink);
    ++threadsRunning;
    scanThread = std::thread ([this, weak, paths, link = walkLink, newFolders = onNewFolders, previous, ended, run, library, kept = keptFolders, database = db]
                              {
                                  WorkerPriority::nameCurrentThread ("import walk");
                                  if (previous->joinable())
                                      previous->join();
                                  Enrolment enrolment (*this, link, newFolders, run, library);
                                  const auto cancelled = enrolment.walkAndInsert (paths);
                                  // Its folders are registered: the window shows them without a read of its own.
                                  if (kept != nullptr)
                                      kept->refresh (database->folders);
                                  // The rows are listed and searchable: the user hears the
                                  // import is done before the dropped indexes are built. A walk
                                  // let go of by a removal that a later import waited for
                                  // reports nothing: that import's run is the one shown.
                                  if (latestRun.load() == run)
                                      finishEnrollment (weak, cancelled);
                                  enrolment.buildIndexes();
                                  --threadsRunning;
                                  ended->signal();
                              });
}
