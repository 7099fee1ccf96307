#pragma once

#include <juce_core/juce_core.h>

#include <set>

// A stack slot's filter: the sound categories and tags its random pick must match, and
// its stored text. The text is "" for no filter, else one line of JSON with the
// "categories" (ascending codes) and the "tags" (ascending); reading is lenient.
// A value type; any thread.
struct SlotFilter
{
    std::set<int> categories;
    std::set<juce::String> tags;

    bool isEmpty() const noexcept { return categories.empty() && tags.empty(); }

    // Empty for text that is empty, not JSON or not an object. Category elements become
    // integers; tags are trimmed and empty ones dropped.
    static SlotFilter parse (const juce::String& text);

    // "" when empty; non-ASCII tag characters are written as UTF-8, not escaped.
    juce::String toJson() const;

    // "All" when empty, else the category words in code order ("?" for a code without
    // one) and then the tags, joined with ", ".
    juce::String label() const;

    // The slot filter popup's chip click: -1 ("all") clears categories and tags; any
    // other code is taken out when present, else added.
    void toggle (int code);

    // The word of a category code in labels and chips; "?" when it has none.
    static juce::String categoryWord (int code);

    bool operator== (const SlotFilter& o) const { return categories == o.categories && tags == o.tags; }
};
