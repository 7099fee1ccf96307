#pragma once

#include <optional>

// Whether the browser's onRowsChanged is handing over one block read into the list on show
// (its rows [firstRow, endRow) got their records; the list's length and order did not
// change) or a list of its own. The browser controller opens a Scope around that call for a
// block; a listener asks current() inside it, to redraw those rows alone. Message thread only.
namespace BlockArrival
{
struct Rows
{
    int firstRow = 0, endRow = 0;
};

// The block being handed over; empty outside such a hand-over.
std::optional<Rows> current() noexcept;

class Scope
{
public:
    explicit Scope (Rows rows) noexcept;
    ~Scope();
    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

private:
    std::optional<Rows> previous;
};
} // namespace BlockArrival
