#pragma once

#include <juce_core/juce_core.h>

#include <set>
#include <tuple>

// One list of library samples: which SAMPLES rows belong to it and in what order.
// A plain value built by the browser, the stacks and the library doctor, compiled to
// SQL by SampleQueryService::compileFilter. Every field at its default adds no condition.
struct BrowserFilter
{
    juce::String searchText;
    std::set<int> categories;          // empty = any category
    std::set<juce::String> tags;       // all must be present
    int bpmMin = 0;                    // 0 or less = no lower bound
    int bpmMax = 200;                  // 200 or more = no upper bound
    int key = -1;                      // pitch class 0..11, -1 = any
    juce::String scale;                // "Major", "Minor" or empty; no stored column, no condition
    int durationClass = 0;             // 0 any, 1 short, 2 medium, 3 long
    int loopMode = 0;                  // 0 any, 1 loops only, 2 one-shots only
    juce::Array<juce::String> excludedFolders; // folders whose files are hidden
    juce::String folderScope;          // folder the list is limited to; empty = whole library
    int sortColumn = 0;                // 1 shuffle, 2 folder, 3 name, 4 duration, 5 key, 6 tempo, 7 favourite, 8 variation, else ID
    bool sortAscending = true;
    int shuffleSeed = 0;               // pivot of the shuffle order
    bool useFts = false;               // search words through the full-text table
    int variationSetId = -1;
    int variationSourceId = -1;
    bool variationsOnly = false;
    int minRating = 0;                 // 0 = off
    bool matchReference = false;
    int referenceBpm = 0;
    int referenceKey = -1;
    int bpmTolerance = 5;              // at least 1 is used
    bool basketOnly = false;
    int crateId = -1;
    bool favouritesOnly = false;
    bool recent50 = false;
    bool recent500 = false;

    // Field by field: equal filters list the same rows in the same order.
    bool operator== (const BrowserFilter& o) const;
    bool operator!= (const BrowserFilter& o) const { return ! (*this == o); }
};

inline bool BrowserFilter::operator== (const BrowserFilter& o) const
{
    const auto fields = [] (const BrowserFilter& f)
    {
        return std::tie (f.searchText, f.categories, f.tags, f.bpmMin, f.bpmMax, f.key, f.scale, f.durationClass, f.loopMode,
                         f.excludedFolders, f.folderScope, f.sortColumn, f.sortAscending, f.shuffleSeed, f.useFts,
                         f.variationSetId, f.variationSourceId, f.variationsOnly, f.minRating, f.matchReference,
                         f.referenceBpm, f.referenceKey, f.bpmTolerance, f.basketOnly, f.crateId, f.favouritesOnly,
                         f.recent50, f.recent500);
    };
    return fields (*this) == fields (o);
}
