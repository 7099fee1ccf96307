#pragma once

#include "Controllers/StackSlotWriter.h"
#include "Database/BrowserFilter.h"
#include "Database/SampleRecord.h"
#include "Controllers/SlotFilter.h"
#include "Database/StackRepository.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AudioEngine;
class DatabaseManager;
class StackMixerSource;
class StackRackPanel;

// Holds the stack the user is looking at and makes it sound: loads it and its slots,
// resolves each slot to one sample (its locked sample, its last pick, or a random sample
// matching its filter), pushes the samples into the engine's stack mixer, stores every
// change at once, fills the rack panel and plays and stops the stack. While it plays, a
// 33 ms tick reports the focused slot's play position.
//
// The main component owns one for the whole run, with the rack it binds (the rack must
// outlive it), and fills the host hooks once. Message thread only; the mixer's rate hook
// only posts here, guarded by `alive`.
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
    // Makes a new stack (writeNewStack) on the window's queue of edits, which calls
    // stackMade with its id once it is stored. Empty: the stack is written here, at once.
    std::function<void()> queueNewStack;
    // Writes a change of a stack's header (name, tempo, loop) on the window's queue of edits
    // and calls `then` on the message thread once it is stored. Empty: written here, at once.
    std::function<void (std::function<void (DatabaseManager&)> write, std::function<void()> then)> queueStackWrite;

    //==== stacks
    void showStack (int stackId);
    int createStack();
    // The new stack's row, named after the count, with its four empty slots: written on the
    // caller's thread, so the window can make it on its queue of edits. Its id, or -1.
    static int writeNewStack (DatabaseManager& db);
    // The stack queueNewStack asked for is stored (-1: it could not be). Shown when the rack
    // still shows none, with the slot "+" asked for.
    void stackMade (int stackId);
    // A new stack asked of queueNewStack and not stored yet.
    bool isMakingStack() const noexcept { return pendingNewStack != NewStack::none; }
    void deleteStack (int stackId);
    // Once a stack is deleted (or is being): the rack lets it go if it was the one on show.
    void stackDeleted (int stackId);
    // Leaves the stacks view: stops, removes the mixer; records and rack stay.
    void clearAndStop();
    // After the library was wiped: stops, takes the mixer out and shows no stack, so no
    // slot is written for a stack id of the old library.
    void forgetStack();
    // At quit: the slot writer writes what is pending and ends, or is let go after limitMs
    // (false), when the database must then stay for it.
    bool stopSlotWritesForQuit (int limitMs) { return slotWriter.stop (limitMs); }
    // The sidebar renamed a stack: the rack's header follows when it is the one on show.
    void stackRenamed (int stackId, const juce::String& name);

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
    // The random pick's query: the filter's categories and tags, shuffled with a fresh
    // seed, those folders left out.
    static BrowserFilter randomPickQuery (const SlotFilter& filter, const juce::StringArray& inactiveFolders, bool useFts);
    // Slot resolutions (random picks and sample reads) made so far.
    int getResolutionCount() const noexcept { return resolutions; }

    //==== state for the window and tests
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
    // A header change of the stack on show, through queueStackWrite when there is one.
    void writeStackHeader (std::function<void (DatabaseManager&)> write, std::function<void()> then = {});
    // "+" on a shown stack: one more slot, picked and stored.
    void addSlot();
    // What the stack on its way to queueNewStack is for.
    enum class NewStack
    {
        none,
        show,
        showAndAddSlot
    };
    NewStack pendingNewStack = NewStack::none;
    // Asks queueNewStack for a stack (once while one is on its way); false without the hook.
    bool askForNewStack (NewStack purpose);
    void timerCallback() override;
    void bindPanelCallbacks();

    StackMixerSource* mixer() const noexcept;
    void ensureMixer();
    void pushSlotToMixer (int slot, const Resolved& resolved, const StackSlotRecord& record);
    void pushAllSlotsToMixer();
    void repushResolvedSlots (bool onlySyncedLoops);
    void rebuildViewFromRecords();
    void applyMuteAndSolo();
    void saveSlots();
    // The same through the writer's thread, newest wins (for controls that change continuously).
    void saveSlotsSoon();
    void repick (int slot, bool backToAutomaticPattern = false);
    void stopPlayback (bool removeMixer);
    bool isSlot (int slot) const noexcept { return slot >= 0 && slot < (int) records.size(); }
    Resolved fromRecord (const SampleRecord& record) const;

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
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    // Declared last: goes first, writing what is pending while the database is still there.
    StackSlotWriter slotWriter { database };

    JUCE_DECLARE_NON_COPYABLE (StackController)
};
