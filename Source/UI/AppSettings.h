#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <memory>

// The user settings file ("Velto.settings" in the data folder, XML, saved 3 s after
// a change, at once by save() or saveIfNeeded(), and when this object goes). Reads every
// main-window key with its default, validation and migrations into a Values snapshot,
// and writes a snapshot back in the fixed key order. Keys of other parts ("shortcut.*",
// generator, bridge, "categoryMigration1") share the file through getFile() and are
// never touched here. Every write goes through saveIfNeeded, which keeps the file the
// user's alone (0600): JUCE's own saving would replace it with a world-readable one.
// Owned by the main component; message thread only.
class AppSettings : private juce::ChangeListener, private juce::Timer
{
public:
    static constexpr int numStoredColumns = 8;

    // Every main-window setting, with the value used when the key is absent.
    struct Values
    {
        double scrollSensitivity = 1.0;
        juce::String activeTheme { "Light" };
        juce::String themeStash;
        int waveformHeight = 160;
        int sidebarWidth = 120;
        bool sidebarStacksOpen = true, sidebarCollectionsOpen = true, sidebarFoldersOpen = true;
        bool sidebarVisible = true;
        int mainTimeScale = 0;
        bool rulerTimeVisible = true, rulerBarVisible = true, rulerSamplesVisible = false;
        bool autoSetClipGainOnLoad = true;
        int transportHeight = 40;
        bool showFileExtension = true;
        bool alwaysOnTop = false;
        int exportBitDepth = 0;
        double exportSampleRate = 0.0;
        int exportChannels = 0;
        juce::String defaultExportFolder; // an absolute path, not looked at here
        int transportSyncMode = 0;
        double verticalCalibrationOffset = 1.0;
        bool reverseSticky = true;
        bool fxAdvanced = false;
        float dspGain = 1.0f;
        float targetRmsDb = -18.0f;
        float autoGainTargetDb = -1.0f;
        bool autoGainOnLoad = false;
        bool randomOnStartup = true;
        bool autoLoadOnStartup = true;
        bool transientsVisibleDefault = true;
        double transportBpm = 120.0;
        bool bpmSyncEnabled = false;
        bool slipGridMode = false;
        std::array<int, numStoredColumns> columnWidths {}; // ids 1..8; 0 = keep the initial width
        bool showRoutingColumn = false;
    };

    // Which owners of conditional keys exist when saving.
    struct Presence
    {
        bool sidebar = false;
        bool transportPanel = false;
        bool settingsStrip = false;
    };

    AppSettings();                               // the user's settings file
    explicit AppSettings (const juce::File& file); // another file (tests)
    ~AppSettings() override;

    static constexpr int saveDelayMs = 3000;

    // The open settings file, opened on first use; nullptr when it cannot be opened.
    juce::PropertiesFile* getFile();

    // Drops "whiteTheme", turning it into "activeTheme" = "Light" when that is absent.
    void migrateLegacyTheme();

    // Every main-window key, validated. Runs the theme migration first.
    Values read();

    // Writes the main-window keys in their fixed order, then saves at once when
    // anything changed. Does nothing when the file cannot be opened.
    void save (const Values& values, const Presence& presence);
    // The same keys, saved saveDelayMs after the last change (the newest values win), or
    // at once by the next save or saveIfNeeded: a drag writes the file once, not per move.
    void saveWhenSettled (const Values& values, const Presence& presence);

    // Writes the file now if anything in it changed since the last write; use this, not
    // the PropertiesFile's own save. False when the file could not be written.
    bool saveIfNeeded();

    // Number of save() calls that reached the file in this process (for tests).
    static int getSaveCount() noexcept { return saveCount.load(); }
    // Number of times the file was written in this process (for tests).
    static int getWriteCount() noexcept { return writeCount.load(); }

    static juce::PropertiesFile::Options makeOptions();

    // Validation of values read; each returns the default for what the key cannot mean.
    static bool isValidExportBitDepth (int v) noexcept;
    static bool isValidExportSampleRate (double v) noexcept;
    static bool isValidExportChannels (int v) noexcept;
    static int migrateTransportSyncMode (int stored, bool dawSyncEnabled) noexcept;

    static constexpr int minWaveformHeight = 100, maxWaveformHeight = 600;
    static constexpr int minSidebarWidth = 120, maxSidebarWidth = 320;
    static constexpr int minTransportHeight = 30, maxTransportHeight = 200;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    // Puts the keys into the open file; false when it cannot be opened.
    bool put (const Values& values, const Presence& presence);
    double readNumber (const juce::String& key, double fallback);
    int readClampedInt (const juce::String& key, int fallback, int low, int high);
    double readRangedDouble (const juce::String& key, double fallback, double low, double high);

    juce::File file;
    std::unique_ptr<juce::PropertiesFile> properties;
    bool openAttempted = false;
    static std::atomic<int> saveCount, writeCount;

    JUCE_DECLARE_NON_COPYABLE (AppSettings)
};
