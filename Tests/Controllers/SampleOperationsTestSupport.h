/*
 * Builds a small real library on disk for controller tests: it writes sine WAV files, inserts
 * their paths into a database and mirrors the rows into the browser's cache and the panel's table.
 * Tests call the operations controller directly and read back what its hooks recorded. The members
 * are handed to one another as they are constructed, so their declaration order matters, and the
 * destructor ends modal windows and background work while all of them still exist. A test that
 * changes the database calls reload() to bring cache and table back in step.
 */
#pragma once

#include "Audio/AudioFileOpener.h"
#include "Audio/AudioEngine.h"
#include "Controllers/SampleBrowserController.h"
#include "Controllers/SampleOperationsController.h"
#include "Database/DatabaseManager.h"
#include "Platform/BackgroundWorkGuard.h"
#include "Support/AudioFixtures.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/FileBrowserPanel.h"
#include "UI/IBrowserHost.h"
#include "UI/SampleTableModel.h"

#include <chrono>

namespace velto::test
{
// A sample operations controller over a temporary library of real WAV files in
// "<folder>/Pack", with its browser controller, panel (whose table shows the cached
// rows) and engine. Hooks record what they were asked.
struct SampleOpsFixture : IBrowserHost
{
    bool isStartupLoadPendingForToken (int) const override { return false; }
    juce::ListBox* getSampleTable() override { return panel.sampleTable.get(); }

    explicit SampleOpsFixture (const juce::StringArray& names = { "kick_01.wav", "snare_02.wav", "hat_03.wav", "clap_04.wav" })
    {
        AudioFileOpener::registerFormats (formats);
        pack.createDirectory();
        database.folders.create ({ pack.getFullPathName() });
        std::vector<juce::String> paths;
        for (const auto& name : names)
        {
            const auto file = pack.getChildFile (name);
            writeMono (file, sine (220.0, 0.3, 22050.0), FixtureSpec { 22050.0 });
            paths.push_back (file.getFullPathName());
        }
        database.insertSampleBatch (paths);
        // Ids are looked up in the order of the names, so ids[i] belongs to names[i] whatever
        // number the database gave it. The dereference needs every insert above to have succeeded.
        for (const auto& path : paths)
            ids.push_back (*database.getSampleIdByFilepath (path));

        panel.sampleTable->setModel (&panel);
        SampleTableModel::configureTable (*panel.sampleTable);
        // The table asks for its row count through this hook, so it has to be set before reload()
        // calls updateContent().
        panel.onGetNumRows = [this] { return browser.rowCount.load(); };
        panel.setSize (880, 700);
        reload();

        ops.onSamplesChanged = [this] { ++samplesChanged; };
        ops.onReleaseFile = [this] (const juce::File& f) { released.add (f.getFullPathName()); };
    }

    ~SampleOpsFixture() override
    {
        // Ending one modal component makes the next one current, so the loop runs until none is
        // left.
        while (auto* modal = juce::Component::getCurrentlyModalComponent())
            modal->exitModalState (0);
        // Waits up to ten seconds for guarded work, then gives the pool's jobs five more to stop.
        // Members are destroyed only after this body, so work still finishing finds the database
        // and browser alive.
        guard->beginShutdownAndWait (std::chrono::seconds (10));
        pool.removeAllJobs (true, 5000);
    }

    // Puts the library's rows, in id order, into the row cache and the table.
    void reload()
    {
        std::vector<int> all;
        for (const auto& info : database.getAllFilePaths (0, 0))
            all.push_back (info.id);
        auto records = database.getSamplesByIds (all);
        browser.cache.reset (records);
        // The count must be in place before updateContent(), which reads it back through
        // onGetNumRows.
        browser.rowCount = (int) records.size();
        panel.sampleTable->updateContent();
    }

    // Takes a position in ids, not a database id, and needs the row to exist. After a deletion use
    // rowExists(), which takes the database id itself.
    SampleRecord record (int i) { return *database.getSampleFullRecord (ids[(size_t) i]); }
    juce::File file (int i) { return juce::File (record (i).filePath); }
    bool rowExists (int id) { return database.getSampleFullRecord (id).has_value(); }

    // The item texts of a menu with their ids and enabled flags; separators as "--".
    struct Item
    {
        int id = 0;
        juce::String text;
        bool enabled = false;
    };
    static std::vector<Item> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<Item> items;
        // The iterator does not descend into submenus, so only top-level items are listed.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.push_back ({ item.itemID, item.isSeparator ? juce::String ("--") : item.text, item.isEnabled });
        }
        return items;
    }
    static juce::StringArray textsOf (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;
        for (const auto& item : itemsOf (menu))
            texts.add (item.text);
        return texts;
    }

    juce::File folder = makeTempFolder ("sample-ops");
    juce::File pack = folder.getChildFile ("Pack");
    DatabaseManager database { folder.getChildFile ("velto.db") };
    juce::AudioDeviceManager deviceManager;
    AudioEngine engine { deviceManager };
    juce::AudioFormatManager formats;
    TestPool pool { 2 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    SampleBrowserController browser { *this, database, pool, guard };
    juce::Font font;
    FileBrowserPanel panel { &browser, nullptr, database, font };
    juce::Component owner;
    // Declared after everything it is given, so it is destroyed before them.
    SampleOperationsController ops { owner, database, engine, formats, browser, panel, guard };

    std::vector<int> ids;
    int samplesChanged = 0;
    juce::StringArray released;
};
} // namespace velto::test
