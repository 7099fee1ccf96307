#pragma once

#include "Database/DatabaseManager.h"
#include "Database/SampleRecord.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class StackController;

// What the rack shows of the samples a stack controller's slots play, by sample id: taken
// from the row the pick was read with, on the worker that read it, so that filling the
// rack never reads a row on the message thread (at a million rows, a row in shuffle order
// each). Rows the library has changed since are read again on a worker (changedSince). A
// controller that reads its stacks on the message thread reads them here, once.
// One per controller, looked up by it; message thread only.
struct StackSlotSamples
{
    struct Sample
    {
        juce::String name; // the stem, else the file name
        juce::String descriptorLine;
        juce::String folder;
        int bpm = 0; // the tempo the slot syncs to (set by hand, else detected); 0 = none
        double durationSec = 0.0;
    };

    // What a read of one row found (no sample: the row is gone), and the library's change
    // count taken before the read.
    struct Read
    {
        int sampleId = -1;
        std::optional<Sample> sample;
        std::uint64_t readAt = 0;
    };

    static Sample shown (const SampleRecord& record)
    {
        return { record.stem.isNotEmpty() ? record.stem : record.fileName, record.descriptorLine, record.parentDir,
                 record.effectiveBpm(), record.durationMs * 0.001 };
    }
    static std::uint64_t changeCount (DatabaseManager& db) { return db.connection.changeCount().library; }
    // Any thread.
    static Read read (DatabaseManager& db, int sampleId)
    {
        Read r { sampleId, std::nullopt, changeCount (db) };
        if (const auto record = db.getSampleFullRecord (sampleId))
            r.sample = shown (*record);
        return r;
    }
    static Read withRecord (const SampleRecord& record, std::uint64_t readAt) { return { record.id, shown (record), readAt }; }

    void put (const Read& r)
    {
        if (r.sampleId >= 0)
            known[r.sampleId] = r;
    }
    // The sample as last read; nullptr when its row is gone. One never read is read here.
    const Sample* findOrRead (int sampleId, DatabaseManager& db)
    {
        auto it = known.find (sampleId);
        if (it == known.end())
            it = known.emplace (sampleId, read (db, sampleId)).first;
        return it->second.sample.has_value() ? &*it->second.sample : nullptr;
    }
    // The samples whose rows the library's commits since their read may have changed. The
    // others hold for the library as it is now, and are dated so: asked again without a
    // commit between, this looks at no commit.
    std::vector<int> changedSince (DatabaseManager& db)
    {
        std::vector<int> changed;
        const auto now = changeCount (db);
        for (auto& [id, r] : known)
        {
            if (r.readAt >= now)
                continue;
            const auto ids = db.connection.changedSampleIds (r.readAt, now);
            if (! ids.has_value() || std::find (ids->begin(), ids->end(), (std::int64_t) id) != ids->end())
                changed.push_back (id);
            else
                r.readAt = now;
        }
        return changed;
    }
    static bool same (const std::optional<Sample>& a, const std::optional<Sample>& b)
    {
        if (! a.has_value() || ! b.has_value())
            return a.has_value() == b.has_value();
        return a->name == b->name && a->descriptorLine == b->descriptorLine && a->folder == b->folder && a->bpm == b->bpm
               && a->durationSec == b->durationSec;
    }
    // What the rack shows of the sample now: none when never read or its row is gone.
    std::optional<Sample> shownNow (int sampleId) const
    {
        const auto it = known.find (sampleId);
        return it != known.end() ? it->second.sample : std::nullopt;
    }
    // Keeps only the samples the slots still play.
    void keepOnly (const std::vector<int>& sampleIds)
    {
        for (auto it = known.begin(); it != known.end();)
            it = std::find (sampleIds.begin(), sampleIds.end(), it->first) == sampleIds.end() ? known.erase (it) : std::next (it);
    }
    void clear()
    {
        known.clear();
        rereading = false;
        ++epoch;
    }

    // A read again of changed rows is on its way: no other starts meanwhile.
    bool rereading = false;
    // Raised by clear: a read started before it is not put.
    int epoch = 0;

    static StackSlotSamples& of (const StackController& controller) { return all()[&controller]; }
    static void release (const StackController& controller) { all().erase (&controller); }

private:
    static std::map<const StackController*, StackSlotSamples>& all()
    {
        static std::map<const StackController*, StackSlotSamples> samples;
        return samples;
    }

    std::map<int, Read> known;
};
