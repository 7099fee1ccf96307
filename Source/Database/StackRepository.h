#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>
#include <vector>

class SqliteConnection;

// One slot of a stack as stored in STACK_SLOTS; the defaults are those of a new slot and
// of a row's missing values.
struct StackSlotRecord
{
    int slotIndex = 0;               // 0-based position in the stack
    juce::String filterJson;         // {"categories":[..],"tags":[..]}, empty for no filter
    bool locked = false;             // always plays lockedSampleId
    int lockedSampleId = -1;
    float volume = 1.0f;             // linear, 0..1
    bool muted = false;
    int playMode = 0;                // 0 free-running, 1 synced to the stack tempo
    int currentSampleId = -1;        // the last pick, so a reopened stack plays the same
    std::uint16_t seqPattern = 0;    // bit 0 = first step; 0 lets the mixer choose
    int seqStepCount = 16;
};

// Stacks and their slots (STACKS, STACK_SLOTS). Display order is SORT_ORDER, then ID.
// The repository imposes no slot limit.
// Owned by DatabaseManager; holds only a reference to its connection and keeps no
// statements. Any thread may call it (the stack controller and the sidebar do so on the
// message thread); reads use the connection's read rule, writes its writer lock.
// Failures are silent: -1 from create, empty lists, tempo 120, looping true.
class StackRepository
{
public:
    explicit StackRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    // The new stack's id, -1 on failure.
    int create (const juce::String& name, int tempo);
    // The same under the id given, which no stack may hold: false on failure.
    bool createWithId (int stackId, const juce::String& name, int tempo);
    // The stack and its slots, all or nothing.
    void remove (int stackId);
    void rename (int stackId, const juce::String& name);
    void setTempo (int stackId, int tempo);
    void setLooping (int stackId, bool looping);
    // Replaces every slot of the stack in one transaction; on failure the stack keeps its
    // previous slots. A stack not in the library gets none.
    void saveSlots (int stackId, const std::vector<StackSlotRecord>& slotRecords);
    // Positions 0, 1, 2, ... in list order, all or nothing.
    void reorder (const std::vector<int>& stackIds);

    // (id, name) in display order.
    std::vector<std::pair<int, juce::String>> list() const;
    // One stack of listPlaced: what orders it in the list besides its id.
    struct Placed
    {
        int id = -1;
        juce::String name;
        juce::int64 sortOrder = 0; // the lowest value for none (listed first)
    };
    // The same list, each stack with its place; a new stack takes sort order 0.
    std::vector<Placed> listPlaced() const;
    // The highest id a stack of this library has had (its AUTOINCREMENT sequence or a row),
    // 0 for none, -1 when it cannot be read.
    int highestId() const;
    int getTempo (int stackId) const;       // 120 when there is no such stack
    bool getLooping (int stackId) const;    // true when there is no such stack
    // The stack's slots by ascending slotIndex.
    std::vector<StackSlotRecord> slots (int stackId) const;

private:
    SqliteConnection& connection;

    StackRepository (const StackRepository&) = delete;
    StackRepository& operator= (const StackRepository&) = delete;
};
