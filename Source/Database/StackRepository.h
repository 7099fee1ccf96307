#pragma once

class SqliteConnection;

// Stacks and their slots (STACKS, STACK_SLOTS).
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it: reads use the connection's read rule, writes its writer lock.
class StackRepository
{
public:
    explicit StackRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

private:
    SqliteConnection& connection;

    StackRepository (const StackRepository&) = delete;
    StackRepository& operator= (const StackRepository&) = delete;
};
