#pragma once

#include "SampleRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The edits shown in the browser's rows (a star, tags, a rating, a tempo set by hand, an
// analysis result) that rows read from the library may not hold yet. A read brings a row
// as the library held it when the read ran: without an edit whose write still waits (behind
// a busy writer), and without one written after the read ran, though its hand-back came
// first. Stored as read, such a row would put the old value back, and the next click on it
// would build on that. Rows are caught up instead with every edit still waiting and every
// edit written since their read was asked for, in the order the edits were made.
// An edit is kept while it waits, and after that while a read older than its write is on
// its way.
// Owned by SampleCache. Any thread; every call takes the log's one lock. Patches run under
// it and must only change the record they are given.
class RowEditLog
{
public:
    using Patch = std::function<void (SampleRecord&)>;
    using EditId = std::uint64_t;

    // A read of rows on its way; it holds back the edits written after it was asked for
    // until it is dropped. Keep it with the read's work and hand-back, so that a read
    // abandoned anywhere lets them go.
    class Read
    {
    public:
        ~Read();
        Read (const Read&) = delete;
        Read& operator= (const Read&) = delete;

    private:
        friend class RowEditLog;
        struct State;
        Read (std::shared_ptr<State> s, std::uint64_t began) : state (std::move (s)), stamp (began) {}
        std::shared_ptr<State> state;
        std::uint64_t stamp;
    };
    using ReadTicket = std::shared_ptr<const Read>;

    RowEditLog();

    // Taken on the message thread as a read of rows is asked for, before any of its work runs.
    ReadTicket beginRead();
    // An edit shown now whose write has landed (a write's hand-back).
    void add (std::vector<int> sampleIds, Patch patch);
    // An edit shown before its write lands; written() once it has (or was dropped).
    EditId addWaiting (std::vector<int> sampleIds, Patch patch);
    void written (EditId edit);
    // Applies to the record every edit of its sample written after the read was asked for,
    // in the order written, then every edit still waiting, in the order made. A null ticket
    // catches up nothing.
    void catchUp (const ReadTicket& read, SampleRecord& record) const;
    // The edits of its sample still waiting, in the order made: they land after any written.
    void applyWaiting (SampleRecord& record) const;
    // The library went: its ids name other samples now.
    void clear();

    // Edits kept. For tests.
    size_t numKept() const;

private:
    void applyWaitingLocked (SampleRecord& record) const;

    std::shared_ptr<Read::State> state;
};
