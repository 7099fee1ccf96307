#pragma once

class SqliteConnection;

// The basket of samples (BASKET).
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it: reads use the connection's read rule, writes its writer lock.
class BasketRepository
{
public:
    explicit BasketRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

private:
    SqliteConnection& connection;

    BasketRepository (const BasketRepository&) = delete;
    BasketRepository& operator= (const BasketRepository&) = delete;
};
