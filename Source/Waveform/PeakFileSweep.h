#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class DatabaseManager;

// Reclaims the peak files ("<sample id>.vhpk") of samples the library no longer has: a
// removed folder takes thousands of samples whose ids nobody holds any more. Stateless;
// any thread but the message thread (it lists a folder and reads every sample id).
namespace PeakFileSweep
{
// Deletes the peak files in `folder` whose sample has no row; returns how many. Nothing
// when the ids could not be read. shouldStop, asked now and then, ends it early.
int removeOrphans (DatabaseManager&, const juce::File& folder, const std::function<bool()>& shouldStop = {});

// Deletes what a run that ended before its background deletes could leave: the folders
// set aside beside `folder` when it was emptied ("<folder name>.old-<ms>") and the peak
// files renamed away inside it ("<id>.vhpk.retired-<n>"). Returns how many were removed.
int removeLeftovers (const juce::File& folder, const std::function<bool()>& shouldStop = {});
} // namespace PeakFileSweep
