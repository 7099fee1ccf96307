// The rack's callbacks: what each control does to the stack's model, mixer and rows.
#include "Controllers/StackController.h"

#include "Controllers/StackSlotDraws.h"
#include "Controllers/StackSlotSamples.h"

#include "Audio/AudioEngine.h"
#include "Database/DatabaseManager.h"
#include "UI/SlotFilterPopup.h"
#include "UI/StackRackPanel.h"

// Connects the rack's controls to the controller. A typical slot edit checks the index, changes
// the slot's record, passes the value to the mixer if there is one, then calls saveSlots and,
// where the rows must follow, rebuildViewFromRecords. Loop, tempo and name belong to the stack as
// a whole and go through writeStackHeader instead. records, picks, soloFlags and the waiting draws
// are matched by slot index, so adding or removing a slot has to keep them in step. The handlers
// hold a plain `this`, so the panel must not call them once the controller is gone.
void StackController::bindPanelCallbacks()
{
    panel.onAddSlot = [this]
    {
        if (loadingStackId >= 0)
            return; // a stack on its way in takes its slots from the library
        if (currentStackId < 0)
        {
            // A new stack, shown at once; the slot is added once it is read.
            makeStack ([this] (int id)
            {
                // Set before showStack, so the id is already in place even if the stack is shown
                // within that call.
                addSlotWhenShown = id;
                showStack (id);
            });
            return;
        }
        addSlot();
    };

    panel.onShuffleAll = [this]
    {
        // Locked slots keep their sample. Saving and rebuilding wait until after the loop, so a
        // shuffle of many slots does each of them once here.
        for (int i = 0; i < (int) records.size(); ++i)
            if (! records[(size_t) i].locked)
                repick (i);
        saveSlots();
        rebuildViewFromRecords();
    };

    panel.onPlayToggled = [this] (bool shouldPlay)
    {
        if (shouldPlay)
            play();
        else
            stop();
    };

    panel.onLoopToggled = [this] (bool value)
    {
        looping = value;
        if (auto* m = mixer())
            m->setLooping (value);
        // Playback has already changed by now; storing needs a stack to write to. The id is
        // captured here, so a queued write still reaches this stack if another one is shown
        // meanwhile.
        if (const int id = headerEditStackId(); id >= 0)
            writeStackHeader ([value] (UnwrittenHeader& h) { h.looping = value; },
                              [id, value] (DatabaseManager& db) { db.stacks.setLooping (id, value); });
    };

    panel.onTempoChanged = [this] (int bpm)
    {
        // The clamped value is what the mixer, the header and the database get: 500 is played and
        // stored as 300, 5 as 20.
        tempo = juce::jlimit (20, 300, bpm);
        if (auto* m = mixer())
        {
            m->setStackTempo (tempo);
            // The slots are pushed again after the mixer has its new tempo, so they are set up
            // against that one and not the old.
            repushResolvedSlots (true);
        }
        if (const int id = headerEditStackId(); id >= 0)
            writeStackHeader ([bpm = tempo] (UnwrittenHeader& h) { h.tempo = bpm; },
                              [id, bpm = tempo] (DatabaseManager& db) { db.stacks.setTempo (id, bpm); });
        rebuildViewFromRecords();
    };

    panel.onNameChanged = [this] (const juce::String& name)
    {
        const int id = headerEditStackId();
        if (id < 0)
            return;
        // The controller has the new name at once, ahead of the write.
        stackName = name;
        // The sidebar lists the new name once it is stored.
        writeStackHeader ([name] (UnwrittenHeader& h) { h.name = name; },
                          [id, name] (DatabaseManager& db) { db.stacks.rename (id, name); },
                          [this, guard = alive, id, name]
                          {
                              if (! guard->load())
                                  return;
                              keptStackRenamed (id, name);
                              if (onStacksChanged)
                                  onStacksChanged();
                          });
    };

    panel.onRerollSlot = [this] (int slot)
    {
        if (! isSlot (slot) || records[(size_t) slot].locked)
            return;
        repick (slot, true);
        saveSlots();
        rebuildViewFromRecords();
    };

    panel.onEditSlotFilter = [this] (int slot)
    {
        if (slot >= 0)
            showSlotFilterMenu (slot);
    };

    panel.onSlotVolumeChanged = [this] (int slot, float volume)
    {
        if (! isSlot (slot))
            return;
        const float value = juce::jlimit (0.0f, 1.0f, volume);
        records[(size_t) slot].volume = value;
        // The mixer has a fixed number of slots, so the index is checked against that as well; the
        // record keeps the volume either way.
        if (auto* m = mixer(); m != nullptr && slot < StackMixerSource::maxSlots)
            m->slots[(size_t) slot].gain.store (value);
        // A drag sends many values a second: only the newest waiting is written.
        saveSlots();
    };

    panel.onSlotMuteChanged = [this] (int slot, bool muted)
    {
        if (! isSlot (slot))
            return;
        records[(size_t) slot].muted = muted;
        applyMuteAndSolo();
        saveSlots();
        rebuildViewFromRecords();
    };

    panel.onSlotSoloChanged = [this] (int slot, bool solo)
    {
        if (! isSlot (slot))
            return;
        // The flags can be fewer than the records. Growing them keeps the existing solos and
        // starts the added ones at 0.
        if (slot >= (int) soloFlags.size())
            soloFlags.resize (records.size(), 0);
        soloFlags[(size_t) slot] = solo ? 1 : 0;
        // One slot's solo bears on whether the others are heard, so the whole stack is worked out
        // again. Solo is not saved here, unlike mute.
        applyMuteAndSolo();
        rebuildViewFromRecords();
    };

    panel.onSlotLockChanged = [this] (int slot, bool locked)
    {
        if (! isSlot (slot))
            return;
        auto& record = records[(size_t) slot];
        record.locked = locked;
        // Unlocking stores -1, and so does locking a slot that has no pick yet.
        record.lockedSampleId = locked && slot < (int) picks.size() ? picks[(size_t) slot] : -1;
        // The lock keeps the sample the user hears, not one still being drawn.
        if (locked)
            StackSlotDraws::of (*this).forget (slot, false);
        saveSlots();
        rebuildViewFromRecords();
    };

    panel.onSlotPlayModeChanged = [this] (int slot, int mode)
    {
        if (! isSlot (slot))
            return;
        auto& record = records[(size_t) slot];
        record.playMode = mode;
        // A step pattern does not carry over into the new mode; the step count stays as it was.
        record.seqPattern = 0;
        if (slot < (int) picks.size() && picks[(size_t) slot] >= 0)
            pushSlotToMixer (slot, resolveLocked (picks[(size_t) slot]), record);
        saveSlots();
        rebuildViewFromRecords();
    };

    panel.onSlotPatternChanged = [this] (int slot, juce::uint16 mask)
    {
        if (! isSlot (slot))
            return;
        // The pattern goes straight into the mixer's slot, so the sample need not be resolved or
        // pushed again.
        records[(size_t) slot].seqPattern = mask;
        if (auto* m = mixer(); m != nullptr && slot < StackMixerSource::maxSlots)
            m->slots[(size_t) slot].stepMask.store (mask);
        saveSlots();
    };

    panel.onSlotStepCountChanged = [this] (int slot, int steps)
    {
        if (! isSlot (slot))
            return;
        const int value = juce::jlimit (1, 16, steps);
        records[(size_t) slot].seqStepCount = value;
        if (auto* m = mixer(); m != nullptr && slot < StackMixerSource::maxSlots)
            m->slots[(size_t) slot].stepCount.store (value);
        saveSlots();
    };

    panel.onRemoveSlot = [this] (int slot)
    {
        if (! isSlot (slot))
            return;
        // The record, pick, solo flag and waiting draw of the slot go together. Were one left
        // behind, the slots after it would be paired with a neighbour's data.
        records.erase (records.begin() + slot);
        if (slot < (int) picks.size())
            picks.erase (picks.begin() + slot);
        if (slot < (int) soloFlags.size())
            soloFlags.erase (soloFlags.begin() + slot);
        // Taking the place out shifts the later draws down, so a pick still on its way for slot 3
        // lands in slot 2 once slot 1 is removed.
        StackSlotDraws::of (*this).forget (slot, true);
        // The focus follows its slot: with 3 focused, removing 1 makes it 2, removing 3 clears it,
        // and removing 5 changes nothing.
        if (focusedSlot == slot)
            focusedSlot = -1;
        else if (focusedSlot > slot)
            --focusedSlot;

        auto* m = mixer();
        if (m != nullptr)
            m->setSlotCount ((int) records.size());
        // Every remaining slot moves to its new index with the sample it had.
        for (int i = 0; i < (int) records.size(); ++i)
        {
            const bool picked = i < (int) picks.size() && picks[(size_t) i] >= 0;
            // A slot without a pick is pushed with an empty Resolved, so it does not go on with
            // the sample of the slot that held this index before.
            pushSlotToMixer (i, picked ? resolveLocked (picks[(size_t) i]) : Resolved {}, records[(size_t) i]);
        }
        if (m != nullptr && ! records.empty())
            applyMuteAndSolo();
        saveSlots();
        rebuildViewFromRecords();
    };

    panel.onSlotSelected = [this] (int slot)
    {
        if (! isSlot (slot))
            return;
        const bool picked = slot < (int) picks.size() && picks[(size_t) slot] >= 0;
        // Before a pick has arrived, the sample id stored in the record stands in for it.
        const int id = picked ? picks[(size_t) slot] : records[(size_t) slot].currentSampleId;
        focusedSlot = slot;
        panel.setFocusedSlot (slot);
        // Stays 0 when nothing is picked or the sample's row is gone, so the last slot's duration
        // is never kept.
        focusedDuration = 0.0;
        if (picked)
            if (const auto* sample = StackSlotSamples::of (*this).findOrRead (picks[(size_t) slot], database))
                focusedDuration = sample->durationSec;
        if (id < 0)
            return;
        // While the stack plays, the sample is only loaded and not auditioned.
        if (playing)
        {
            if (loadSampleWithoutPlaying)
                loadSampleWithoutPlaying (id);
        }
        else if (auditionSample)
        {
            auditionSample (id);
        }
    };
}

//==============================================================================
void StackController::showSlotFilterMenu (int slot)
{
    if (! isSlot (slot))
        return;
    // The bubble may outlive this controller; a click after that does nothing.
    SlotFilterPopup::show (SlotFilter::parse (records[(size_t) slot].filterJson),
                           [this, slot, guard = alive] (int code)
                           {
                               // The index was taken when the chips opened, so toggleSlotFilter
                               // checks it again on each click.
                               if (guard->load())
                                   toggleSlotFilter (slot, code);
                           });
}

void StackController::toggleSlotFilter (int slot, int code)
{
    if (! isSlot (slot))
        return; // the slot was removed while the chips were open
    auto& record = records[(size_t) slot];
    // Parsed from the record on each click, so several toggles in one opening add up instead of
    // starting from the filter first shown.
    auto filter = SlotFilter::parse (record.filterJson);
    filter.toggle (code);
    // Stored before the repick, which is given only the slot's index. A locked slot takes the new
    // filter but keeps its sample.
    record.filterJson = filter.toJson();
    if (! record.locked)
        repick (slot);
    saveSlots();
    rebuildViewFromRecords();
}

// Appends an empty slot, growing records, picks and soloFlags by one together; at 16 slots it does
// nothing. The sample comes later through repick when loading runs in the background, otherwise it
// is resolved before this returns.
void StackController::addSlot()
{
    if (records.size() >= 16)
        return;

    records.push_back ({});
    records.back().slotIndex = (int) records.size() - 1;
    picks.push_back (-1);
    soloFlags.push_back (0);
    // The mixer learns the new count before the slot is pushed to it.
    if (auto* m = mixer())
        m->setSlotCount ((int) records.size());

    const int slot = (int) records.size() - 1;
    if (loadInBackground)
    {
        // Shown and stored empty at once; its random pick follows.
        pushSlotToMixer (slot, {}, records.back());
        repick (slot);
        saveSlots();
        rebuildViewFromRecords();
        return;
    }
    const auto resolved = resolveForSlot (records.back());
    picks.back() = resolved.id;
    records.back().currentSampleId = resolved.id;
    pushSlotToMixer (slot, resolved, records.back());
    saveSlots();
    rebuildViewFromRecords();
}

// Stores one change to the stack's header. `note` puts the change into an UnwrittenHeader and
// `write` into the database; `then`, if given, runs after the write. Without a queue, both run
// before this returns. Callers first make sure headerEditStackId gives a stack, as it is asked
// again here.
void StackController::writeStackHeader (std::function<void (UnwrittenHeader&)> note, std::function<void (DatabaseManager&)> write,
                                        std::function<void()> then)
{
    if (queueStackWrite)
    {
        const int stackId = headerEditStackId();
        UnwrittenHeader edit;
        // Tried on an empty header first, to learn whether this edit sets the name; the shared
        // header may already hold one from an earlier edit.
        note (edit);
        const bool renames = edit.name.has_value();
        auto& header = unwrittenHeaders[stackId];
        note (header);
        // Counts the writes under way for this stack. A tempo change followed by a rename gives
        // waiting 2 and renamesWaiting 1; the entry goes when the second write is done, so the
        // newest values stay known until then.
        ++header.waiting;
        if (renames)
            ++header.renamesWaiting;
        // The stack is still being read, and that read may have begun before this write, so the
        // edit is noted for it too.
        if (stackId == loadingStackId)
            note (editedWhileRead);
        return queueStackWrite (std::move (write), [this, guard = alive, stackId, renames, then = std::move (then)]
        {
            if (! guard->load())
                return;
            if (const auto it = unwrittenHeaders.find (stackId); it != unwrittenHeaders.end())
            {
                if (renames)
                    --it->second.renamesWaiting;
                // Done before `then` runs, so the callback no longer finds this write counted as
                // waiting.
                if (--it->second.waiting <= 0)
                    unwrittenHeaders.erase (it);
            }
            if (then)
                then();
        });
    }
    write (database);
    if (then)
        then();
}
