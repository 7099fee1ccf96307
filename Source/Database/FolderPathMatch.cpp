#include "FolderPathMatch.h"

#include "SampleQueryService.h"

std::optional<FolderPathMatch> FolderPathMatch::forFolder (const juce::String& folderPath)
{
    if (folderPath.trim().isEmpty())
        return std::nullopt;

    auto trimmed = folderPath;
    while (trimmed.endsWithChar ('/'))
        trimmed = trimmed.dropLastCharacters (1);

    FolderPathMatch match;
    match.exact = trimmed.isEmpty() ? juce::String ("/") : trimmed;
    const auto [lower, upper] = SampleQueryService::folderRange (match.exact);
    match.lower = lower;
    match.upper = upper;
    return match;
}

bool FolderPathMatch::matches (const juce::String& path) const
{
    // Starting with lower is the same as lying in [lower, upper): no character sorts
    // between "/" and "0".
    return path == exact || path.startsWith (lower);
}
