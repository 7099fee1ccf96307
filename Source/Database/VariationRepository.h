#pragma once

class SqliteConnection;

// Variation sets and their members (VARIATION_SETS, VARIATION_MEMBERS).
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it: reads use the connection's read rule, writes its writer lock.
class VariationRepository
{
public:
    explicit VariationRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

private:
    SqliteConnection& connection;

    VariationRepository (const VariationRepository&) = delete;
    VariationRepository& operator= (const VariationRepository&) = delete;
};
