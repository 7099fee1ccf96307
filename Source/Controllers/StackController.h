#pragma once

#include "Controllers/StackSlotWriter.h"
#include "Database/BrowserFilter.h"
#include "Database/SampleRecord.h"
#include "Controllers/SlotFilter.h"
#include "Database/StackRepository.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class AudioEngine;
class DatabaseManager;
class StackMixerSource;
class StackRackPanel;

// Holds the stack the user is looking at and makes it sound: loads it and its slots,
// resolves each slot to one sample (its locked sample, its last pick, or a random sample
// matching its filter), pushes the samples into the engine's stack mixer, stores every
// change (off the message thread, newest wins), fills the rack panel and plays and stops
// the stack. While it plays, a 33 ms tick reports the focused slot's play position.
//
// The main component owns one for the whole run, with the rack it binds (the rack must
// outlive it), and fills the host hooks once. Message thread only; the mixer's rate hook
// only posts here, guarded by `alive`; a stack shown through loadInBackground is read on
// a worker by loadStack, which touches nothing of the controller.
class StackController : private juce::Timer
{
public:
    struct Resolved
    {
        juce::File file;
        int id = -1;
        double bpm = 0.0;
        bool exists = false; // the file exists and is not a directory
        bool isLoop = true;
        int category = -1;
        juce::String tags; // tags and automatic tags, space-joined
    };

    using SlotFilter = ::SlotFilter;

    // What showing a stack reads: its row, its slots and the sample each slot resolves to.
    struct LoadedStack
    {
        int stackId = -1;
        juce::String name { "Stack" };
        int tempo = 120;
        bool looping = true;
        std::vector<StackSlotRecord> records;
        std::vector<Resolved> resolved; // one per record
    };

    StackController (DatabaseManager& database, AudioEngine& engine, StackRackPanel& panel);
    ~StackController() override;

    //==== host hooks (each called only when set)
    std::function<juce::StringArray()> getInactiveFolderPaths;
    std::function<bool()> isFullTextAvailable;
    std::function<void()> onStacksChanged;
    std::function<juce::Image (const juce::String& folderPath)> getCoverArt;
    std::function<void (int sampleId)> auditionSample;
    std::function<void (int sampleId)> loadSampleWithoutPlaying;
    std::function<void (double positionSec, double durationSec)> onFocusedSlotPosition;
    // Writes a new stack (writeNewStack with its id and name) on the window's queue of edits
    // and calls `then` on the message thread with whether it was stored. Empty: written here,
    // at once.
    std::function<void (int stackId, juce::String name, std::function<void (bool stored)> then)> queueNewStack;
    // Deletes a stack's rows on the window's queue of edits, after its writes queued before,
    // and calls `then` on the message thread once it is done. Empty: deleted here, at once.
    std::function<void (int stackId, std::function<void()> then)> queueStackDelete;
    // Writes a change of a stack's header (name, tempo, loop) on the window's queue of edits
    // and calls `then` on the message thread once it is stored. Empty: written here, at once.
    std::function<void (std::function<void (DatabaseManager&)> write, std::function<void()> then)> queueStackWrite;
    // Runs `load` on a worker and hands its result to `then` on the message thread (or
    // drops it). Empty: a stack is read here, at once.
    std::function<void (std::function<LoadedStack()> load, std::function<void (LoadedStack)> then)> loadInBackground;
    // Nothing of this library's stacks is kept yet: the owner reads them on a worker and hands
    // them to keepStacks. Empty: listStacks and a new stack read them here, at once.
    std::function<void()> onStacksNeeded;
    // The queue the slot writes go through, in order with the window's other edits of
    // stacks (queueNewStack, queueStackWrite, a delete). Unset: the slot writer's own thread.
    void setSlotWriteQueue (StackSlotWriter::Queue queue) { slotWriter.setQueue (std::move (queue)); }

    //==== stacks
    // Through loadInBackground the rack shows no slot until the stack is read; a later
    // showStack, a delete of the stack or leaving the stacks view drops that read.
    void showStack (int stackId);
    // The stack a read is on its way for (-1: none).
    int getLoadingStackId() const noexcept { return loadingStackId; }
    // Reads the stack (any thread): `unwritten` stands for its slot rows when given.
    static LoadedStack loadStack (DatabaseManager& db, int stackId, std::optional<std::vector<StackSlotRecord>> unwritten,
                                  const juce::StringArray& inactiveFolders, bool useFts);
    // A new stack named after the count, with four empty slots: listed (listStacks) and
    // ready to show at once under the id it is stored with, and written through
    // queueNewStack. Edits of it queued after that land after it. Not shown. Its id, or -1.
    int createStack();
    // createStack for a user's press: at once while the library's stacks are kept, else once
    // keepStacks takes them (`made` gets the id; never called when the library went meanwhile).
    void makeStack (std::function<void (int stackId)> made);
    // The new stack's row with that id and name, and its four empty slots, in one
    // transaction on the caller's thread. False when it could not be stored.
    static bool writeNewStack (DatabaseManager& db, int stackId, const juce::String& name);
    // A new stack made and not stored yet.
    bool isMakingStack() const noexcept { return ! unstoredStacks.empty(); }
    // The sidebar's new order of the stacks: listed so at once, written through queueStackWrite.
    void reorderStacks (const std::vector<int>& stackIds);
    // Lets the stack go at once (the rack, the list) and deletes it through queueStackDelete.
    void deleteStack (int stackId);
    // The stacks in the library's order, with those made and not stored yet where the
    // library will list them and those deleted and not gone yet left out: what the sidebar lists.
    std::vector<std::pair<int, juce::String>> listStacks() const;
    // The library's list that listStacks starts from is kept between reads, so the sidebar
    // never waits on the message thread for a reader. Each refresh asks for a new read on a
    // worker (askStacksRead) and hands its rows to keepStacks, which takes them only when no
    // later read was asked and the library is the same. Each stored write of a stack keeps the
    // kept list in step (keptStackRenamed for a rename stored elsewhere). With none kept,
    // listStacks lists only the unstored ones while onStacksNeeded is set, else reads it here.
    std::uint64_t askStacksRead() noexcept { return ++stacksReadsAsked; }
    // `highestId`: the highest id the library has given (StackRepository::highestId), read
    // with the list; -1 when not read.
    bool keepStacks (int library, std::uint64_t read, std::vector<StackRepository::Placed> placed, int highestId = -1);
    bool hasKeptStacks() const noexcept;
    void keptStackRenamed (int stackId, const juce::String& name);
    // Once a stack is deleted (or is being): the rack lets it go if it was the one on show.
    void stackDeleted (int stackId);
    // Leaves the stacks view: stops, removes the mixer; records and rack stay.
    void clearAndStop();
    // After the library was wiped: stops, takes the mixer out and shows no stack, so no
    // slot is written for a stack id of the old library.
    void forgetStack();
    // At quit: the slot writer's own thread writes what is pending and ends, or is let go
    // after limitMs (false), when the database must then stay for it. With the window's
    // queue, the window runs that queue.
    bool stopSlotWritesForQuit (int limitMs) { return slotWriter.stop (limitMs); }
    // The sidebar renamed a stack: the rack's header follows when it is the one on show.
    void stackRenamed (int stackId, const juce::String& name);

    // The library may have changed the samples the slots play (a tempo or tags set by hand, a
    // file renamed, moved or relinked, a sample removed, an analysis): those whose rows
    // changed since they were read are read again on a worker, and their slots play them as
    // they are now. Without a commit since the last look, it looks at nothing: the window
    // calls it on every tick while the rack shows.
    void samplesChanged();

    void play();
    void stop();
    void togglePlay();

    // Opens the category chips for a slot at the mouse; each click saves and re-picks.
    void showSlotFilterMenu (int slot);
    // What a chip click does to the slot's filter (code -1 clears it).
    void toggleSlotFilter (int slot, int code);

    //==== resolution
    Resolved resolveForSlot (const StackSlotRecord& record);
    Resolved resolveLocked (int sampleId);
    Resolved resolveRandom (const SlotFilter& filter);
    // The same on any thread, with the folders left out and the full-text flag given.
    static Resolved resolveSlot (DatabaseManager& db, const StackSlotRecord& record, const juce::StringArray& inactiveFolders,
                                 bool useFts);
    static Resolved readSample (DatabaseManager& db, int sampleId);
    static Resolved drawSample (DatabaseManager& db, const SlotFilter& filter, const juce::StringArray& inactiveFolders,
                                bool useFts);
    // The random pick's query: the filter's categories and tags, shuffled with a fresh
    // seed, those folders left out.
    static BrowserFilter randomPickQuery (const SlotFilter& filter, const juce::StringArray& inactiveFolders, bool useFts);
    // Slot resolutions (random picks and sample reads) made so far.
    int getResolutionCount() const noexcept { return resolutions; }

    //==== state for the window and tests
    // The slot writer (tests).
    const StackSlotWriter& getSlotWriter() const noexcept { return slotWriter; }
    // Tests: called on the reading thread just before loadStack reads a stack, and once it
    // has read the stack's header.
    static inline std::atomic<void (*) (int stackId)> testHookBeforeLoad { nullptr };
    static inline std::atomic<void (*) (int stackId)> testHookAfterHeader { nullptr };
    int getCurrentStackId() const noexcept { return currentStackId; }
    const juce::String& getStackName() const noexcept { return stackName; }
    int getTempo() const noexcept { return tempo; }
    bool isLooping() const noexcept { return looping; }
    bool isPlaying() const noexcept { return playing; }
    int getFocusedSlot() const noexcept { return focusedSlot; }
    double getFocusedDuration() const noexcept { return focusedDuration; }
    const std::vector<StackSlotRecord>& getRecords() const noexcept { return records; }
    const std::vector<int>& getPicks() const noexcept { return picks; }
    const std::vector<char>& getSoloFlags() const noexcept { return soloFlags; }

private:
    void showNoStack();
    // Shows a stack read by loadStack: pushes its slots, stores their picks, fills the rack.
    void showLoaded (LoadedStack loaded);
    // A read on its way is no longer wanted.
    void dropLoad();
    // The header the rack last gave a stack whose header writes still wait on the queue: a
    // stack shown again reads a library that does not hold them yet. A stack still being
    // read has only the fields edited meanwhile.
    struct UnwrittenHeader
    {
        std::optional<juce::String> name;
        std::optional<int> tempo;
        std::optional<bool> looping;
        int waiting = 0;
        int renamesWaiting = 0;
    };
    std::map<int, UnwrittenHeader> unwrittenHeaders;
    // The stack a header edit is for: the one on show, or the one being read (whose header
    // the read may already have taken). -1: none.
    int headerEditStackId() const noexcept { return currentStackId >= 0 ? currentStackId : loadingStackId; }
    // A header change of that stack, through queueStackWrite when there is one; `note`
    // records the edited field as waiting.
    void writeStackHeader (std::function<void (UnwrittenHeader&)> note, std::function<void (DatabaseManager&)> write,
                           std::function<void()> then = {});
    // "+" on a shown stack: one more slot, picked and stored.
    void addSlot();
    // New stacks not stored yet, by id, in the order made, and stacks whose delete waits.
    std::vector<std::pair<int, juce::String>> unstoredStacks;
    std::set<int> unstoredDeletes;
    // Orders of the list queued and not written yet, in the order they will land.
    struct UnstoredOrder
    {
        int serial = 0;
        std::vector<int> stackIds;
    };
    std::vector<UnstoredOrder> unstoredOrders;
    int lastOrderSerial = 0;
    struct KeptStacks
    {
        int library = -1;
        std::vector<StackRepository::Placed> placed;
        int highestId = -1;
    };
    mutable std::optional<KeptStacks> keptStacks;
    // Presses of "+ New Stack" made before this library's stacks were kept.
    struct WaitingMake
    {
        int library = -1;
        std::function<void (int)> made;
    };
    std::vector<WaitingMake> makesWaiting;
    // Applies a stored write to the kept list, when there is one for this library.
    void changeKeptStacks (const std::function<void (std::vector<StackRepository::Placed>&)>& change);
    std::uint64_t stacksReadsAsked = 0;
    bool isUnstored (int stackId) const;
    // The id a new stack is stored with: above any the library has given (its rows and its
    // AUTOINCREMENT sequence, as kept with the list) and any made before in this library.
    int reserveStackId();
    int lastReservedId = 0, reservedInLibrary = -1;
    // The new stack's write has landed (or failed, when it goes from the rack and the list).
    void newStackStored (int stackId, bool stored);
    void timerCallback() override;
    void bindPanelCallbacks();

    StackMixerSource* mixer() const noexcept;
    void ensureMixer();
    void pushSlotToMixer (int slot, const Resolved& resolved, const StackSlotRecord& record);
    void pushAllSlotsToMixer();
    // Picks and pushes one resolved sample per record, then stores the picks.
    void pushResolvedSlots (const std::vector<Resolved>& resolved);
    void repushResolvedSlots (bool onlySyncedLoops);
    void rebuildViewFromRecords();
    void applyMuteAndSolo();
    // Posts the shown stack's slots to the slot writer.
    void saveSlots();
    void repick (int slot, bool backToAutomaticPattern = false);
    void stopPlayback (bool removeMixer);
    bool isSlot (int slot) const noexcept { return slot >= 0 && slot < (int) records.size(); }
    static Resolved fromRecord (const SampleRecord& record);

    DatabaseManager& database;
    AudioEngine& engine;
    StackRackPanel& panel;

    int currentStackId = -1;
    int tempo = 120;
    bool looping = true;
    juce::String stackName;
    std::vector<StackSlotRecord> records;
    std::vector<int> picks;
    std::vector<char> soloFlags;
    int focusedSlot = -1;
    double focusedDuration = 0.0;
    bool playing = false;
    bool slotsPushed = false;
    int resolutions = 0;
    // Raised by every showStack and dropLoad: a read handed back under an older one is dropped.
    int loadGeneration = 0;
    int loadingStackId = -1;
    // Header edits of the stack being read (the rack's, a sidebar rename), made after the read
    // may have taken its header: the read's hand-back can come after they are stored.
    UnwrittenHeader editedWhileRead;
    // The stack made for the rack's "+": a slot is added once it is shown.
    int addSlotWhenShown = -1;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    // Declared last: goes first, writing what is pending while the database is still there.
    StackSlotWriter slotWriter { database };

    JUCE_DECLARE_NON_COPYABLE (StackController)
};
