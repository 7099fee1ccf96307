#pragma once

#include "Database/DatabaseManager.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velto::test
{
// Runs SQL on the library's writer connection, behind the manager's back.
bool exec (DatabaseManager&, const juce::String& sql);

// Gives every row a shuffle key fixed by its id: a hash spread over the whole key range, as
// the library's random keys are, so that how deep a list's rows lie in the shuffle is the
// same from run to run (a bound on the work of a shuffled page then holds or fails every time).
// Another seed gives another order, as another library's keys would.
bool fixShuffleKeys (DatabaseManager&, std::uint64_t seed = 1);

// Every id the compiled SQL of the filter selects, in its order: the definition the
// service's faster roads must reproduce.
std::vector<int> idsByCompiledSql (DatabaseManager&, const BrowserFilter&);

// Each member's position at both ends and inside the list, no position for a sample that
// does not exist or is outside the list, and the whole id list: all as `expected` has them.
void expectPositionsAndIds (DatabaseManager&, const BrowserFilter&, const std::vector<int>& expected, const std::string& label);

struct NamedFilter
{
    const char* name;
    std::function<void (BrowserFilter&)> set;
};

// Each filter in every order the browser offers (columns 0 to 8, up and down), searched by
// the full-text index. The shuffle has one direction: its two runs take a pivot below and
// above the middle of the keys. The label reads "<when>, <filter>, sort <column> asc|desc".
void forEveryOrder (const std::vector<NamedFilter>&, const std::string& when,
                    const std::function<void (const BrowserFilter&, const std::string& label)>& check);
} // namespace velto::test
