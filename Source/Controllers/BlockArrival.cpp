/*
 * Holds the row block being handed over in one file-wide value; each Scope sets it and restores
 * the previous one, so scopes nest.
 */
#include "BlockArrival.h"

namespace BlockArrival
{
namespace
{
std::optional<Rows> handedOver;
} // namespace

std::optional<Rows> current() noexcept
{
    return handedOver;
}

Scope::Scope (Rows rows) noexcept : previous (handedOver)
{
    handedOver = rows;
}

Scope::~Scope()
{
    handedOver = previous;
}
} // namespace BlockArrival
