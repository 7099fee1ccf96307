// A slot's filter: its stored text, read leniently and written in one fixed form with
// UTF-8 tags; its label; and the chip toggle.
#include "Controllers/SlotFilter.h"

#include <gtest/gtest.h>

TEST (ControllersSlotFilter, ReadsLenientlyAndWritesOneForm)
{
    struct Case
    {
        const char* text;
        std::set<int> categories;
        std::set<juce::String> tags;
    };
    // Unusable text or a value of the wrong type gives an empty filter rather than an error. In
    // the long case the quoted "3" is read as a number, the repeated 1 collapses, tags are
    // trimmed, blank ones dropped and the unknown key ignored.
    const Case cases[] = {
        { "", {}, {} },
        { "   ", {}, {} },
        { "{}", {}, {} },
        { "not json", {}, {} },
        { "[1, 2]", {}, {} },
        { "{\"categories\": 3}", {}, {} },
        { " {\"categories\": [1, \"3\", 1], \"tags\": [\" dusty \", \"\", \"  \", \"warm\"], \"other\": 9} ", { 1, 3 }, { "dusty", "warm" } },
        { "{\"tags\": [\"b\", \"a\"]}", {}, { "a", "b" } },
    };
    for (const auto& c : cases)
    {
        const auto filter = SlotFilter::parse (c.text);
        EXPECT_EQ (filter.categories, c.categories) << c.text;
        EXPECT_EQ (filter.tags, c.tags) << c.text;
    }

    SlotFilter f;
    // An empty filter is written as empty text, not as "{}". Once either set has an entry, both
    // keys are written.
    EXPECT_EQ (f.toJson(), "");
    // The set orders its values, so adding 6 before 1 still writes [1, 6] and equal filters give
    // equal text.
    f.categories = { 6, 1 };
    EXPECT_EQ (f.toJson(), "{\"categories\": [1, 6], \"tags\": []}");
    f.tags = { "warm", "dusty" };
    EXPECT_EQ (f.toJson(), "{\"categories\": [1, 6], \"tags\": [\"dusty\", \"warm\"]}");
    f.categories.clear();
    EXPECT_EQ (f.toJson(), "{\"categories\": [], \"tags\": [\"dusty\", \"warm\"]}");

    // Non-ASCII stays UTF-8; quotes, backslashes and control characters are escaped; the
    // text reads back to the same filter.
    SlotFilter odd;
    odd.tags = { juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x99\xaa"), "say \"hi\"\\now", juce::String ("tab\there") };
    const auto json = odd.toJson();
    EXPECT_TRUE (json.contains (juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x99\xaa"))) << json;
    // Unescaped once for C++, this looks for each quote preceded by one backslash and for the
    // single backslash doubled.
    EXPECT_TRUE (json.contains ("say \\\"hi\\\"\\\\now")) << json;
    EXPECT_TRUE (json.contains ("tab\\there")) << json;
    EXPECT_FALSE (json.containsChar ('\n'));
    EXPECT_EQ (SlotFilter::parse (json), odd);
}

TEST (ControllersSlotFilter, LabelNamesCategoriesThenTags)
{
    SlotFilter f;
    EXPECT_EQ (f.label(), "All");
    f.categories = { 6, 1 };
    f.tags = { "dusty" };
    EXPECT_EQ (f.label(), "kicks, perc, dusty");
    f.categories = { 5, 11 };
    f.tags.clear();
    // Category 5 has no word, so it shows as "?" instead of disappearing from the label.
    EXPECT_EQ (f.label(), "?, guitar");
    EXPECT_EQ (SlotFilter::categoryWord (3), "hi-hats");
    EXPECT_EQ (SlotFilter::categoryWord (-1), "?");
}

TEST (ControllersSlotFilter, ToggleAddsRemovesAndAllClears)
{
    auto f = SlotFilter::parse ("{\"categories\": [5], \"tags\": [\"lofi\"]}");
    f.toggle (2);
    EXPECT_EQ (f.categories, (std::set<int> { 2, 5 }));
    f.toggle (2);
    EXPECT_EQ (f.categories, (std::set<int> { 5 }));
    EXPECT_EQ (f.tags.size(), 1u);
    // -1 stands for the "all" choice and clears the tags too, whereas toggling a category leaves
    // them alone.
    f.toggle (-1);
    EXPECT_TRUE (f.isEmpty());
    EXPECT_EQ (f.toJson(), "");

    // The only category clicked again leaves no filter at all.
    SlotFilter one;
    one.toggle (1);
    one.toggle (1);
    EXPECT_EQ (one.toJson(), "");
}
