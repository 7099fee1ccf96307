/*
 * Drives AppSettings through real settings files in temporary folders. A test usually seeds a file
 * with raw text values, opens it with AppSettings, checks the Values that read() returns, then
 * looks at what save() or a delayed write left on disk. The disk checks go through a separate
 * PropertiesFile or the XML itself, so they don't depend on what the tested object holds in
 * memory. Order matters for them: the file is read back only once save() has run, the delayed
 * write has arrived or the settings object is gone.
 */
#include "Support/TestSupport.h"
#include "UI/AppSettings.h"
#include "UI/ExportDefaults.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace
{
// Gives a path only and creates no file, so a test that seeds nothing starts from an absent one.
juce::File freshSettingsFile()
{
    return velto::test::makeTempFolder ("settings").getChildFile ("Velto.settings");
}

// Writes raw key/value text pairs into a settings file, as an older version or a user would.
void writeRaw (const juce::File& f, const std::vector<std::pair<const char*, juce::String>>& pairs)
{
    // Opened with the same options AppSettings provides, so the seeded file has the storage format
    // it reads.
    juce::PropertiesFile props (f, AppSettings::makeOptions());
    for (auto& [key, value] : pairs)
        props.setValue (key, value);
    // A failure here returns from this helper only: the calling test is marked failed but runs on.
    ASSERT_TRUE (props.save());
}

// Parses the file on disk and returns the key names in document order, which the order checks rely
// on. A missing or unparsable file gives an empty list.
juce::StringArray keysInFile (const juce::File& f)
{
    juce::StringArray keys;
    if (auto xml = juce::parseXML (f))
        for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
            keys.add (e->getStringAttribute ("name"));
    return keys;
}
// Gives an empty string for a missing file, an unparsable one or an absent key alike, so it can be
// polled while a write is still due.
juce::String valueInFile (const juce::File& f, const juce::String& key)
{
    if (auto xml = juce::parseXML (f))
        for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
            if (e->getStringAttribute ("name") == key)
                return e->getStringAttribute ("val");
    return {};
}

// Permission bits only, without the file type. A failed stat gives 0, which can't pass for the
// 0600 the tests expect.
unsigned int modeOf (const juce::File& f)
{
    struct stat info {};
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (unsigned int) (info.st_mode & 0777) : 0u;
}
} // namespace

// The expected values are spelled out rather than taken from a default Values, so a changed
// default shows up here; only the column widths are compared with the struct's own.
TEST (UISettings, AbsentFileGivesEveryDefault)
{
    AppSettings settings (freshSettingsFile());
    const auto v = settings.read();
    const AppSettings::Values d;
    EXPECT_EQ (v.activeTheme, "Light");
    EXPECT_EQ (v.waveformHeight, 160);
    EXPECT_EQ (v.sidebarWidth, 120);
    EXPECT_EQ (v.transportHeight, 40);
    EXPECT_DOUBLE_EQ (v.scrollSensitivity, 1.0);
    EXPECT_DOUBLE_EQ (v.transportBpm, 120.0);
    EXPECT_EQ (v.transportSyncMode, 0);
    EXPECT_FLOAT_EQ (v.targetRmsDb, -18.0f);
    EXPECT_FLOAT_EQ (v.autoGainTargetDb, -1.0f);
    EXPECT_TRUE (v.showFileExtension && v.randomOnStartup && v.autoLoadOnStartup && v.reverseSticky);
    EXPECT_FALSE (v.alwaysOnTop || v.autoGainOnLoad || v.rulerSamplesVisible || v.showRoutingColumn);
    EXPECT_EQ (v.columnWidths, d.columnWidths);
}

TEST (UISettings, ReadTableAppliesClampsValidationAndMigrations)
{
    const auto existingFolder = velto::test::makeTempFolder ("export");

    // One stored text under one key, and the condition the resulting Values must meet; the last
    // field only words the failure message.
    struct Case
    {
        const char* key;
        juce::String stored;
        std::function<bool (const AppSettings::Values&)> check;
        const char* what;
    };
    // Numbers out of range are mostly pulled to the nearest limit, so a sidebarWidth of 50 reads
    // as 120 and 500 as 320, while text, nan and inf fall back to the default, as waveformHeight
    // does to 160. Menu settings accept listed values only: an exportBitDepth of 20 becomes 0, not
    // the nearest entry. transportBpm has no upper clamp at 500 but must be finite and positive.
    // Column keys count from 1, so colWidth_3 lands in columnWidths[2].
    const std::vector<Case> cases {
        { "sidebarWidth", "50", [] (auto& v) { return v.sidebarWidth == 120; }, "below range -> 120" },
        { "sidebarWidth", "500", [] (auto& v) { return v.sidebarWidth == 320; }, "above range -> 320" },
        { "transportHeight", "10", [] (auto& v) { return v.transportHeight == 30; }, "-> 30" },
        { "scrollSensitivity", "10", [] (auto& v) { return v.scrollSensitivity == 3.0; }, "-> 3.0" },
        { "scrollSensitivity", "nan", [] (auto& v) { return v.scrollSensitivity == 1.0; }, "nan -> default" },
        { "waveformHeight", "5000", [] (auto& v) { return v.waveformHeight == 600; }, "splitter range" },
        { "waveformHeight", "12", [] (auto& v) { return v.waveformHeight == 100; }, "splitter range" },
        { "waveformHeight", "inf", [] (auto& v) { return v.waveformHeight == 160; }, "infinite -> default" },
        { "waveformHeight", "tall", [] (auto& v) { return v.waveformHeight == 160; }, "text -> default" },
        { "mainTimeScale", "9", [] (auto& v) { return v.mainTimeScale == 3; }, "-> 3" },
        { "transportBpm", "500", [] (auto& v) { return v.transportBpm == 500.0; }, "kept unclamped" },
        { "transportBpm", "0", [] (auto& v) { return v.transportBpm == 120.0; }, "not positive" },
        { "transportBpm", "-90", [] (auto& v) { return v.transportBpm == 120.0; }, "negative" },
        { "transportBpm", "nan", [] (auto& v) { return v.transportBpm == 120.0; }, "not finite" },
        { "exportBitDepth", "24", [] (auto& v) { return v.exportBitDepth == 24; }, "menu value" },
        { "exportBitDepth", "-1", [] (auto& v) { return v.exportBitDepth == -1; }, "follow device" },
        { "exportBitDepth", "20", [] (auto& v) { return v.exportBitDepth == 0; }, "not in menu" },
        { "exportBitDepth", "1e30", [] (auto& v) { return v.exportBitDepth == 0; }, "huge" },
        { "exportSampleRate", "88200", [] (auto& v) { return v.exportSampleRate == 88200.0; }, "menu value" },
        { "exportSampleRate", "12345", [] (auto& v) { return v.exportSampleRate == 0.0; }, "not in menu" },
        { "exportChannels", "3", [] (auto& v) { return v.exportChannels == 0; }, "not in menu" },
        { "exportChannels", "2", [] (auto& v) { return v.exportChannels == 2; }, "stereo" },
        // A missing folder is read as it is; the look the window makes off the message thread
        // (ExportDefaults::folder) finds it gone.
        { "defaultExportFolder", "/no/such/folder",
          [] (auto& v) { return v.defaultExportFolder == "/no/such/folder" && ExportDefaults::folder (v.defaultExportFolder) == juce::File(); },
          "missing" },
        { "defaultExportFolder", "relative/path", [] (auto& v) { return v.defaultExportFolder.isEmpty(); }, "relative" },
        { "defaultExportFolder", existingFolder.getFullPathName(),
          [existingFolder] (auto& v)
          { return v.defaultExportFolder == existingFolder.getFullPathName() && ExportDefaults::folder (v.defaultExportFolder) == existingFolder; },
          "kept" },
        { "transportSyncMode", "7", [] (auto& v) { return v.transportSyncMode == 0; }, "unknown mode -> off" },
        { "transportSyncMode", "2", [] (auto& v) { return v.transportSyncMode == 2; }, "MMC" },
        { "dawSyncEnabled", "1", [] (auto& v) { return v.transportSyncMode == 1; }, "migrated to bridge" },
        { "dspGain", "-3", [] (auto& v) { return v.dspGain == 1.0f; }, "negative gain" },
        { "verticalCalibrationOffset", "0", [] (auto& v) { return v.verticalCalibrationOffset == 1.0; }, "zero" },
        { "targetRmsDb", "nan", [] (auto& v) { return v.targetRmsDb == -18.0f; }, "not finite" },
        { "colWidth_3", "0", [] (auto& v) { return v.columnWidths[2] == 0; }, "keeps initial" },
        { "colWidth_3", "-40", [] (auto& v) { return v.columnWidths[2] == 0; }, "negative" },
        { "colWidth_3", "240", [] (auto& v) { return v.columnWidths[2] == 240; }, "applied" },
        { "sidebarVisible", "0", [] (auto& v) { return ! v.sidebarVisible; }, "bool false" },
    };

    for (auto& c : cases)
    {
        // A new file for each case keeps one stored key from influencing the next, which matters
        // for keys that feed the same value, such as dawSyncEnabled and transportSyncMode.
        const auto f = freshSettingsFile();
        writeRaw (f, { { c.key, c.stored } });
        AppSettings settings (f);
        EXPECT_TRUE (c.check (settings.read())) << c.key << " = " << c.stored << ": " << c.what;
    }
}

TEST (UISettings, LegacyKeysMigrateAndTheOldOnesAreNotWrittenBack)
{
    const auto f = freshSettingsFile();
    writeRaw (f, { { "whiteTheme", "1" }, { "dawSyncEnabled", "1" } });
    {
        // The inner scope destroys the settings object before the file is opened again below, so
        // no pending change of its own can follow.
        AppSettings settings (f);
        const auto v = settings.read();
        EXPECT_EQ (v.activeTheme, "Light");
        EXPECT_EQ (v.transportSyncMode, 1);
        settings.save (v, {});
    }
    juce::PropertiesFile after (f, AppSettings::makeOptions());
    EXPECT_FALSE (after.containsKey ("whiteTheme"));
    EXPECT_EQ (after.getValue ("activeTheme"), "Light");
    EXPECT_EQ (after.getIntValue ("transportSyncMode"), 1);
    EXPECT_TRUE (after.containsKey ("dawSyncEnabled")); // left, no longer consulted

    // "whiteTheme" next to an existing "activeTheme" keeps that theme.
    const auto g = freshSettingsFile();
    writeRaw (g, { { "whiteTheme", "0" }, { "activeTheme", "Night" } });
    AppSettings settings (g);
    EXPECT_EQ (settings.read().activeTheme, "Night");
    // No save() has run here: the old key is already dropped from the open properties once the
    // settings have been read.
    EXPECT_FALSE (settings.getFile()->containsKey ("whiteTheme"));
}

TEST (UISettings, SaveWritesOnlyItsKeysInOrderAndKeepsOtherPartsKeys)
{
    const auto f = freshSettingsFile();
    // Three keys that save() doesn't write itself. scrollSensitivity is one that read() does use,
    // yet its stored text must survive unchanged.
    writeRaw (f, { { "scrollSensitivity", "2.5" }, { "shortcut.play", "space" }, { "categoryMigration1", "1" } });

    AppSettings settings (f);
    auto v = settings.read();
    v.transportBpm = 500.0;
    v.columnWidths[2] = 321;
    // The count is shared by all AppSettings objects, so only the difference across this one call
    // means anything.
    const int savesBefore = AppSettings::getSaveCount();
    settings.save (v, {});
    EXPECT_EQ (AppSettings::getSaveCount(), savesBefore + 1);

    // Keys already in the file keep their places at the front, and those save() adds follow in the
    // order it sets them. A new saved setting has to be added here at its exact position.
    juce::StringArray expected { "scrollSensitivity", "shortcut.play", "categoryMigration1",
                                 "activeTheme", "themeStash", "waveformHeight", "sidebarWidth", "sidebarVisible",
                                 "mainTimeScale", "rulerTimeVisible", "rulerBarVisible", "rulerSamplesVisible",
                                 "autoSetClipGainOnLoad", "showFileExtension", "alwaysOnTop", "exportBitDepth",
                                 "exportSampleRate", "exportChannels", "defaultExportFolder", "transportSyncMode",
                                 "verticalCalibrationOffset", "reverseSticky", "fxAdvanced", "dspGain", "targetRmsDb",
                                 "autoGainTargetDb", "autoGainOnLoad", "randomOnStartup", "autoLoadOnStartup",
                                 "transientsVisibleDefault", "transportBpm", "bpmSyncEnabled" };
    // Ids run from 1 to 8 while the array starts at 0: the 321 put in columnWidths[2] is read back
    // below as colWidth_3.
    for (int id = 1; id <= 8; ++id)
        expected.add ("colWidth_" + juce::String (id));
    EXPECT_EQ (keysInFile (f), expected);

    juce::PropertiesFile after (f, AppSettings::makeOptions());
    EXPECT_EQ (after.getValue ("scrollSensitivity"), "2.5");
    EXPECT_EQ (after.getValue ("shortcut.play"), "space");
    EXPECT_DOUBLE_EQ (after.getDoubleValue ("transportBpm"), 500.0);
    EXPECT_EQ (after.getIntValue ("colWidth_3"), 321);

    // With their owners present, the conditional keys join in their places.
    const auto g = freshSettingsFile();
    AppSettings withPanels (g);
    // The three flags stand for the owners of the conditional keys; the earlier save passed none,
    // so those keys were missing from its list.
    withPanels.save (withPanels.read(), { true, true, true });
    const auto keys = keysInFile (g);
    // indexOf gives -1 for an absent key, so each of these comparisons also fails if the
    // conditional key wasn't written at all.
    EXPECT_EQ (keys.indexOf ("sidebarStacksOpen"), keys.indexOf ("sidebarWidth") + 1);
    EXPECT_EQ (keys.indexOf ("sidebarVisible"), keys.indexOf ("sidebarFoldersOpen") + 1);
    EXPECT_EQ (keys.indexOf ("transportHeight"), keys.indexOf ("autoSetClipGainOnLoad") + 1);
    EXPECT_EQ (keys.indexOf ("slipGridMode"), keys.indexOf ("bpmSyncEnabled") + 1);
    // In a file that never held it, scrollSensitivity stays absent after a save, which shows that
    // the 2.5 above survived by being left alone, not by being rewritten.
    EXPECT_FALSE (keys.contains ("scrollSensitivity"));
    EXPECT_FALSE (keys.contains ("showRoutingColumn"));
}

TEST (UISettings, DamagedFileIsKeptAsideAndSettingsStartAfresh)
{
    const auto f = freshSettingsFile();
    // The text stops inside a VALUE tag, so it can't be parsed as XML.
    ASSERT_TRUE (f.replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"x\""));
    AppSettings settings (f);
    EXPECT_EQ (settings.read().waveformHeight, 160);
    // After setting the damaged file aside, the object still has a usable properties file, unlike
    // the blocked case below.
    ASSERT_NE (settings.getFile(), nullptr);
    EXPECT_TRUE (f.getSiblingFile ("Velto.settings.unreadable").existsAsFile());

    // A folder where the file should be: nothing is read or written, nothing breaks.
    const auto folder = velto::test::makeTempFolder ("settingsdir").getChildFile ("Velto.settings");
    folder.createDirectory();
    AppSettings blocked (folder);
    // getFile() can be null, so code that changes keys through it must check first. read() then
    // still gives defaults and save() has to cope without a file.
    EXPECT_EQ (blocked.getFile(), nullptr);
    EXPECT_EQ (blocked.read().transportBpm, 120.0);
    blocked.save ({}, {});
    EXPECT_TRUE (folder.isDirectory());
}

TEST (UISettings, FileStaysTheUsersAloneThroughEveryWrite)
{
    // An older install's file, readable by others: the first write makes it private.
    const auto f = freshSettingsFile();
    writeRaw (f, { { "shortcut.play", "space" } });
    // Sets the mode explicitly, since the one the seeding left depends on how the file was
    // created.
    ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0644), 0);
    {
        AppSettings settings (f);
        // Another part changes its key and never saves: the delayed write follows.
        settings.getFile()->setValue ("shortcut.play", "return");
        // The delayed write runs from a timer on the message loop, so the loop must be pumped for
        // it to happen; sleeping would wait in vain. The limit is the save delay plus 5 s of
        // slack, and the file on disk is polled, as the value in memory changed at once.
        ASSERT_TRUE (velto::test::pumpUntil ([&] { return valueInFile (f, "shortcut.play") == "return"; },
                                             AppSettings::saveDelayMs + 5000));
        EXPECT_EQ (modeOf (f), 0600u) << "after the delayed write";

        settings.save (settings.read(), {});
        EXPECT_EQ (modeOf (f), 0600u) << "after save()";

        // Left unsaved on purpose: the scope ends before the delay has passed, so only the
        // destruction of the settings can write it.
        settings.getFile()->setValue ("shortcut.stop", "escape");
    }
    EXPECT_EQ (valueInFile (f, "shortcut.stop"), "escape") << "a change still pending is written as the settings go";
    EXPECT_EQ (modeOf (f), 0600u) << "after the last write";

    // A new file is private from its first write.
    const auto g = freshSettingsFile();
    {
        AppSettings fresh (g);
        fresh.save (fresh.read(), {});
    }
    EXPECT_EQ (modeOf (g), 0600u);
    // The pattern matches names that begin with a dot, the form a hidden temporary file beside the
    // target would have.
    EXPECT_TRUE (g.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "no temporary left";
}
