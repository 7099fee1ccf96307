#pragma once

#include "BrowserFilter.h"

#include <juce_core/juce_core.h>

// The index that holds an order's rows in that order (NOT INDEXED: the table itself, in id
// order); empty for the orders no single index delivers. One place, so that every reader
// names the same indexes.
juce::String orderIndexing (const BrowserFilter& filter);
