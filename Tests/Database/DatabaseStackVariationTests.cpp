// Stacks with their slots, and variation sets with their members.
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// Builds a slot whose fields mostly follow from its index, so that slots read back in the wrong
// order or mixed up do not compare equal. slot (2, ...) is locked, with locked sample 42, current
// sample 92 and 9 steps; slot (1, ...) is the muted one and is not locked.
StackSlotRecord slot (int index, float volume, std::uint16_t pattern)
{
    StackSlotRecord s;
    s.slotIndex = index;
    s.filterJson = "{\"categories\":[1,2],\"tags\":[\"dark\"]}";
    s.locked = index % 2 == 0;
    s.lockedSampleId = 40 + index;
    s.volume = volume;
    s.muted = index == 1;
    s.playMode = 1;
    s.currentSampleId = 90 + index;
    s.seqPattern = pattern;
    s.seqStepCount = 7 + index;
    return s;
}

// Compares field by field with EXPECT, so one run reports each field that differs. A field added
// to the record needs a line here and a value in slot(), or a loss of it on the way through the
// database goes unseen.
void expectSameSlot (const StackSlotRecord& a, const StackSlotRecord& b)
{
    EXPECT_EQ (a.slotIndex, b.slotIndex);
    EXPECT_EQ (a.filterJson, b.filterJson);
    EXPECT_EQ (a.locked, b.locked);
    EXPECT_EQ (a.lockedSampleId, b.lockedSampleId);
    // The comparison is exact, so volumes given to slot() must be binary fractions such as 0.25,
    // 0.5 or 1.0.
    EXPECT_EQ (a.volume, b.volume);   // 0.25 and 1.0 survive float -> REAL -> float exactly
    EXPECT_EQ (a.muted, b.muted);
    EXPECT_EQ (a.playMode, b.playMode);
    EXPECT_EQ (a.currentSampleId, b.currentSampleId);
    EXPECT_EQ (a.seqPattern, b.seqPattern);
    EXPECT_EQ (a.seqStepCount, b.seqStepCount);
}
} // namespace

TEST (DatabaseStacks, CreateRenameTempoLoopingListAndReorder)
{
    DatabaseManager manager (freshDatabaseFile());
    const int a = manager.stacks.create ("Drums", 100);
    const int b = manager.stacks.create ("Keys", 90);
    const int c = manager.stacks.create ("FX", 120);
    ASSERT_GT (a, 0);
    EXPECT_GT (b, a);
    EXPECT_GT (c, b);

    manager.stacks.rename (b, "Piano");
    manager.stacks.setTempo (a, 174);
    manager.stacks.setLooping (a, false);
    EXPECT_EQ (manager.stacks.getTempo (a), 174);
    EXPECT_EQ (manager.stacks.getTempo (b), 90);
    EXPECT_FALSE (manager.stacks.getLooping (a));
    // Nothing has set looping on b, so this is the value a new stack starts with; it also shows
    // that the change to a stayed with a.
    EXPECT_TRUE (manager.stacks.getLooping (b));

    // b is left out of the new order and must still be listed, here ahead of the two that are
    // named. The empty order after it must change nothing.
    manager.stacks.reorder ({ c, a });
    manager.stacks.reorder ({});
    const std::vector<std::pair<int, juce::String>> expected { { b, "Piano" }, { c, "FX" }, { a, "Drums" } };
    EXPECT_EQ (manager.stacks.list(), expected);

    manager.stacks.remove (a);
    // A stack that is gone reads as tempo 120 and looping on. a held 174 and off before its
    // removal, so neither answer can be a leftover of its row.
    EXPECT_EQ (manager.stacks.getTempo (a), 120);
    EXPECT_TRUE (manager.stacks.getLooping (a));
    EXPECT_EQ (manager.stacks.list().size(), 2u);
}

// A stack made under an id chosen before it is written: the highest id the library has
// given stays taken after that stack is deleted (the AUTOINCREMENT sequence), so a new id
// above it names no stack that ever was; an id a stack holds is refused.
TEST (DatabaseStacks, HighestIdOutlivesADeleteAndATakenIdIsRefused)
{
    DatabaseManager manager (freshDatabaseFile());
    // With no stack ever made the highest id is 0, not an error.
    EXPECT_EQ (manager.stacks.highestId(), 0);
    const int a = manager.stacks.create ("Drums", 100);
    const int b = manager.stacks.create ("Keys", 90);
    EXPECT_EQ (manager.stacks.highestId(), b);
    manager.stacks.remove (b);
    EXPECT_EQ (manager.stacks.highestId(), b);

    // The id skips ahead to leave a gap. With b at 2, this stack takes 7 and the plain create at
    // the end takes 8: new ids go on from the highest one given and do not fill the gap.
    EXPECT_TRUE (manager.stacks.createWithId (b + 5, "Later", 120));
    EXPECT_EQ (manager.stacks.highestId(), b + 5);
    EXPECT_FALSE (manager.stacks.createWithId (a, "Clash", 120));
    // The refused create must also leave the holder of the id as it was: a is still "Drums", not
    // "Clash".
    const std::vector<std::pair<int, juce::String>> expected { { a, "Drums" }, { b + 5, "Later" } };
    EXPECT_EQ (manager.stacks.list(), expected);
    EXPECT_EQ (manager.stacks.create ("Next", 120), b + 6);
}

TEST (DatabaseStacks, SaveSlotsReplacesAllInOneTransaction)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    // A connection of its own sees only what the manager has committed, so the counts read through
    // it are of rows really written.
    RawDatabase raw (file);
    const int stack = manager.stacks.create ("S", 120);
    const int other = manager.stacks.create ("Other", 120);
    // This stack's one slot is the control: each later save or removal on the first stack must
    // leave it alone.
    manager.stacks.saveSlots (other, { slot (0, 1.0f, 1) });

    // Stored in any order, read back by slot index.
    const std::vector<StackSlotRecord> first { slot (2, 0.25f, 0x8001), slot (0, 1.0f, 0xffff), slot (1, 0.5f, 0) };
    manager.stacks.saveSlots (stack, first);
    auto read = manager.stacks.slots (stack);
    ASSERT_EQ (read.size(), 3u);
    // The slots went in as 2, 0, 1, so index 0 is first[1], index 1 is first[2] and index 2 is
    // first[0]. The patterns 0x8001 and 0xffff have their top bit set, which shows a sign going
    // wrong in a 16-bit value.
    expectSameSlot (read[0], first[1]);
    expectSameSlot (read[1], first[2]);
    expectSameSlot (read[2], first[0]);

    // Fewer slots replace all of them.
    manager.stacks.saveSlots (stack, { slot (0, 0.25f, 3) });
    read = manager.stacks.slots (stack);
    ASSERT_EQ (read.size(), 1u);
    expectSameSlot (read[0], slot (0, 0.25f, 3));

    // A duplicate index fails on the key: the stack keeps its previous slots.
    manager.stacks.saveSlots (stack, { slot (0, 1.0f, 1), slot (4, 1.0f, 1), slot (4, 1.0f, 2) });
    read = manager.stacks.slots (stack);
    ASSERT_EQ (read.size(), 1u);
    // The refused list began with a valid slot 0 of volume 1.0 and pattern 1. Finding 0.25 and 3
    // shows that the clearing of the old slots and the inserts before the duplicate were undone
    // together.
    expectSameSlot (read[0], slot (0, 0.25f, 3));

    // An empty list leaves the stack without slots; other stacks are untouched.
    manager.stacks.saveSlots (stack, {});
    EXPECT_TRUE (manager.stacks.slots (stack).empty());
    EXPECT_EQ (manager.stacks.slots (other).size(), 1u);

    // Filled again first, since the stack was just emptied and its removal would otherwise have no
    // slot rows to take.
    manager.stacks.saveSlots (stack, first);
    manager.stacks.remove (stack);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM STACK_SLOTS WHERE STACK_ID = " + std::to_string (stack) + ";"), "0");
    EXPECT_EQ (manager.stacks.slots (other).size(), 1u);

    // A write that reaches a deleted stack leaves no rows behind.
    manager.stacks.saveSlots (stack, first);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM STACK_SLOTS WHERE STACK_ID = " + std::to_string (stack) + ";"), "0");
}

TEST (DatabaseStacks, OldRowsReadWithDefaults)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    RawDatabase raw (file);
    const int stack = manager.stacks.create ("S", 120);
    // Written by plain SQL because slot() fills in every field and takes a pattern of 16 bits
    // only. Here the columns hold real NULLs, and 98305 is 65536 + 32769, one bit too wide.
    ASSERT_TRUE (raw.exec ("INSERT INTO STACK_SLOTS (STACK_ID, SLOT_INDEX, FILTER_JSON, LOCKED, LOCKED_SAMPLE_ID, VOLUME, MUTED, "
                           "PLAY_MODE, CURRENT_SAMPLE_ID, SEQ_PATTERN, SEQ_STEP_COUNT) VALUES (" + std::to_string (stack)
                           + ", 3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 98305, NULL);"));

    const auto read = manager.stacks.slots (stack);
    ASSERT_EQ (read.size(), 1u);
    EXPECT_EQ (read[0].slotIndex, 3);
    EXPECT_TRUE (read[0].filterJson.isEmpty());
    EXPECT_FALSE (read[0].locked);
    EXPECT_EQ (read[0].lockedSampleId, 0);
    EXPECT_EQ (read[0].volume, 0.0f);
    EXPECT_EQ (read[0].seqPattern, 0x8001);   // the low 16 bits of 0x18001
    // The step count is the exception among the NULLs: it reads as 16, where the numbers checked
    // above read as 0.
    EXPECT_EQ (read[0].seqStepCount, 16);
}

TEST (DatabaseVariations, SetsRoundTripAndMembersRepeat)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    RawDatabase raw (file);

    VariationRepository::VariationSetRecord record;
    record.id = 999;   // not written
    record.sourceSampleId = 12;
    record.sourceName = "kick";
    record.sourcePath = "/S/kick.wav";
    record.amount = 7;
    record.count = 3;
    // Both kinds of quote, which would break or alter a statement that had the text pasted into
    // it.
    record.prompt = "it's \"punchy\"";
    record.promptIsAuto = false;
    // 2^53 + 1, the first whole number a double cannot hold: a seed that passed through one would
    // come back as 9007199254740992.
    record.seed = 9007199254740993LL;
    record.modelPreset = "fast";
    record.helperVersion = "1.2";
    // Both region ends are exact in binary, so they can be compared with plain equality after the
    // round trip.
    record.sourceRegionStart = 0.125;
    record.sourceRegionEnd = 1.75;
    record.renderedHash = "abc";
    record.resolvedParamsJson = "{\"a\":1}";
    record.outputFormat = "flac";
    record.normalizationState = "peak";
    // Far above the 32-bit limit of 2147483647, so a narrowed read or write shows.
    record.createdAt = 1700000000999;

    const int id = manager.variations.createSet (record);
    ASSERT_GT (id, 0);
    EXPECT_NE (id, 999);
    const auto read = manager.variations.getSet (id);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->id, id);
    EXPECT_EQ (read->sourceSampleId, 12);
    EXPECT_EQ (read->sourceName, "kick");
    EXPECT_EQ (read->sourcePath, "/S/kick.wav");
    EXPECT_EQ (read->amount, 7);
    EXPECT_EQ (read->count, 3);
    EXPECT_EQ (read->prompt, "it's \"punchy\"");
    EXPECT_FALSE (read->promptIsAuto);
    EXPECT_EQ (read->seed, 9007199254740993LL);
    EXPECT_EQ (read->modelPreset, "fast");
    EXPECT_EQ (read->helperVersion, "1.2");
    EXPECT_EQ (read->sourceRegionStart, 0.125);
    EXPECT_EQ (read->sourceRegionEnd, 1.75);
    EXPECT_EQ (read->renderedHash, "abc");
    EXPECT_EQ (read->resolvedParamsJson, "{\"a\":1}");
    EXPECT_EQ (read->outputFormat, "flac");
    EXPECT_EQ (read->normalizationState, "peak");
    EXPECT_EQ (read->createdAt, 1700000000999);

    // No source: stored as NULL, read as -1; a NULL format reads as empty, not "wav".
    const int noSource = manager.variations.createSet ({});
    // Asked of the table itself, because getSet gives -1 whether the column holds NULL or -1.
    EXPECT_EQ (raw.value ("SELECT SOURCE_SAMPLE_ID FROM VARIATION_SETS WHERE ID = " + std::to_string (noSource) + ";"), "NULL");
    EXPECT_EQ (manager.variations.getSet (noSource)->sourceSampleId, -1);
    EXPECT_EQ (manager.variations.getSet (noSource)->outputFormat, "wav");
    // With no WHERE this changes the first set too, which is why that set's format and prompt are
    // checked before it.
    ASSERT_TRUE (raw.exec ("UPDATE VARIATION_SETS SET OUTPUT_FORMAT = NULL, PROMPT = NULL;"));
    EXPECT_TRUE (manager.variations.getSet (noSource)->outputFormat.isEmpty());
    EXPECT_TRUE (manager.variations.getSet (noSource)->prompt.isEmpty());
    EXPECT_FALSE (manager.variations.getSet (424242).has_value());

    // The same member twice makes two rows: nothing about a set, sample, index and letter has to
    // be unique, and the second call is not merged into the first.
    manager.variations.attachMember (id, 5, 0, "A");
    manager.variations.attachMember (id, 5, 0, "A");
    EXPECT_EQ (raw.column ("SELECT SET_ID || ':' || SAMPLE_ID || ':' || GENERATION_INDEX || ':' || LETTER FROM VARIATION_MEMBERS;"),
               (std::vector<std::string> (2, std::to_string (id) + ":5:0:A")));

    // Inside a caller's transaction, both commit or roll back with it.
    EXPECT_FALSE (manager.withWriterTransaction ([&]
    {
        // The new set's id is used inside the transaction, before anything is committed. Returning
        // false then rolls both writes back, and withWriterTransaction returns false as well.
        const int inner = manager.variations.createSet (record);
        manager.variations.attachMember (inner, 6, 1, "B");
        return false;
    }));
    // The two sets are the full record and the one without a source; the two members are the
    // repeated pair. A third of either would mean that an inner write had committed on its own.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM VARIATION_SETS;"), "2");
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM VARIATION_MEMBERS;"), "2");
}
