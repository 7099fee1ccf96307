/*
 * Keeps the app's settings in one XML file and turns them into a Values struct and back. Reading
 * goes through getFile, which opens the file on first use, and then through helpers that replace
 * or clamp stored text that is out of bounds. Writing has two halves: put changes the values in
 * memory, and saveIfNeeded writes them to disk if something differs. save runs both at once, while
 * saveWhenSettled leaves the write to a timer that further changes restart. When the file can't be
 * opened, reads give defaults and writes do nothing.
 */
#include "AppSettings.h"

#include "Platform/AppPaths.h"
#include "Platform/SafeFileOps.h"

#include <cmath>
#include <cstdlib>

// Counts calls of save that had an open file, even when nothing had changed or the write failed;
// writeCount goes up only when a file has been written.
std::atomic<int> AppSettings::saveCount { 0 };
std::atomic<int> AppSettings::writeCount { 0 };

namespace
{
// A whole number that fits an int comfortably; anything else is not a menu value.
bool asWholeInt (double value, int& result)
{
    // The comparison is negated so that NaN, which fails every comparison, is refused too. 24.0
    // passes; 24.5 and 1e12 do not, and result is then left untouched.
    if (! (std::abs (value) <= 1.0e9) || value != std::floor (value))
        return false;
    result = (int) value;
    return true;
}
} // namespace

AppSettings::AppSettings() : file (AppPaths::settingsFile()) {}

AppSettings::AppSettings (const juce::File& f) : file (f) {}

// A change still waiting for the timer is written here, while properties is still alive; without
// this, closing within the delay would lose it.
AppSettings::~AppSettings()
{
    stopTimer();
    saveIfNeeded();
    if (properties != nullptr)
        properties->removeChangeListener (this);
}

void AppSettings::changeListenerCallback (juce::ChangeBroadcaster*)
{
    startTimer (saveDelayMs); // restarted by every change: one write after a burst
}

void AppSettings::timerCallback()
{
    // JUCE timers repeat until stopped, so this makes it a single shot. If the write fails, the
    // values stay marked as unsaved and go out with a later save or at destruction.
    stopTimer();
    saveIfNeeded();
}

// True means the file is up to date, including when there was nothing to write; false means no
// open file or a failed write.
bool AppSettings::saveIfNeeded()
{
    auto* props = properties.get();
    if (props == nullptr)
        return false;
    // Held until the unsaved mark is cleared. setValue takes the same lock, so a value set on
    // another thread can't slip in after the copy and have its mark wiped without being written.
    const juce::ScopedLock lock (props->getLock());
    if (! props->needsToBeSaved())
        return true;

    // The layout JUCE's PropertiesFile writes and reads back.
    juce::XmlElement doc ("PROPERTIES");
    const auto& all = props->getAllProperties();
    for (int i = 0; i < all.size(); ++i)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", all.getAllKeys()[i]);
        // A value that parses as XML is stored as a child element, any other as an attribute:
        // "160" becomes val="160".
        if (auto child = juce::parseXML (all.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", all.getAllValues()[i]);
    }
    const auto written = SafeFileOps::writeThroughTemp (file, [&doc] (juce::OutputStream& out)
                                                        {
                                                            doc.writeTo (out);
                                                            return true;
                                                        },
                                                        true, true);
    if (written.failed())
        return false;
    // Cleared only after a successful write, so a failed one is tried again by the next call.
    props->setNeedsToBeSaved (false);
    ++writeCount;
    return true;
}

juce::PropertiesFile::Options AppSettings::makeOptions()
{
    juce::PropertiesFile::Options options;
    // The PropertiesFile is constructed with an explicit path, so the name, suffix and folder
    // given here don't decide where the file is.
    options.applicationName = "Velto";
    options.filenameSuffix = ".settings";
    options.folderName = "Velto";
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1; // saved by saveIfNeeded, never by JUCE
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.processLock = nullptr;
    return options;
}

// Tries to open the file once per object. A failure is remembered through openAttempted, so later
// calls return null without going back to the disk, and callers must check for it.
juce::PropertiesFile* AppSettings::getFile()
{
    if (properties != nullptr || openAttempted)
        return properties.get();
    openAttempted = true;

    if (! file.getParentDirectory().isDirectory() && ! file.getParentDirectory().createDirectory())
        return nullptr;
    if (file.isDirectory())
        return nullptr;

    // A file that doesn't exist yet counts as valid and gives an empty set, so a first start
    // doesn't take the branch below.
    auto opened = std::make_unique<juce::PropertiesFile> (file, makeOptions());
    if (! opened->isValidFile())
    {
        // A damaged file is kept aside, not overwritten, and the settings start afresh.
        opened.reset();
        juce::File aside;
        // Looks for the first free name: ".unreadable" is added to the file name, then
        // ".unreadable.2", and so on up to ".unreadable.99". The empty File lets the first pass
        // in.
        for (int i = 1; i < 100 && (aside == juce::File() || SafeFileOps::pathExists (aside)); ++i)
            aside = file.getSiblingFile (file.getFileName() + ".unreadable" + (i > 1 ? "." + juce::String (i) : juce::String()));
        // If the damaged file can't be moved, it stays where it is and this object works without a
        // file.
        if (SafeFileOps::moveNoReplace (file, aside).failed())
            return nullptr;
        opened = std::make_unique<juce::PropertiesFile> (file, makeOptions());
        if (! opened->isValidFile())
            return nullptr;
    }
    properties = std::move (opened);
    properties->addChangeListener (this);
    return properties.get();
}

// Gives the fallback for a missing key, text that doesn't start with a number, and infinity or
// NaN. Text after the number is ignored: "160px" reads as 160.
double AppSettings::readNumber (const juce::String& key, double fallback)
{
    auto* props = getFile();
    if (props == nullptr || ! props->containsKey (key))
        return fallback;
    const auto text = props->getValue (key).trim();
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || ! std::isfinite (value))
        return fallback;
    return value;
}

int AppSettings::readClampedInt (const juce::String& key, int fallback, int low, int high)
{
    const double value = readNumber (key, (double) fallback);
    // Clamped while still a double, since converting a value such as 1e300 to int would be
    // undefined. The fraction is cut off: 160.9 gives 160.
    return (int) juce::jlimit ((double) low, (double) high, value);
}

// Unlike readClampedInt, a value out of range gives the fallback, not the nearest limit: a
// targetRmsDb of 30 reads as -18, not 24.
double AppSettings::readRangedDouble (const juce::String& key, double fallback, double low, double high)
{
    const double value = readNumber (key, fallback);
    return (value >= low && value <= high) ? value : fallback;
}

bool AppSettings::isValidExportBitDepth (int v) noexcept { return v == 0 || v == 16 || v == 24 || v == 32 || v == -1; }

bool AppSettings::isValidExportSampleRate (double v) noexcept
{
    // Exact comparison works here because doubles hold these whole numbers exactly.
    for (double allowed : { 0.0, 44100.0, 48000.0, 88200.0, 96000.0, -1.0 })
        if (v == allowed)
            return true;
    return false;
}

bool AppSettings::isValidExportChannels (int v) noexcept { return v >= 0 && v <= 2; }

// A negative stored mode, which read passes when the key is missing, lets the older dawSyncEnabled
// flag decide. Otherwise 1 and 2 are kept and anything else, such as 5, becomes 0.
int AppSettings::migrateTransportSyncMode (int stored, bool dawSyncEnabled) noexcept
{
    if (stored < 0)
        return dawSyncEnabled ? 1 : 0;
    return (stored == 1 || stored == 2) ? stored : 0;
}

void AppSettings::migrateLegacyTheme()
{
    auto* props = getFile();
    if (props == nullptr || ! props->containsKey ("whiteTheme"))
        return;
    // An activeTheme already stored wins. Removing the old key afterwards keeps this from running
    // again on the same settings.
    if (! props->containsKey ("activeTheme"))
        props->setValue ("activeTheme", "Light");
    props->removeValue ("whiteTheme");
}

AppSettings::Values AppSettings::read()
{
    Values v;
    auto* props = getFile();
    if (props == nullptr)
        return v;

    // Runs before activeTheme is read, so that the value it may set is the one returned.
    migrateLegacyTheme();

    v.scrollSensitivity = juce::jlimit (0.1, 3.0, readNumber ("scrollSensitivity", 1.0));
    v.activeTheme = props->getValue ("activeTheme", "Light");
    v.themeStash = props->getValue ("themeStash", {});

    v.waveformHeight = readClampedInt ("waveformHeight", 160, minWaveformHeight, maxWaveformHeight);
    v.sidebarWidth = readClampedInt ("sidebarWidth", 120, minSidebarWidth, maxSidebarWidth);
    v.sidebarStacksOpen = props->getBoolValue ("sidebarStacksOpen", true);
    v.sidebarCollectionsOpen = props->getBoolValue ("sidebarCollectionsOpen", true);
    v.sidebarFoldersOpen = props->getBoolValue ("sidebarFoldersOpen", true);
    v.sidebarVisible = props->getBoolValue ("sidebarVisible", true);
    v.mainTimeScale = readClampedInt ("mainTimeScale", 0, 0, 3);
    v.rulerTimeVisible = props->getBoolValue ("rulerTimeVisible", true);
    v.rulerBarVisible = props->getBoolValue ("rulerBarVisible", true);
    v.rulerSamplesVisible = props->getBoolValue ("rulerSamplesVisible", false);
    v.autoSetClipGainOnLoad = props->getBoolValue ("autoSetClipGainOnLoad", true);
    v.transportHeight = readClampedInt ("transportHeight", 40, minTransportHeight, maxTransportHeight);
    v.showFileExtension = props->getBoolValue ("showFileExtension", true);
    v.alwaysOnTop = props->getBoolValue ("alwaysOnTop", false);

    int whole = 0;
    // whole is looked at only after asWholeInt has set it, so a failed conversion can't pass on a
    // leftover from another setting. "24" gives 24; "20" and "24.5" give 0.
    v.exportBitDepth = asWholeInt (readNumber ("exportBitDepth", 0.0), whole) && isValidExportBitDepth (whole) ? whole : 0;
    const double rate = readNumber ("exportSampleRate", 0.0);
    v.exportSampleRate = isValidExportSampleRate (rate) ? rate : 0.0;
    v.exportChannels = asWholeInt (readNumber ("exportChannels", 0.0), whole) && isValidExportChannels (whole) ? whole : 0;

    // Whether it still names a folder is looked at by the window, off the message thread.
    const auto folderText = props->getValue ("defaultExportFolder", {});
    // A relative path would depend on the process's working directory, so it is dropped and the
    // default stays.
    if (folderText.isNotEmpty() && juce::File::isAbsolutePath (folderText))
        v.defaultExportFolder = juce::File (folderText).getFullPathName();

    // Missing reads as -1 and goes on to the older flag; a fraction such as 1.5 is passed as 0 and
    // does not.
    const bool syncIsWhole = asWholeInt (readNumber ("transportSyncMode", -1.0), whole);
    v.transportSyncMode = migrateTransportSyncMode (syncIsWhole ? whole : 0, props->getBoolValue ("dawSyncEnabled", false));

    v.verticalCalibrationOffset = readRangedDouble ("verticalCalibrationOffset", 1.0, 1.0e-3, 100.0);
    v.reverseSticky = props->getBoolValue ("reverseSticky", true);
    v.fxAdvanced = props->getBoolValue ("fxAdvanced", false);
    v.dspGain = (float) readRangedDouble ("dspGain", 1.0, 0.0, 16.0);
    v.targetRmsDb = (float) readRangedDouble ("targetRmsDb", -18.0, -120.0, 24.0);
    v.autoGainTargetDb = (float) readRangedDouble ("autoGainTargetDb", -1.0, -120.0, 24.0);
    v.autoGainOnLoad = props->getBoolValue ("autoGainOnLoad", false);
    v.randomOnStartup = props->getBoolValue ("randomOnStartup", true);
    v.autoLoadOnStartup = props->getBoolValue ("autoLoadOnStartup", true);
    v.transientsVisibleDefault = props->getBoolValue ("transientsVisibleDefault", true);

    const double bpm = readNumber ("transportBpm", 120.0);
    v.transportBpm = bpm > 0.0 ? bpm : 120.0;
    v.bpmSyncEnabled = props->getBoolValue ("bpmSyncEnabled", false);
    v.slipGridMode = props->getBoolValue ("slipGridMode", false);

    for (int id = 1; id <= numStoredColumns; ++id)
    {
        const double width = readNumber ("colWidth_" + juce::String (id), 0.0);
        // Ids start at 1 and the array at 0: colWidth_1 goes to columnWidths[0]. Missing, negative
        // or oversized widths become 0.
        v.columnWidths[(size_t) id - 1] = (width > 0.0 && width <= 10000.0) ? (int) width : 0;
    }
    v.showRoutingColumn = props->getBoolValue ("showRoutingColumn", false);
    return v;
}

void AppSettings::save (const Values& v, const Presence& presence)
{
    if (! put (v, presence))
        return;
    // Drops a pending delayed write, as this one covers it. JUCE delivers the change message
    // later, which can start the timer again; that run then finds nothing unsaved and writes
    // nothing.
    stopTimer();
    saveIfNeeded();
    ++saveCount;
}

void AppSettings::saveWhenSettled (const Values& v, const Presence& presence)
{
    // The file's change message (re)starts the timer only for a value that changed.
    if (put (v, presence) && getFile()->needsToBeSaved())
        startTimer (saveDelayMs);
}

// Changes only the values in memory. Setting a value equal to the stored one doesn't mark the file
// as unsaved, so putting the same Values twice causes no second write.
bool AppSettings::put (const Values& v, const Presence& presence)
{
    auto* props = getFile();
    if (props == nullptr)
        return false;

    props->setValue ("activeTheme", v.activeTheme);
    props->setValue ("themeStash", v.themeStash);
    props->setValue ("waveformHeight", v.waveformHeight);
    props->setValue ("sidebarWidth", v.sidebarWidth);
    // Where a presence flag is false, the group's keys are skipped and keep what the file already
    // holds. The sidebar's width and visibility are stored regardless.
    if (presence.sidebar)
    {
        props->setValue ("sidebarStacksOpen", v.sidebarStacksOpen);
        props->setValue ("sidebarCollectionsOpen", v.sidebarCollectionsOpen);
        props->setValue ("sidebarFoldersOpen", v.sidebarFoldersOpen);
    }
    props->setValue ("sidebarVisible", v.sidebarVisible);
    props->setValue ("mainTimeScale", v.mainTimeScale);
    props->setValue ("rulerTimeVisible", v.rulerTimeVisible);
    props->setValue ("rulerBarVisible", v.rulerBarVisible);
    props->setValue ("rulerSamplesVisible", v.rulerSamplesVisible);
    props->setValue ("autoSetClipGainOnLoad", v.autoSetClipGainOnLoad);
    if (presence.transportPanel)
        props->setValue ("transportHeight", v.transportHeight);
    props->setValue ("showFileExtension", v.showFileExtension);
    props->setValue ("alwaysOnTop", v.alwaysOnTop);
    props->setValue ("exportBitDepth", v.exportBitDepth);
    props->setValue ("exportSampleRate", v.exportSampleRate);
    props->setValue ("exportChannels", v.exportChannels);
    props->setValue ("defaultExportFolder", v.defaultExportFolder);
    // Once this is stored as 0 or above, migrateTransportSyncMode no longer looks at
    // dawSyncEnabled.
    props->setValue ("transportSyncMode", v.transportSyncMode);
    props->setValue ("verticalCalibrationOffset", v.verticalCalibrationOffset);
    props->setValue ("reverseSticky", v.reverseSticky);
    props->setValue ("fxAdvanced", v.fxAdvanced);
    props->setValue ("dspGain", v.dspGain);
    props->setValue ("targetRmsDb", v.targetRmsDb);
    props->setValue ("autoGainTargetDb", v.autoGainTargetDb);
    props->setValue ("autoGainOnLoad", v.autoGainOnLoad);
    props->setValue ("randomOnStartup", v.randomOnStartup);
    props->setValue ("autoLoadOnStartup", v.autoLoadOnStartup);
    props->setValue ("transientsVisibleDefault", v.transientsVisibleDefault);
    props->setValue ("transportBpm", v.transportBpm);
    props->setValue ("bpmSyncEnabled", v.bpmSyncEnabled);
    if (presence.settingsStrip)
        props->setValue ("slipGridMode", v.slipGridMode);
    // Keys and index must match the loop in read, or widths would come back on other columns.
    for (int id = 1; id <= numStoredColumns; ++id)
        props->setValue ("colWidth_" + juce::String (id), v.columnWidths[(size_t) id - 1]);
    return true;
}
