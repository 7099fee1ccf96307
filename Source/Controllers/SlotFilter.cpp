/*
 * Converts a slot's filter between its stored line of JSON, its two sets and the words shown for
 * it. parse takes what it can and leaves the rest empty, while toJson writes from the ordered
 * sets, so equal filters give equal text. An empty filter is the empty text in one direction and
 * no restriction in the other.
 */
#include "SlotFilter.h"

#include "UI/FileBrowserPanel.h"

namespace
{
juce::String quoted (const juce::String& text)
{
    // JUCE's writer escapes every non-ASCII character; the stored form keeps UTF-8.
    juce::String out ("\"");
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                if (c < 0x20)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out += juce::String::charToString (c);
        }
    }
    return out + "\"";
}
} // namespace

SlotFilter SlotFilter::parse (const juce::String& text)
{
    SlotFilter filter;
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return filter;

    juce::var parsed;
    if (juce::JSON::parse (trimmed, parsed).failed() || ! parsed.isObject())
        return filter;

    // A missing key, or a value that is no array, gives a null pointer here and leaves that set
    // empty.
    if (const auto* codes = parsed["categories"].getArray())
        for (const auto& code : *codes)
            filter.categories.insert ((int) code);
    if (const auto* tags = parsed["tags"].getArray())
        for (const auto& tag : *tags)
            if (const auto t = tag.toString().trim(); t.isNotEmpty())
                filter.tags.insert (t);
    return filter;
}

juce::String SlotFilter::toJson() const
{
    if (isEmpty())
        return {};

    juce::StringArray codes, words;
    for (auto code : categories)
        codes.add (juce::String (code));
    for (const auto& tag : tags)
        words.add (quoted (tag));
    return "{\"categories\": [" + codes.joinIntoString (", ") + "], \"tags\": [" + words.joinIntoString (", ") + "]}";
}

juce::String SlotFilter::categoryWord (int code)
{
    // A negative code gives "?" even if a chip carries it.
    for (const auto& chip : FileBrowserPanel::kCategoryFilters)
        if (chip.code == code && code >= 0)
            return chip.label;
    return "?";
}

juce::String SlotFilter::label() const
{
    if (isEmpty())
        return "All";
    juce::StringArray parts;
    for (auto code : categories)
        parts.add (categoryWord (code));
    for (const auto& tag : tags)
        parts.add (tag);
    return parts.joinIntoString (", ");
}

void SlotFilter::toggle (int code)
{
    if (code < 0)
    {
        categories.clear();
        tags.clear();
        return;
    }
    // erase returns how many it removed: from {2, 5}, code 5 leaves {2}, and 5 again puts it back.
    if (categories.erase (code) == 0)
        categories.insert (code);
}
