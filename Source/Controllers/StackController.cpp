/*
 * Runs the stack rack: finds the sample each slot plays, pushes it to the engine's mixer and fills
 * the panel. Records, picks and soloFlags go side by side by slot index. showStack reads a stack
 * through loadStack, on a worker when loadInBackground is set, and showLoaded takes the result
 * over. Stack changes not yet written wait in the unstored lists and unwrittenHeaders, which
 * listStacks and showLoaded lay over what the library holds. Work that lands later checks alive
 * before it touches the controller.
 */
#include "Controllers/StackController.h"

#include "Controllers/StackSlotDraws.h"
#include "Controllers/StackSlotPlays.h"
#include "Controllers/StackSlotSamples.h"

#include "Audio/AudioEngine.h"
#include "Database/DatabaseManager.h"
#include "UI/StackRackPanel.h"

#include <algorithm>
#include <random>
#include <utility>

namespace
{
// One generator per thread, seeded once from the system's randomness, so that successive
// picks differ and no thread shares another's sequence.
juce::Random& threadRandom()
{
    thread_local juce::Random random = []
    {
        // One call gives 32 bits, so two fill the 64-bit seed.
        std::random_device device;
        const auto seed = ((juce::uint64) device() << 32) ^ (juce::uint64) device();
        return juce::Random ((juce::int64) seed);
    }();
    return random;
}

StackSlotRecord newSlot (int index)
{
    StackSlotRecord record;
    record.slotIndex = index;
    return record;
}

// The positions match the slotIndex values, as saveSlots keeps them later.
std::vector<StackSlotRecord> newStackSlots()
{
    return { newSlot (0), newSlot (1), newSlot (2), newSlot (3) };
}

// The row a random pick lands on, if any.
std::optional<SampleRecord> drawRecord (DatabaseManager& db, const SlotFilter& filter, const juce::StringArray& inactiveFolders, bool useFts)
{
    // The message thread (and a stack read it waits for) never waits for columns being
    // brought up to date elsewhere.
    const SampleQueryService::NoColumnWait noWait;
    // Asks for a single row; the query carries a new shuffle seed each time, which is what makes
    // the row in front a random one.
    auto page = db.queries.queryPage (StackController::randomPickQuery (filter, inactiveFolders, useFts), 1, 0, {});
    if (page.rows.empty())
        return std::nullopt;
    return std::move (page.rows.front());
}
} // namespace

StackController::StackController (DatabaseManager& db, AudioEngine& e, StackRackPanel& p)
    : database (db), engine (e), panel (p)
{
    bindPanelCallbacks();
}

StackController::~StackController()
{
    // Goes false before anything is torn down: callbacks still out hold their own reference to the
    // flag and read it before they use this object.
    alive->store (false);
    stopTimer();
    StackSlotDraws::release (*this);
    StackSlotSamples::release (*this);
    StackSlotPlays::release (*this);
}

StackMixerSource* StackController::mixer() const noexcept { return engine.stackMixer.load(); }

//==============================================================================
StackController::Resolved StackController::fromRecord (const SampleRecord& record)
{
    Resolved resolved;
    // juce::File expects an absolute path, so any other text becomes an empty File, which then
    // counts as not existing.
    resolved.file = juce::File::isAbsolutePath (record.filePath) ? juce::File (record.filePath) : juce::File();
    resolved.id = record.id;
    // A tempo set by hand is the one the slot syncs to, as the editor goes by it.
    resolved.bpm = (double) record.effectiveBpm();
    resolved.exists = resolved.file.existsAsFile();
    resolved.isLoop = record.isLoop;
    resolved.category = record.category;
    resolved.tags = (record.tags + " " + record.autoTags).trim();
    return resolved;
}

StackController::Resolved StackController::readSample (DatabaseManager& db, int sampleId)
{
    if (auto record = db.getSampleFullRecord (sampleId))
        return fromRecord (*record);
    return {};
}

StackController::Resolved StackController::resolveLocked (int sampleId)
{
    // What the slot's pick brought, or a row read again on a worker since.
    if (const auto* carried = StackSlotPlays::of (*this).find (sampleId))
        return *carried;
    // Counts lookups that go to the database; a carried one returned above.
    ++resolutions;
    return readSample (database, sampleId);
}

BrowserFilter StackController::randomPickQuery (const SlotFilter& filter, const juce::StringArray& inactiveFolders, bool useFts)
{
    BrowserFilter query;
    query.categories = filter.categories;
    query.tags = filter.tags;
    query.sortColumn = 1;
    // nextInt gives 0 to 2147483645, so the seed runs from 1 to 2147483646 and is never 0.
    query.shuffleSeed = threadRandom().nextInt (2147483646) + 1;
    for (const auto& path : inactiveFolders)
        query.excludedFolders.add (path);
    query.useFts = useFts;
    return query;
}

StackController::Resolved StackController::drawSample (DatabaseManager& db, const SlotFilter& filter,
                                                       const juce::StringArray& inactiveFolders, bool useFts)
{
    const auto record = drawRecord (db, filter, inactiveFolders, useFts);
    return record.has_value() ? fromRecord (*record) : Resolved {};
}

StackController::Resolved StackController::resolveRandom (const SlotFilter& filter)
{
    ++resolutions;
    // The folders are read now, so a folder switched off since the last pick is never drawn.
    return drawSample (database, filter, getInactiveFolderPaths ? getInactiveFolderPaths() : juce::StringArray(),
                       isFullTextAvailable ? isFullTextAvailable() : false);
}

// A locked slot plays its locked sample, else a slot plays its last pick, and only one with
// neither draws from its filter: locked with lockedSampleId -1 and currentSampleId 7, it plays 7.
// A stored id whose sample is gone is not replaced by a draw. Everything needed comes in as
// arguments, because loadStack runs this on a worker too.
StackController::Resolved StackController::resolveSlot (DatabaseManager& db, const StackSlotRecord& record,
                                                        const juce::StringArray& inactiveFolders, bool useFts)
{
    if (record.locked && record.lockedSampleId >= 0)
        return readSample (db, record.lockedSampleId);
    if (record.currentSampleId >= 0)
        return readSample (db, record.currentSampleId);
    return drawSample (db, SlotFilter::parse (record.filterJson), inactiveFolders, useFts);
}

// Fills in the folders and the full-text flag from the controller's callbacks. An unset callback
// means no folder excluded, or no full-text search.
StackController::Resolved StackController::resolveForSlot (const StackSlotRecord& record)
{
    ++resolutions;
    return resolveSlot (database, record, getInactiveFolderPaths ? getInactiveFolderPaths() : juce::StringArray(),
                        isFullTextAvailable ? isFullTextAvailable() : false);
}

//==============================================================================
void StackController::ensureMixer()
{
    // Called before slots are pushed and again by play, so it has to bear repeating: it installs a
    // mixer only when there is none, then sets the present slot count, tempo and looping.
    auto* current = mixer();
    if (current == nullptr)
        current = engine.installStackMixer();
    if (current == nullptr)
        return;

    // Posts a message instead of working here, since the push reads records and picks. The
    // controller may be gone when the message runs, hence the flag.
    current->onSampleRateChanged = [this, guard = alive]
    {
        juce::MessageManager::callAsync ([this, guard]
        {
            if (guard->load())
                repushResolvedSlots (false);
        });
    };
    current->setSlotCount ((int) records.size());
    current->setStackTempo (tempo);
    current->setLooping (looping);
}

// The sample is noted in StackSlotPlays even without a mixer, so that resolveLocked can answer
// from there later. A missing file clears the mixer's slot, which would otherwise go on with the
// sample before.
void StackController::pushSlotToMixer (int slot, const Resolved& resolved, const StackSlotRecord& record)
{
    StackSlotPlays::of (*this).put (resolved);
    auto* m = mixer();
    if (m == nullptr)
        return;
    if (! resolved.exists)
    {
        m->clearSlot (slot);
        return;
    }
    m->setSlot (slot, resolved.file, record.volume, record.muted, record.playMode, resolved.bpm, resolved.isLoop,
                resolved.category, resolved.tags, record.seqPattern);
    // A stored count of 0 becomes 1 and one of 40 becomes 16.
    if (slot >= 0 && slot < StackMixerSource::maxSlots)
        m->slots[(size_t) slot].stepCount.store (juce::jlimit (1, 16, record.seqStepCount));
}

// Resolves on the calling thread. play comes here when slotsPushed is false, as it is after
// stopPlayback took the mixer out.
void StackController::pushAllSlotsToMixer()
{
    std::vector<Resolved> resolved;
    resolved.reserve (records.size());
    for (const auto& record : records)
        resolved.push_back (resolveForSlot (record));
    pushResolvedSlots (resolved);
}

void StackController::pushResolvedSlots (const std::vector<Resolved>& resolved)
{
    ensureMixer();
    // A slot with no entry in resolved stays at -1, which means no pick.
    picks.assign (records.size(), -1);
    for (size_t i = 0; i < records.size() && i < resolved.size(); ++i)
    {
        picks[i] = resolved[i].id;
        // Written back so that a random draw lasts: the next resolveSlot finds this id and does
        // not draw again.
        records[i].currentSampleId = resolved[i].id;
        pushSlotToMixer ((int) i, resolved[i], records[i]);
    }
    slotsPushed = true;
    saveSlots();
}

// Sets the mixer's slots again from the present picks, without a new draw. With onlySyncedLoops it
// takes just slots in play mode 1 whose sample is a loop with a tempo above 0. A slot whose file
// is missing is left as it is.
void StackController::repushResolvedSlots (bool onlySyncedLoops)
{
    if (mixer() == nullptr)
        return;
    for (size_t i = 0; i < records.size() && i < picks.size(); ++i)
    {
        if (picks[i] < 0 || (onlySyncedLoops && records[i].playMode != 1))
            continue;
        const auto resolved = resolveLocked (picks[i]);
        if (! resolved.exists || (onlySyncedLoops && ! (resolved.isLoop && resolved.bpm > 0.0)))
            continue;
        pushSlotToMixer ((int) i, resolved, records[i]);
    }
    applyMuteAndSolo();
}

// Once any slot is soloed the others are muted, and a slot's own mute still holds: with 0 and 1
// soloed and 1 muted, only 0 is left open. The result goes to the mixer and not into records, so
// ending a solo brings back each slot's own mute.
void StackController::applyMuteAndSolo()
{
    auto* m = mixer();
    if (m == nullptr)
        return;
    bool anySolo = false;
    for (size_t i = 0; i < juce::jmin (records.size(), soloFlags.size()); ++i)
        anySolo = anySolo || soloFlags[i] != 0;
    for (size_t i = 0; i < records.size() && i < (size_t) StackMixerSource::maxSlots; ++i)
    {
        const bool soloed = i < soloFlags.size() && soloFlags[i] != 0;
        m->slots[i].muted.store ((anySolo && ! soloed) || records[i].muted);
    }
}

// Without a current stack, as while one is being read, nothing is posted. Numbering by position
// first keeps the stored indexes free of gaps and doubles after slots were added or taken out.
void StackController::saveSlots()
{
    if (currentStackId < 0)
        return;
    for (size_t i = 0; i < records.size(); ++i)
        records[i].slotIndex = (int) i;
    slotWriter.post (currentStackId, records);
}

// Gives the slot a new sample drawn from its filter. take sets pick, record and mixer together for
// both paths; the background path also saves and refills the rack when the draw lands, since its
// caller has returned by then.
void StackController::repick (int slot, bool backToAutomaticPattern)
{
    const auto take = [this, backToAutomaticPattern] (int at, const Resolved& resolved)
    {
        auto& record = records[(size_t) at];
        if (at < (int) picks.size())
            picks[(size_t) at] = resolved.id;
        record.currentSampleId = resolved.id;
        if (backToAutomaticPattern)
            record.seqPattern = 0;
        pushSlotToMixer (at, resolved, record);
    };
    auto& draws = StackSlotDraws::of (*this);
    if (! loadInBackground)
    {
        // Drawn now: a pick still on its way for the slot is older.
        draws.forget (slot, false);
        take (slot, resolveRandom (SlotFilter::parse (records[(size_t) slot].filterJson)));
        return;
    }

    // A random pick searches the whole library: it is drawn on a worker, and the slot plays
    // and shows the sample it has until the new one comes.
    const int number = draws.start (slot, records.size());
    ++resolutions;
    // The pick brings what the slot shows of it, read with it.
    auto shown = std::make_shared<std::optional<StackSlotSamples::Read>>();
    // The folders are read now, so a folder switched off before the press is never drawn.
    auto draw = [db = &database, filter = SlotFilter::parse (records[(size_t) slot].filterJson),
                 inactive = getInactiveFolderPaths ? getInactiveFolderPaths() : juce::StringArray(),
                 useFts = isFullTextAvailable && isFullTextAvailable(), shown]
    {
        LoadedStack drawn;
        // Taken before the draw, so a change made during it counts as newer and the sample is read
        // again.
        const auto readAt = StackSlotSamples::changeCount (*db);
        const auto record = drawRecord (*db, filter, inactive, useFts);
        // A filter that matches nothing still brings one entry, which sets it apart from a load
        // that came back with no result.
        drawn.resolved.push_back (record.has_value() ? fromRecord (*record) : Resolved {});
        if (record.has_value())
            *shown = StackSlotSamples::withRecord (*record, readAt);
        return drawn;
    };
    loadInBackground (std::move (draw), [this, guard = alive, stackId = currentStackId, number, take, shown] (LoadedStack drawn)
    {
        if (! guard->load() || stackId != currentStackId || drawn.resolved.empty())
            return;
        // The draw is found by its number, and what take returns is checked as a slot index before
        // use. A slot locked since the press keeps its sample.
        const int at = StackSlotDraws::of (*this).take (number);
        if (! isSlot (at) || records[(size_t) at].locked)
            return;
        if (shown->has_value())
            StackSlotSamples::of (*this).put (**shown);
        take (at, drawn.resolved.front());
        saveSlots();
        rebuildViewFromRecords();
    });
}

// Builds the whole rack anew. Steps are taken from the mixer when there is one, because a record
// with seqPattern 0 stands for the automatic pattern and does not hold its steps.
void StackController::rebuildViewFromRecords()
{
    auto* m = mixer();
    std::vector<StackRackPanel::SlotView> views;
    views.reserve (records.size());
    for (size_t i = 0; i < records.size(); ++i)
    {
        const auto& record = records[i];
        StackRackPanel::SlotView view;
        view.filterLabel = SlotFilter::parse (record.filterJson).label();
        view.volume = record.volume;
        view.muted = record.muted;
        view.locked = record.locked;
        view.playMode = record.playMode;
        view.solo = i < soloFlags.size() && soloFlags[i] != 0;
        if (m != nullptr)
        {
            // The mixer has no slot at or past maxSlots, so such a row shows no steps set, out of
            // 16.
            view.seqPattern = i < (size_t) StackMixerSource::maxSlots ? m->slots[i].stepMask.load() : (juce::uint16) 0;
            view.seqStepCount = i < (size_t) StackMixerSource::maxSlots ? m->slots[i].stepCount.load() : 16;
        }
        else
        {
            view.seqPattern = record.seqPattern;
            view.seqStepCount = record.seqStepCount;
        }

        if (i < picks.size() && picks[i] >= 0)
        {
            const auto* sample = StackSlotSamples::of (*this).findOrRead (picks[i], database);
            if (sample != nullptr)
            {
                view.name = sample->name;
                view.descriptorLine = sample->descriptorLine;
                if (getCoverArt)
                    view.cover = getCoverArt (sample->folder);
            }
            // Play mode 1 needs the sample's tempo: the warning shows when that is 0 or the sample
            // could not be read. A slot without a pick gets none.
            if (record.playMode == 1)
                view.tempoWarning = sample == nullptr || sample->bpm <= 0;
        }
        views.push_back (std::move (view));
    }
    auto& samples = StackSlotSamples::of (*this);
    // Entries for samples that no slot plays any more are dropped before samplesChanged looks for
    // changes, so none of those is read again.
    samples.keepOnly (picks);
    StackSlotPlays::of (*this).keepOnly (picks);
    samplesChanged();

    panel.setStackName (stackName);
    panel.setTempo (tempo);
    panel.setSlots (views);
    panel.setAddSlotEnabled (records.size() < 16);
    if (! isSlot (focusedSlot))
        focusedSlot = -1;
    panel.setFocusedSlot (focusedSlot);
}

// Has the picks that changed in the database read again, one read at a time: rereading makes a
// call during it return at once. Without loadInBackground nothing is read here.
void StackController::samplesChanged()
{
    auto& samples = StackSlotSamples::of (*this);
    if (! loadInBackground || samples.rereading)
        return;
    auto changed = samples.changedSince (database);
    if (changed.empty())
        return;

    // Read again on a worker; the rack is filled again once they come if it shows another
    // thing of them (which starts no other read), and left alone, so that a control held
    // in it stays, if not.
    samples.rereading = true;
    auto reads = std::make_shared<std::vector<StackSlotSamples::Read>>();
    loadInBackground ([db = &database, changed = std::move (changed), reads]
                      {
                          LoadedStack plays;
                          for (const int id : changed)
                          {
                              const auto readAt = StackSlotSamples::changeCount (*db);
                              const auto record = db->getSampleFullRecord (id);
                              reads->push_back (record.has_value() ? StackSlotSamples::withRecord (*record, readAt)
                                                                   : StackSlotSamples::Read { id, std::nullopt, readAt });
                              auto resolved = record.has_value() ? fromRecord (*record) : Resolved {};
                              // Set for a sample that is gone as well, because the landing code
                              // matches it to the picks by id.
                              resolved.id = id;
                              plays.resolved.push_back (std::move (resolved));
                          }
                          return plays;
                      },
                      [this, guard = alive, epoch = samples.epoch, reads] (LoadedStack plays)
                      {
                          if (! guard->load())
                              return;
                          auto& landed = StackSlotSamples::of (*this);
                          if (landed.epoch != epoch)
                              return;
                          bool shownChanged = false;
                          for (const auto& read : *reads)
                          {
                              shownChanged = shownChanged || ! StackSlotSamples::same (landed.shownNow (read.sampleId), read.sample);
                              landed.put (read);
                          }
                          // A slot whose sample was retimed, retagged, moved or removed since its
                          // pick plays it as it is now.
                          auto& known = StackSlotPlays::of (*this);
                          bool pushed = false;
                          for (const auto& now : plays.resolved)
                          {
                              // Compared before put replaces the entry that before points to. The
                              // loop does not stop at the first match, since several slots may
                              // play the same sample.
                              const auto* before = known.find (now.id);
                              const bool differs = before != nullptr && ! StackSlotPlays::same (*before, now);
                              known.put (now);
                              for (size_t i = 0; differs && i < picks.size() && i < records.size(); ++i)
                                  if (picks[i] == now.id)
                                  {
                                      pushSlotToMixer ((int) i, now, records[i]);
                                      pushed = true;
                                  }
                          }
                          // The push hands over the record's own mute alone, so solo has to be
                          // laid over it again.
                          if (pushed)
                              applyMuteAndSolo();
                          if (pushed || shownChanged)
                              rebuildViewFromRecords();
                          // Cleared after the rebuild, which itself calls samplesChanged: with the
                          // flag already down, that call could start another read from inside this
                          // one.
                          landed.rereading = false;
                      });
}

//==============================================================================
void StackController::showStack (int stackId)
{
    // A negative id asks for the first stack listed, or for a new one when the list is empty.
    // createStack may fail with -1, and then the rack shows none.
    if (stackId < 0)
    {
        const auto stacks = listStacks();
        stackId = ! stacks.empty() ? stacks.front().first : createStack();
    }

    if (stackId < 0)
    {
        showNoStack();
        return;
    }

    // Comes before the new header is noted below, because it empties editedWhileRead.
    dropLoad();
    // A state still on its way to the library is newer than the rows there. Taken now: no
    // edit reaches this stack's rows until it is shown. A new stack not stored yet has its
    // four empty slots and its header, which a read made before it lands does not find.
    auto unwritten = slotWriter.unwrittenSlots (stackId);
    const auto newHeader = unwrittenHeaders.find (stackId);
    if (isUnstored (stackId) && newHeader != unwrittenHeaders.end())
    {
        if (! unwritten.has_value())
            unwritten = newStackSlots();
        // Noted as if edited during the read. newStackStored may erase the waiting header before
        // the read lands, and showLoaded then still has these values to lay over what was read.
        editedWhileRead.name = newHeader->second.name;
        editedWhileRead.tempo = newHeader->second.tempo;
        editedWhileRead.looping = newHeader->second.looping;
    }
    // Carries its own copies and no pointer to the controller, whose state may change while a
    // worker runs it.
    auto read = [db = &database, stackId, unwritten = std::move (unwritten),
                 inactive = getInactiveFolderPaths ? getInactiveFolderPaths() : juce::StringArray(),
                 useFts = isFullTextAvailable && isFullTextAvailable()]
    { return loadStack (*db, stackId, unwritten, inactive, useFts); };
    if (! loadInBackground)
        return showLoaded (read());

    // Until it is read the rack shows no slot, and its controls reach no stack.
    currentStackId = -1;
    records.clear();
    picks.clear();
    soloFlags.clear();
    StackSlotDraws::of (*this).clear();
    StackSlotSamples::of (*this).clear();
    StackSlotPlays::of (*this).clear();
    focusedSlot = -1;
    panel.setSlots ({});
    panel.setAddSlotEnabled (false);
    // A new stack's header is known already.
    if (editedWhileRead.name.has_value())
    {
        panel.setStackName (*editedWhileRead.name);
        panel.setTempo (editedWhileRead.tempo.value_or (120));
    }
    // While currentStackId is -1, stackRenamed and stackDeleted know the stack being read by this
    // id.
    loadingStackId = stackId;
    // What the rack shows of each slot's sample is read with the stack, not on its way in.
    auto shown = std::make_shared<std::vector<StackSlotSamples::Read>>();
    auto readWithSamples = [read = std::move (read), db = &database, shown]
    {
        // Dated from before the slots resolve: what they play is read again after a change
        // made meanwhile too.
        const auto resolvedAt = StackSlotSamples::changeCount (*db);
        auto loaded = read();
        for (const auto& resolved : loaded.resolved)
            if (resolved.id >= 0)
            {
                shown->push_back (StackSlotSamples::read (*db, resolved.id));
                shown->back().readAt = resolvedAt;
            }
        return loaded;
    };
    loadInBackground (std::move (readWithSamples), [this, guard = alive, load = loadGeneration, shown] (LoadedStack loaded)
    {
        // A different generation means that another stack was asked for, or this read was dropped,
        // since it began.
        if (! guard->load() || load != loadGeneration)
            return;
        // Put in before showLoaded, so that filling the rack finds the samples here and need not
        // read the database.
        auto& samples = StackSlotSamples::of (*this);
        for (const auto& read : *shown)
            samples.put (read);
        showLoaded (std::move (loaded));
    });
}

// Reads header and slots, then finds a sample for each slot. Slots still waiting to be written
// take the place of the stored ones. resolved gets one entry per record in the same order, which
// pushResolvedSlots relies on to pair them by index.
StackController::LoadedStack StackController::loadStack (DatabaseManager& db, int stackId,
                                                         std::optional<std::vector<StackSlotRecord>> unwritten,
                                                         const juce::StringArray& inactiveFolders, bool useFts)
{
    if (auto* hook = testHookBeforeLoad.load())
        hook (stackId);
    LoadedStack loaded;
    loaded.stackId = stackId;
    loaded.tempo = db.stacks.getTempo (stackId);
    loaded.looping = db.stacks.getLooping (stackId);
    for (const auto& [id, name] : db.stacks.list())
        if (id == stackId)
            loaded.name = name;
    if (auto* hook = testHookAfterHeader.load())
        hook (stackId);
    loaded.records = unwritten.has_value() ? std::move (*unwritten) : db.stacks.slots (stackId);
    for (const auto& record : loaded.records)
        loaded.resolved.push_back (resolveSlot (db, record, inactiveFolders, useFts));
    return loaded;
}

void StackController::showLoaded (LoadedStack loaded)
{
    // Two layers go over the header read: edits made during the read, then the header waiting to
    // be written, which wins where both have a value. A tempo read as 120 and edited to 128 shows
    // 128 if no waiting header has another.
    const auto edited = std::exchange (editedWhileRead, {});
    const auto unwritten = unwrittenHeaders.find (loaded.stackId);
    const UnwrittenHeader* headers[] = { &edited, unwritten != unwrittenHeaders.end() ? &unwritten->second : nullptr };
    for (const auto* header : headers)
        if (header != nullptr)
        {
            loaded.name = header->name.value_or (loaded.name);
            loaded.tempo = header->tempo.value_or (loaded.tempo);
            loaded.looping = header->looping.value_or (loaded.looping);
        }
    loadingStackId = -1;
    // Set before the slots are pushed: the save at the end of pushResolvedSlots posts nothing
    // while this is -1.
    currentStackId = loaded.stackId;
    tempo = loaded.tempo;
    looping = loaded.looping;
    panel.setLooping (looping);
    records = std::move (loaded.records);
    // Solo is no part of a record, so a stack opens with none.
    soloFlags.assign (records.size(), 0);
    StackSlotDraws::of (*this).clear();
    focusedSlot = -1;
    stackName = loaded.name;
    resolutions += (int) loaded.resolved.size();

    pushResolvedSlots (loaded.resolved);
    if (auto* m = mixer())
        m->setLooping (looping);
    rebuildViewFromRecords();
    panel.setPlaying (playing);
    // The "+" that asked for this stack.
    if (std::exchange (addSlotWhenShown, -1) == currentStackId)
        addSlot();
}

// The read itself is not stopped; with the generation raised, its result is ignored when it lands.
void StackController::dropLoad()
{
    ++loadGeneration;
    loadingStackId = -1;
    editedWhileRead = {};
}

// Reserves the id here, so the stack can be listed and shown before it is written. With two stacks
// listed the new one is named "Stack 3". Without queueNewStack it is written at once and the kept
// list is dropped, to be read again. Gives -1 when no id can be had or that write fails.
int StackController::createStack()
{
    const int id = reserveStackId();
    if (id < 0)
        return -1;
    const auto name = "Stack " + juce::String ((int) listStacks().size() + 1);
    if (! queueNewStack)
    {
        if (! writeNewStack (database, id, name))
            return -1;
        keptStacks.reset();
        if (onStacksChanged)
            onStacksChanged();
        return id;
    }

    // Listed and shown from these until the library holds it.
    unstoredStacks.emplace_back (id, name);
    auto& header = unwrittenHeaders[id];
    header.name = name;
    header.tempo = 120;
    header.looping = true;
    // Counts this write as outstanding: the header is kept until newStackStored brings the count
    // down to 0.
    ++header.waiting;
    queueNewStack (id, name, [this, guard = alive, id] (bool stored)
    {
        if (guard->load())
            newStackStored (id, stored);
    });
    if (onStacksChanged)
        onStacksChanged();
    return id;
}

// Creates at once when the list is here, or when no onStacksNeeded is set and it can be read
// directly. Otherwise keepStacks runs the press later. made is called only when a stack was made.
void StackController::makeStack (std::function<void (int stackId)> made)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (hasKeptStacks() || ! onStacksNeeded)
    {
        if (const int id = createStack(); id >= 0 && made)
            made (id);
        return;
    }
    // The press is kept until the library's stacks are: the new one's id and name come from them.
    makesWaiting.push_back ({ database.getLibraryGeneration(), std::move (made) });
    // Asked after the press is stored, so that a list arriving during this call finds it waiting.
    onStacksNeeded();
}

// Goes above both the library's highest id and the last one given out here: with a highest of 7
// the first call gives 8 and the next 9, though 8 may not be written yet. A negative highest id
// means none can be reserved, and gives -1.
int StackController::reserveStackId()
{
    // A wiped library gives its ids again.
    if (const int library = database.getLibraryGeneration(); library != reservedInLibrary)
    {
        reservedInLibrary = library;
        lastReservedId = 0;
    }
    int highest = -1;
    if (hasKeptStacks() && keptStacks->highestId >= 0)
    {
        highest = keptStacks->highestId;
        // highestId dates from the read, while stacks stored since have been added to placed.
        for (const auto& s : keptStacks->placed)
            highest = juce::jmax (highest, s.id);
    }
    else
    {
        highest = database.stacks.highestId();
    }
    if (highest < 0)
        return -1;
    lastReservedId = juce::jmax (lastReservedId, highest) + 1;
    return lastReservedId;
}

bool StackController::isUnstored (int stackId) const
{
    return std::any_of (unstoredStacks.begin(), unstoredStacks.end(), [stackId] (const auto& s) { return s.first == stackId; });
}

// Ends the wait of a queued create. A stored stack moves from unstoredStacks to the kept list, and
// one that failed is taken off the rack like a deleted one.
void StackController::newStackStored (int stackId, bool stored)
{
    const auto it = std::find_if (unstoredStacks.begin(), unstoredStacks.end(), [stackId] (const auto& s) { return s.first == stackId; });
    if (it == unstoredStacks.end())
        return; // deleted meanwhile, or gone with its library
    if (stored)
        changeKeptStacks ([stackId, name = it->second] (auto& placed)
        {
            // A list read after the write holds the stack already, so it is not added twice.
            if (std::none_of (placed.begin(), placed.end(), [stackId] (const auto& s) { return s.id == stackId; }))
                placed.push_back ({ stackId, name, 0 });
        });
    unstoredStacks.erase (it);
    if (const auto header = unwrittenHeaders.find (stackId); header != unwrittenHeaders.end() && --header->second.waiting <= 0)
        unwrittenHeaders.erase (header);
    if (! stored)
        stackDeleted (stackId);
    if (onStacksChanged)
        onStacksChanged();
}

// Gives the list as it will stand once the waiting changes are written: kept stacks less queued
// deletes, plus unstored ones, then the queued orders. When onStacksNeeded is set and no list has
// come, the database is not read and just the unstored ones are given.
std::vector<std::pair<int, juce::String>> StackController::listStacks() const
{
    const int library = database.getLibraryGeneration();
    if (! hasKeptStacks() && ! onStacksNeeded)
        keptStacks = KeptStacks { library, database.stacks.listPlaced() };
    auto placed = hasKeptStacks() ? keptStacks->placed : std::vector<StackRepository::Placed> {};
    placed.erase (std::remove_if (placed.begin(), placed.end(), [this] (const auto& s) { return unstoredDeletes.count (s.id) > 0; }),
                  placed.end());
    // One not stored yet stands where the library will list it once stored (sort order 0,
    // its id), so it does not move then; one stored since the read is listed already. An
    // order of the list still waiting places the stacks as it will write them.
    for (const auto& [id, name] : unstoredStacks)
        if (std::none_of (placed.begin(), placed.end(), [id = id] (const auto& s) { return s.id == id; }))
            placed.push_back ({ id, name, 0 });
    // Applied oldest first, so the latest order wins. An order of 5, 3, 8 gives stack 8 the sort
    // order 2; a stack it does not name keeps its own. Equal sort orders fall back to the id.
    for (const auto& order : unstoredOrders)
        for (auto& s : placed)
            if (const auto it = std::find (order.stackIds.begin(), order.stackIds.end(), s.id); it != order.stackIds.end())
                s.sortOrder = (juce::int64) (it - order.stackIds.begin());
    std::stable_sort (placed.begin(), placed.end(), [] (const StackRepository::Placed& a, const StackRepository::Placed& b)
                      { return a.sortOrder != b.sortOrder ? a.sortOrder < b.sortOrder : a.id < b.id; });

    std::vector<std::pair<int, juce::String>> stacks;
    stacks.reserve (placed.size());
    for (auto& s : placed)
        stacks.emplace_back (s.id, std::move (s.name));
    return stacks;
}

// Takes over a list read elsewhere. One overtaken by a later request, or read from a library since
// wiped, is refused with false and changes nothing.
bool StackController::keepStacks (int library, std::uint64_t read, std::vector<StackRepository::Placed> placed, int highestId)
{
    if (read != stacksReadsAsked || library != database.getLibraryGeneration())
        return false;
    keptStacks = KeptStacks { library, std::move (placed), highestId };

    // The presses made before the list was here, in order; those of a library since gone go with it.
    auto waiting = std::exchange (makesWaiting, {});
    // Walks a list already taken out of makesWaiting, so a callback that asks for another stack
    // cannot alter it. keptStacks was set first, because createStack takes its id and name from
    // it.
    for (auto& press : waiting)
        if (press.library == library)
            if (const int id = createStack(); id >= 0 && press.made)
                press.made (id);
    return true;
}

// A list kept from a library since wiped counts as none, though it is still held.
bool StackController::hasKeptStacks() const noexcept
{
    return keptStacks.has_value() && keptStacks->library == database.getLibraryGeneration();
}

// Without a valid list there is nothing to amend: the next read of the library brings the change
// with it.
void StackController::changeKeptStacks (const std::function<void (std::vector<StackRepository::Placed>&)>& change)
{
    if (hasKeptStacks())
        change (keptStacks->placed);
}

void StackController::keptStackRenamed (int stackId, const juce::String& name)
{
    changeKeptStacks ([stackId, &name] (auto& placed)
    {
        for (auto& s : placed)
            if (s.id == stackId)
                s.name = name;
    });
}

bool StackController::writeNewStack (DatabaseManager& db, int stackId, const juce::String& name)
{
    // One transaction: no reader sees the stack without its slots.
    return db.withWriterTransaction ([&]
    {
        // The header goes first, and a failure there ends the work before any slot is saved.
        if (! db.stacks.createWithId (stackId, name, 120))
            return false;
        db.stacks.saveSlots (stackId, newStackSlots());
        return true;
    });
}

// Leaves records and picks alone. When the mixer goes too, slotsPushed falls with it, so that the
// next play fills the new mixer's slots.
void StackController::stopPlayback (bool removeMixer)
{
    stopTimer();
    if (auto* m = mixer())
        m->playing.store (false);
    if (removeMixer)
    {
        engine.removeStackMixer();
        slotsPushed = false;
    }
    playing = false;
    panel.setPlaying (false);
}

// A stack's place in stackIds becomes its sort order. When queued, the order waits in
// unstoredOrders, where listStacks applies it at once; on landing the same places go into the kept
// list as the entry is dropped, so the listing does not jump.
void StackController::reorderStacks (const std::vector<int>& stackIds)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! queueStackWrite)
    {
        database.stacks.reorder (stackIds);
        keptStacks.reset();
        if (onStacksChanged)
            onStacksChanged();
        return;
    }
    const int serial = ++lastOrderSerial;
    unstoredOrders.push_back ({ serial, stackIds });
    queueStackWrite ([stackIds] (DatabaseManager& db) { db.stacks.reorder (stackIds); },
                     [this, guard = alive, serial, stackIds]
                     {
                         if (! guard->load())
                             return;
                         // Found by serial, since several orders may be waiting, even with the
                         // same ids.
                         unstoredOrders.erase (std::remove_if (unstoredOrders.begin(), unstoredOrders.end(),
                                                               [serial] (const auto& o) { return o.serial == serial; }),
                                               unstoredOrders.end());
                         changeKeptStacks ([&stackIds] (auto& placed)
                         {
                             for (auto& s : placed)
                                 if (const auto at = std::find (stackIds.begin(), stackIds.end(), s.id); at != stackIds.end())
                                     s.sortOrder = (juce::int64) (at - stackIds.begin());
                         });
                         if (onStacksChanged)
                             onStacksChanged();
                     });
    if (onStacksChanged)
        onStacksChanged();
}

// stackDeleted runs first, so playback has ended and the writer has been told to forget the stack
// before its rows are removed or the removal is queued.
void StackController::deleteStack (int stackId)
{
    stackDeleted (stackId);
    if (! queueStackDelete)
    {
        database.stacks.remove (stackId);
        keptStacks.reset();
        if (onStacksChanged)
            onStacksChanged();
        return;
    }
    // Listed no more, stored or not: a create queued before it lands first.
    unstoredStacks.erase (std::remove_if (unstoredStacks.begin(), unstoredStacks.end(), [stackId] (const auto& s) { return s.first == stackId; }),
                          unstoredStacks.end());
    // Hides the stack until the delete lands, because a kept list, or one read meanwhile, may
    // still hold it.
    unstoredDeletes.insert (stackId);
    queueStackDelete (stackId, [this, guard = alive, stackId]
    {
        if (! guard->load())
            return;
        // Goes together with the kept entry: dropping this id alone would bring the stack back
        // into the list.
        unstoredDeletes.erase (stackId);
        changeKeptStacks ([stackId] (auto& placed)
        {
            placed.erase (std::remove_if (placed.begin(), placed.end(), [stackId] (const auto& s) { return s.id == stackId; }),
                          placed.end());
        });
        if (onStacksChanged)
            onStacksChanged();
    });
    if (onStacksChanged)
        onStacksChanged();
}

// Shared by a delete and by a new stack whose write failed. A read of the stack is dropped, but
// playback ends only if it is the one on show.
void StackController::stackDeleted (int stackId)
{
    // Its delete is queued after any write of it already taken.
    slotWriter.forget (stackId);
    unwrittenHeaders.erase (stackId);
    if (stackId == loadingStackId)
        dropLoad();
    if (stackId != currentStackId)
        return;
    stopPlayback (true);
    // From here saveSlots posts nothing, so the records still in memory cannot be written under
    // the deleted id.
    currentStackId = -1;
}

void StackController::clearAndStop()
{
    // A stack still being read would bring a mixer back into the engine.
    dropLoad();
    // The current stack and its records stay, so play can install a mixer and push the slots
    // again.
    stopPlayback (true);
}

// Drops what was waiting to be written for a library that is gone, then empties the rack. Presses
// in makesWaiting need no clearing here: keepStacks compares the library each was made in.
void StackController::forgetStack()
{
    stopPlayback (true);
    // A write the thread already took is dropped by its library generation.
    slotWriter.discardPending();
    unwrittenHeaders.clear();
    // Stacks made or deleted and not written yet went with the old library.
    unstoredStacks.clear();
    unstoredDeletes.clear();
    unstoredOrders.clear();
    addSlotWhenShown = -1;
    showNoStack();
}

// Empties the arrays kept by slot index together, so no pick or solo flag outlasts its record. The
// tempo goes back to 120, the one a new stack starts with.
void StackController::showNoStack()
{
    dropLoad();
    currentStackId = -1;
    records.clear();
    picks.clear();
    soloFlags.clear();
    StackSlotDraws::of (*this).clear();
    StackSlotSamples::of (*this).clear();
    StackSlotPlays::of (*this).clear();
    focusedSlot = -1;
    stackName = "No Stack";
    tempo = 120;
    panel.setStackName (stackName);
    panel.setTempo (120);
    panel.setSlots ({});
    panel.setAddSlotEnabled (false);
}

// Passes a new name to wherever the old one could come back from: the waiting header, the edits
// laid over a read under way, and the rack if the stack is on show.
void StackController::stackRenamed (int stackId, const juce::String& name)
{
    if (const auto it = unwrittenHeaders.find (stackId); it != unwrittenHeaders.end())
    {
        // A rename from the rack queued after this one lands after it: the rack keeps that name.
        if (it->second.renamesWaiting > 0)
            return;
        it->second.name = name;
    }
    if (stackId == loadingStackId && stackId >= 0)
        editedWhileRead.name = name;
    if (stackId != currentStackId || stackId < 0)
        return;
    stackName = name;
    panel.setStackName (name);
}

// Audition sound is stopped first, so it does not run on under the stack. The slots are pushed
// only if the mixer has not got them, and mute and solo are set before the start, so a silenced
// slot is not heard at first.
void StackController::play()
{
    ensureMixer();
    engine.getAuditionPool().stopAll();
    engine.auditionStartMs.store (0);
    if (! slotsPushed)
        pushAllSlotsToMixer();
    applyMuteAndSolo();
    if (auto* m = mixer())
        m->start();
    playing = true;
    panel.setPlaying (true);

    if (focusedSlot >= 0 && focusedSlot < (int) picks.size())
    {
        const int pick = picks[(size_t) focusedSlot];
        // Zeroed first, so a slot without a pick or with an unreadable sample reports a length of
        // 0 and not the last one's.
        focusedDuration = 0.0;
        if (pick >= 0)
        {
            if (const auto* sample = StackSlotSamples::of (*this).findOrRead (pick, database))
                focusedDuration = sample->durationSec;
            if (loadSampleWithoutPlaying)
                loadSampleWithoutPlaying (pick);
        }
    }
    // Every 33 ms is about 30 position reports a second.
    startTimer (33);
}

// Unlike stopPlayback (true) this keeps the mixer and its slots, so the next play need not resolve
// them again.
void StackController::stop()
{
    stopTimer();
    if (auto* m = mixer())
        m->playing.store (false);
    engine.getAuditionPool().stopAll();
    engine.auditionStartMs.store (0);
    playing = false;
    panel.setPlaying (false);
}

void StackController::togglePlay()
{
    if (playing)
        stop();
    else
        play();
}

// Reports the focused slot's position with the length play noted. The position is 0 while that
// slot is not sounding or lies past the mixer's slots.
void StackController::timerCallback()
{
    auto* m = mixer();
    if (! playing || focusedSlot < 0 || m == nullptr)
        return;
    double position = 0.0;
    if (focusedSlot < StackMixerSource::maxSlots && m->playing.load() && m->slots[(size_t) focusedSlot].active.load())
        position = m->slots[(size_t) focusedSlot].positionSeconds.load();
    if (onFocusedSlotPosition)
        onFocusedSlotPosition (position, focusedDuration);
}
