// The batch export dialog as a component: its texts, combos, start values, phases and
// layout, the destination chooser's answer, and a short export run to its report.
#include "Audio/AudioFileOpener.h"
#include "UI/BatchExportDialog.h"
#include "Database/DatabaseManager.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;
using Item = BatchExportJob::ItemResult;

namespace
{
// The members are built in the order they are declared, whatever the initialiser list says. The
// formats therefore have to stand before the dialog, which is given them in its constructor, and
// they are destroyed only after it.
struct DialogFixture
{
    explicit DialogFixture (std::vector<int> ids, juce::Array<juce::File> folders = {}, int depth = 0, double rate = 0.0,
                            int channels = 0)
        : home (makeTempFolder ("export-dialog")),
          database (home.getChildFile ("velto.db")),
          dialog (database, formats, std::make_shared<const std::vector<int>> (std::move (ids)), std::move (folders), depth, rate,
                  channels)
    {
        // The formats are registered after the dialog exists. That works because a JUCE format
        // manager cannot be copied: the dialog refers to this same object and finds the formats in
        // it by the time a run starts.
        AudioFileOpener::registerFormats (formats);
        dialog.revealFolder = [this] (const juce::File& f) { revealed.add (f.getFullPathName()); };
    }

    juce::File home;
    DatabaseManager database;
    juce::AudioFormatManager formats;
    BatchExportDialog dialog;
    juce::StringArray revealed;
};

// The status is a plain int, so that the text tests can also pass values outside the known
// results, such as 7 and 9.
Item item (const juce::String& name, int status, const juce::String& message = {})
{
    Item i;
    i.fileName = name;
    i.status = status;
    i.message = message;
    return i;
}
} // namespace

TEST (UIBatchExportDialog, TitleCountsTheSamples)
{
    // The fixture's database is empty, so ids 4 and 5 name no stored sample. The title counts the
    // ids handed over and not the rows found for them.
    const std::pair<std::vector<int>, const char*> cases[] = { { {}, "Export 0 selected samples" },
                                                               { { 4 }, "Export 1 selected sample" },
                                                               { { 4, 5 }, "Export 2 selected samples" } };
    for (const auto& [ids, title] : cases)
    {
        DialogFixture f (ids, juce::File::getSpecialLocation (juce::File::tempDirectory));
        EXPECT_EQ (f.dialog.titleLabel.getText(), title);
        // The folder is looked at off the message thread; until then nothing can start.
        EXPECT_FALSE (f.dialog.startButton.isEnabled());
        // The result of the folder check needs the message loop to run, hence the pumping. Once it
        // is in, only the number of samples decides whether the button is enabled.
        ASSERT_TRUE (pumpUntil ([&] { return f.dialog.hasUsableDestination(); }));
        // No samples: "Start Export" can never be pressed.
        EXPECT_EQ (f.dialog.startButton.isEnabled(), ! ids.empty());
    }
}

TEST (UIBatchExportDialog, CombosStartFromTheCallersValues)
{
    // The first three fields are what the caller passes in; the ids and the summary are what the
    // dialog should make of them.
    struct Case
    {
        int depth;
        double rate;
        int channels;
        int depthId, rateId;
        const char* summary;
    };
    // A value without a matching item falls back to id 1, the source's own: 22050 Hz does so in
    // the second row. In the last row 33 does too, although the float item has id 34. The channel
    // count has no combo in these checks and shows up only in the summary, as mono, stereo or a
    // number with "ch".
    const Case cases[] = {
        { 0, 0.0, 0, 1, 1, "WAV  -  Original bit depth  -  Original SR  -  Original channels" },
        { 24, 22050.0, 1, 25, 1, "WAV  -  24-bit  -  Original SR  -  mono" },
        { 16, 48000.0, 2, 17, 48001, "WAV  -  16-bit  -  48000 Hz  -  stereo" },
        { 32, 96000.0, 6, 33, 96001, "WAV  -  32-bit  -  96000 Hz  -  6 ch" },
        { 33, 44100.0, 0, 1, 44101, "WAV  -  Original bit depth  -  44100 Hz  -  Original channels" },
    };
    for (const auto& c : cases)
    {
        DialogFixture f ({ 1 }, {}, c.depth, c.rate, c.channels);
        EXPECT_EQ (f.dialog.formatCombo.getSelectedId(), 2);
        EXPECT_EQ (f.dialog.bitDepthCombo.getSelectedId(), c.depthId) << c.depth;
        EXPECT_EQ (f.dialog.sampleRateCombo.getSelectedId(), c.rateId) << c.rate;
        EXPECT_EQ (f.dialog.summaryLabel.getText(), c.summary);
    }

    // Item ids are the values plus one; a change of choice rewrites the summary.
    DialogFixture f ({ 1 });
    juce::StringArray depths, rates, formats;
    // Each item is written as text=id, so the joined string pins the wording, the ids and the
    // order at once. The ids are shifted by one because a JUCE combo box uses id 0 for no
    // selection.
    for (int i = 0; i < f.dialog.bitDepthCombo.getNumItems(); ++i)
        depths.add (f.dialog.bitDepthCombo.getItemText (i) + "=" + juce::String (f.dialog.bitDepthCombo.getItemId (i)));
    for (int i = 0; i < f.dialog.sampleRateCombo.getNumItems(); ++i)
        rates.add (f.dialog.sampleRateCombo.getItemText (i) + "=" + juce::String (f.dialog.sampleRateCombo.getItemId (i)));
    for (int i = 0; i < f.dialog.formatCombo.getNumItems(); ++i)
        formats.add (f.dialog.formatCombo.getItemText (i) + "=" + juce::String (f.dialog.formatCombo.getItemId (i)));
    EXPECT_EQ (depths.joinIntoString (","), "Same as Source=1,16-bit=17,24-bit=25,32-bit=33,32-bit float=34");
    EXPECT_EQ (rates.joinIntoString (","), "Same as Source=1,44.1 kHz=44101,48 kHz=48001,88.2 kHz=88201,96 kHz=96001");
    EXPECT_EQ (formats.joinIntoString (","), "Same as Source=1,WAV=2,AIFF=3,FLAC=4,Ogg Vorbis=5");
    // The synchronous notification runs the change handler before the call returns, so the summary
    // can be read without pumping messages.
    f.dialog.formatCombo.setSelectedId (4, juce::sendNotificationSync);
    f.dialog.bitDepthCombo.setSelectedId (34, juce::sendNotificationSync);
    EXPECT_EQ (f.dialog.summaryLabel.getText(), "FLAC  -  32-bit float  -  Original SR  -  Original channels");
}

TEST (UIBatchExportDialog, JobSettingsFromTheCombos)
{
    struct Case
    {
        int formatId, depthId, rateId, channels;
        BatchExportSettings expected;
    };
    // Taking one from an id gives the setting: 17 becomes 16 bits and 44101 becomes 44100 Hz. Id 0
    // is the exception, as an empty format combo yields format 1, WAV, and not -1. Channels pass
    // through unchanged, since they are not an id.
    const Case cases[] = {
        { 2, 1, 1, 0, { 1, 0, 0.0, 0 } },
        { 1, 17, 44101, 2, { 0, 16, 44100.0, 2 } },
        { 5, 34, 96001, 1, { 4, 33, 96000.0, 1 } },
        { 0, 0, 0, 3, { 1, 0, 0.0, 3 } }, // nothing selected
    };
    for (const auto& c : cases)
    {
        const auto s = BatchExportDialog::settingsFromIds (c.formatId, c.depthId, c.rateId, c.channels);
        EXPECT_EQ (s.format, c.expected.format);
        EXPECT_EQ (s.bitDepth, c.expected.bitDepth);
        EXPECT_EQ (s.sampleRate, c.expected.sampleRate);
        EXPECT_EQ (s.numChannels, c.expected.numChannels);
    }
    // The summary follows the same rule for ids of 0: WAV, with everything else as in the source.
    EXPECT_EQ (BatchExportDialog::formatSummaryString (0, 0, 0, 0),
               "WAV  -  Original bit depth  -  Original SR  -  Original channels");
    EXPECT_EQ (BatchExportDialog::formatSummaryString (1, 25, 88201, 4), "Same as Source  -  24-bit  -  88200 Hz  -  4 ch");
    EXPECT_EQ (BatchExportDialog::formatSummaryString (3, 33, 0, 0), "AIFF  -  32-bit  -  Original SR  -  Original channels");
}

TEST (UIBatchExportDialog, ProgressAndReportTexts)
{
    // The separator lies outside ASCII, and juce::String takes a plain char pointer as ASCII, so
    // the bytes have to go through fromUTF8.
    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    EXPECT_EQ (BatchExportDialog::formatProgress (1, 3, item ("a.wav", Item::Exported)), "1 / 3" + dot + "a.wav");
    EXPECT_EQ (BatchExportDialog::formatProgress (2, 3, item ("b.wav", Item::Missing)), "2 / 3" + dot + "missing: b.wav");
    EXPECT_EQ (BatchExportDialog::formatProgress (3, 3, item ("c.wav", Item::Failed)), "3 / 3" + dot + "failed: c.wav");
    EXPECT_EQ (BatchExportDialog::formatProgress (3, 3, item ("c.wav", Item::Cancelled)), "3 / 3" + dot + "cancelled");
    // An unknown status still advances the count but adds no name or reason after the separator.
    EXPECT_EQ (BatchExportDialog::formatProgress (3, 3, item ("c.wav", 9)), "3 / 3" + dot);

    BatchExportJob::Summary fine;
    fine.items = { item ("a.wav", Item::Exported) };
    fine.exported = 1;
    EXPECT_EQ (BatchExportDialog::formatReport (fine),
               "Exported 1" + dot + "Failed 0" + dot + "Missing 0" + dot + "Cancelled 0\n\nAll files exported successfully.\n");
    // An empty summary reads as a success too: the closing sentence depends on there being nothing
    // to list, not on a file having been exported.
    EXPECT_TRUE (BatchExportDialog::formatReport ({}).endsWith ("\n\nAll files exported successfully.\n"));

    BatchExportJob::Summary mixed;
    // The five items cover the branches of a report line. An exported item gets no line, an empty
    // message drops the dash, and an empty name leaves the tag followed directly by the dash.
    // Status 7 is in none of the counters set below, yet it is still listed, under [?].
    mixed.items = { item ("a.wav", Item::Exported), item ("b.wav", Item::Missing, "File not found"),
                    item ("c.wav", Item::Failed), item ("", Item::Cancelled, "Cancelled before start"),
                    item ("d.wav", 7, "odd") };
    mixed.exported = 1;
    mixed.missing = 1;
    mixed.failed = 1;
    mixed.cancelled = 1;
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    EXPECT_EQ (BatchExportDialog::formatReport (mixed),
               "Exported 1" + dot + "Failed 1" + dot + "Missing 1" + dot + "Cancelled 1\n\n" + "[MISSING] b.wav" + dash
                   + "File not found\n[FAILED] c.wav\n[CANCELLED] " + dash + "Cancelled before start\n[?] d.wav" + dash + "odd\n");
}

TEST (UIBatchExportDialog, StartValuesFallBackToDesktopThenHome)
{
    const auto folder = makeTempFolder ("export-start");
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    // Negative depth and rate mean that no choice was stored: the depth becomes 24 and the rate
    // the last argument, 48000. The next call passes 16 and 44100, which are kept although that
    // default rate is still 48000.
    auto v = BatchExportDialog::startValuesFor (-1, -1.0, 2, folder.getFullPathName(), 48000.0);
    EXPECT_EQ (v.folders, juce::Array<juce::File> (folder));
    EXPECT_EQ (v.bitDepth, 24);
    EXPECT_EQ (v.sampleRate, 48000.0);
    EXPECT_EQ (v.numChannels, 2);
    v = BatchExportDialog::startValuesFor (16, 44100.0, 0, {}, 48000.0);
    EXPECT_EQ (v.bitDepth, 16);
    EXPECT_EQ (v.sampleRate, 44100.0);
    EXPECT_TRUE (v.folders.isEmpty());
    // A relative path is dropped at this stage, before the disk is looked at, so the list of
    // folders stays empty.
    EXPECT_TRUE (BatchExportDialog::startValuesFor (0, 0.0, 0, "relative/path", 44100.0).folders.isEmpty());

    // What the dialog lands on once it has looked: the default folder, else the desktop, or
    // the home folder when there is no desktop either.
    const auto landsOn = [] (const juce::String& defaultFolder)
    {
        const auto start = BatchExportDialog::startValuesFor (0, 0.0, 0, defaultFolder, 44100.0);
        DialogFixture f ({ 1 });
        // The fixture only lends its database and formats. The dialog under test is this second
        // one, built with a last argument of true, and it goes on to the desktop and the home
        // folder when the given folders fail.
        BatchExportDialog d (f.database, f.formats, std::make_shared<const std::vector<int>> (std::vector<int> { 1 }),
                             start.folders, 0, 0.0, 0, {}, true);
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // lambda that returns a file.
        EXPECT_TRUE (pumpUntil ([&] { return d.hasUsableDestination(); }));
        EXPECT_EQ (d.destinationLabel.getText(), d.getDestination().getFullPathName());
        return d.getDestination();
    };
    const auto gone = folder.getChildFile ("gone");
    const bool hadDesktop = desktop.isDirectory();
    ASSERT_TRUE (desktop.createDirectory());
    EXPECT_EQ (landsOn (folder.getFullPathName()), folder);
    EXPECT_EQ (landsOn (gone.getFullPathName()), desktop);
    EXPECT_EQ (landsOn ("relative/path"), desktop);
    ASSERT_TRUE (desktop.deleteRecursively());
    EXPECT_EQ (landsOn (gone.getFullPathName()), home);
    if (hadDesktop)
        desktop.createDirectory();

    // None of them a folder: the last is shown, and nothing can start.
    const auto file = folder.getChildFile ("file.txt");
    ASSERT_TRUE (file.replaceWithText ("x"));
    // The pair holds the folder and whether it really is one. A file counts as little as a missing
    // path: the first list ends on its last entry with false, while the second skips the file and
    // finds the folder.
    EXPECT_EQ (BatchExportDialog::firstFolderOf ({ gone, file }, false), std::make_pair (file, false));
    EXPECT_EQ (BatchExportDialog::firstFolderOf ({ file, folder }, false), std::make_pair (folder, true));
    DialogFixture f ({ 1 }, { gone, file });
    // The label changes once the look at the folders is over. The short pumping after it gives a
    // late update the chance to enable the button, so the two checks below do not pass merely by
    // being early.
    ASSERT_TRUE (pumpUntil ([&] { return f.dialog.destinationLabel.getText() == file.getFullPathName(); }));
    pumpFor (50);
    EXPECT_FALSE (f.dialog.hasUsableDestination());
    EXPECT_FALSE (f.dialog.startButton.isEnabled());
}

TEST (UIBatchExportDialog, PhaseLayoutAndTheChoosersAnswer)
{
    // Without folders there is nothing to look at, so the label and the disabled button can be
    // checked at once.
    DialogFixture f ({ 1, 2 });
    auto& d = f.dialog;
    EXPECT_EQ (d.getPhase(), BatchExportDialog::settingsPhase);
    EXPECT_EQ (d.destinationLabel.getText(), "(No folder chosen)");
    EXPECT_FALSE (d.startButton.isEnabled());
    EXPECT_EQ (d.getWidth(), 560);
    EXPECT_EQ (d.getHeight(), 360);
    EXPECT_EQ (d.cancelButton.getButtonText(), "Cancel");
    EXPECT_FALSE (d.progressBar.isVisible());
    EXPECT_FALSE (d.resultsEditor.isVisible());
    EXPECT_TRUE (d.openWhenDoneToggle.getToggleState());

    // Rows from the top, buttons on the bottom right.
    EXPECT_EQ (d.titleLabel.getBounds(), juce::Rectangle<int> (16, 16, 528, 24));
    EXPECT_EQ (d.formatLabel.getBounds(), juce::Rectangle<int> (16, 50, 110, 28));
    EXPECT_EQ (d.formatCombo.getBounds(), juce::Rectangle<int> (134, 50, 410, 28));
    EXPECT_EQ (d.bitDepthCombo.getBounds().getY(), 118);
    EXPECT_EQ (d.chooseButton.getBounds(), juce::Rectangle<int> (448, 156, 96, 28));
    EXPECT_EQ (d.destinationLabel.getBounds(), juce::Rectangle<int> (16, 156, 424, 28));
    EXPECT_EQ (d.summaryLabel.getBounds().getY(), 190);
    EXPECT_EQ (d.openWhenDoneToggle.getBounds().getY(), 216);
    EXPECT_EQ (d.startButton.getBounds(), juce::Rectangle<int> (404, 312, 140, 32));
    EXPECT_EQ (d.cancelButton.getBounds(), juce::Rectangle<int> (282, 312, 110, 32));

    // The chooser's answer: a file or a missing folder is ignored, a folder is taken.
    const auto folder = makeTempFolder ("export-chosen");
    const auto file = folder.getChildFile ("x.txt");
    file.replaceWithText ("x");
    // The handler is called directly, so no chooser window opens.
    d.destinationChosen (file);
    d.destinationChosen (folder.getChildFile ("missing"));
    EXPECT_FALSE (d.startButton.isEnabled());
    // This answer takes effect within the call, without any pumping, unlike the folders given to
    // the constructor.
    d.destinationChosen (folder);
    EXPECT_EQ (d.destinationLabel.getText(), folder.getFullPathName());
    EXPECT_TRUE (d.startButton.isEnabled());
}

TEST (UIBatchExportDialog, ARunEndsInItsReportAndRevealsTheFolder)
{
    const auto out = makeTempFolder ("export-run");
    // This fixture's own dialog has no samples and is not run. The ids exist only after the
    // insert, so the dialog that exports is built below, on the fixture's database and formats.
    DialogFixture f ({}, out);
    const auto source = f.home.getChildFile ("tone.wav");
    ASSERT_TRUE (writeMono (source, sine (440.0, 0.2, 44100.0)));
    // The batch counts both paths as inserted although gone.wav was never written. That row is
    // what later makes the run report a missing file.
    ASSERT_EQ (f.database.insertSampleBatch ({ source.getFullPathName(), f.home.getChildFile ("gone.wav").getFullPathName() }), 2);
    const int id = *f.database.getSampleIdByFilepath (source.getFullPathName());
    const int goneId = *f.database.getSampleIdByFilepath (f.home.getChildFile ("gone.wav").getFullPathName());

    BatchExportDialog d (f.database, f.formats, std::make_shared<const std::vector<int>> (std::vector<int> { id, goneId }), out, 16, 48000.0, 0);
    // The paths go into the fixture's list, which outlives this dialog because the dialog is
    // declared after it.
    d.revealFolder = [&] (const juce::File& folder) { f.revealed.add (folder.getFullPathName()); };
    d.formatCombo.setSelectedId (4, juce::sendNotificationSync); // FLAC
    // The button waits for the folder check, and the run is started only after that.
    ASSERT_TRUE (pumpUntil ([&] { return d.startButton.isEnabled(); }));
    d.startExport();
    // No messages are pumped between the start and these checks, so they see what startExport
    // itself has switched over: the phase, the height and the disabled controls.
    EXPECT_EQ (d.getPhase(), BatchExportDialog::runningPhase);
    EXPECT_EQ (d.getHeight(), 420);
    EXPECT_TRUE (d.progressBar.isVisible());
    EXPECT_FALSE (d.startButton.isEnabled());
    EXPECT_FALSE (d.formatCombo.isEnabled());
    EXPECT_EQ (d.progressBar.getBounds(), juce::Rectangle<int> (16, 246, 528, 20));

    ASSERT_TRUE (pumpUntil ([&] { return d.getPhase() == BatchExportDialog::summaryPhase; }, 15000));
    EXPECT_EQ (d.getHeight(), 560);
    EXPECT_FALSE (d.startButton.isVisible());
    EXPECT_FALSE (d.progressBar.isVisible());
    EXPECT_TRUE (d.resultsEditor.isVisible());
    EXPECT_EQ (d.cancelButton.getButtonText(), "Close");
    EXPECT_EQ (d.getLastSummary().exported, 1);
    EXPECT_EQ (d.getLastSummary().missing, 1);
    EXPECT_TRUE (d.resultsEditor.getText().contains ("[MISSING] gone.wav"));
    // One missing sample does not hold back the reveal; the one exported file is enough, and the
    // folder is revealed exactly once.
    EXPECT_EQ (f.revealed, juce::StringArray (out.getFullPathName()));

    const auto written = out.findChildFiles (juce::File::findFiles, false, "*.flac");
    ASSERT_EQ (written.size(), 1);
    // The caller owns the reader that createReaderFor returns, hence the unique_ptr. Rate and
    // depth read back as 48000 Hz and 16 bits, the values given to the dialog's constructor, which
    // shows that they reached the written file.
    std::unique_ptr<juce::AudioFormatReader> reader (f.formats.createReaderFor (written[0]));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->bitsPerSample, 16u);
}

TEST (UIBatchExportDialog, NothingExportedRevealsNothing)
{
    const auto out = makeTempFolder ("export-none");
    DialogFixture f ({}, out);
    const auto gone = f.home.getChildFile ("gone.wav").getFullPathName();
    ASSERT_EQ (f.database.insertSampleBatch ({ gone }), 1);
    // The only sample has no file behind it, so the run still reaches its summary but exports
    // nothing, and the folder must stay unrevealed.
    BatchExportDialog d (f.database, f.formats, std::make_shared<const std::vector<int>> (std::vector<int> { *f.database.getSampleIdByFilepath (gone) }), out, 0, 0.0, 0);
    d.revealFolder = [&] (const juce::File& folder) { f.revealed.add (folder.getFullPathName()); };
    ASSERT_TRUE (pumpUntil ([&] { return d.startButton.isEnabled(); }));
    d.startExport();
    ASSERT_TRUE (pumpUntil ([&] { return d.getPhase() == BatchExportDialog::summaryPhase; }, 15000));
    EXPECT_TRUE (f.revealed.isEmpty());
}
