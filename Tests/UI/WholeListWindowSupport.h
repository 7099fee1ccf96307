#pragma once

// A window over a library of more rows than the table keeps cached, every row a real file,
// for tests of what a selection of the whole list does.
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"
#include "UI/SampleTableModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace velto::test
{
// Well over what the row cache keeps (17 blocks of 100 rows).
inline constexpr int libraryRows = 3000;

// Every row a real file (hard links of one short clip), analysed already, so nothing
// re-reads the list while a test holds a selection.
struct WholeListWindow
{
    WholeListWindow()
    {
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.setValue ("randomOnStartup", false);
        props.setValue ("categoryMigration1", true);
        EXPECT_TRUE (props.save());

        folder.createDirectory();
        const auto clip = folder.getSiblingFile ("clip.wav");
        EXPECT_TRUE (writeMono (clip, sine (330.0, 0.1, 22050.0), FixtureSpec { 22050.0 }));
        std::vector<juce::String> paths;
        for (int i = 0; i < libraryRows; ++i)
        {
            const auto file = folder.getChildFile ("row_" + juce::String (i).paddedLeft ('0', 5) + ".wav");
            EXPECT_EQ (::link (clip.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
            paths.push_back (file.getFullPathName());
        }
        DatabaseManager database (AppPaths::databaseFile());
        database.folders.create ({ folder.getFullPathName() });
        EXPECT_EQ (database.insertSampleBatch (paths), libraryRows);
        std::vector<ProcessedAudio> batch;
        for (const auto& info : database.getAllFilePaths (0, 0))
        {
            ProcessedAudio r;
            r.id = info.id;
            r.durMs = 100;
            r.category = 1;
            r.rmsPeak = 0.35f;
            for (auto& b : r.peaks)
                b = 0x88;
            batch.push_back (r);
        }
        EXPECT_TRUE (database.saveAnalysisBatch (batch));
    }

    void open()
    {
        ui = std::make_unique<WindowDriver>();
        EXPECT_TRUE (ui->waitUntil ([&] { return browser().rowCount.load() == libraryRows && browser().currentList != nullptr
                                                 && browser().cache.hasRow (0) && browser().searchDebounceTicks < 0; },
                                    20000))
            << browser().rowCount.load() << " rows, ids " << (browser().currentList != nullptr) << ", first row "
            << browser().cache.hasRow (0) << ", search waiting " << browser().searchDebounceTicks;
    }

    MainComponent& main() { return ui->main(); }
    SampleBrowserController& browser() { return *main().getBrowserController(); }
    SampleTableListBox& table() { return *main().getSampleTableListBox(); }

    juce::Point<int> cellOf (int row)
    {
        table().scrollToEnsureRowIsOnscreen (row);
        EXPECT_TRUE (ui->waitUntil ([&] { return browser().cache.hasRow (row); }, 10000)) << row;
        return table().getCellPosition (SampleTableModel::nameColumn, row, true).getCentre();
    }

    // Clicks a row's name, then selects every row with Ctrl+A.
    void selectAll()
    {
        ui->click (table(), cellOf (0));
        ASSERT_TRUE (ui->key ('a', juce::ModifierKeys::ctrlModifier));
        ASSERT_TRUE (ui->waitUntil ([&] { return table().getNumSelectedRows() == libraryRows; }));
        ASSERT_LT (browser().cache.getNumCachedRows(), (size_t) libraryRows) << "the cache must not hold every row";
    }

    std::vector<WindowDriver::MenuItem> openMenuOn (int row)
    {
        return ui->openMenu ([&] { ui->rightClick (table(), cellOf (row)); });
    }

    static bool hasItem (const std::vector<WindowDriver::MenuItem>& items, const juce::String& text)
    {
        return std::any_of (items.begin(), items.end(), [&] (auto& i) { return i.text == text && i.enabled; });
    }

    // Answers the "Tag n Samples" prompt.
    void tagAs (const juce::String& tags, int expectedCount)
    {
        auto* alert = ui->waitForAlert (10000);
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Tag " + juce::String (expectedCount) + " Samples");
        ui->typeInto (*alert->getTextEditor ("tags"), tags);
        ASSERT_TRUE (ui->pressAlertButton ("Apply"));
    }

    int rowsTagged (const juce::String& tags)
    {
        RawDatabase raw (AppPaths::databaseFile());
        return std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE TAGS = '" + tags.toStdString() + "';").c_str());
    }

    juce::File folder = makeTempFolder ("whole-selection").getChildFile ("Pack");
    std::unique_ptr<WindowDriver> ui;
};

// Holds the library's writer on a thread of its own for `ms`, from when it returns. The
// test pumps messages until it is let go (waitUntil), so joining never stops the window.
struct WriterHeld
{
    WriterHeld (DatabaseManager& db, int ms)
    {
        juce::WaitableEvent taken;
        thread = std::thread ([this, &db, &taken, ms]
        {
            {
                const juce::ScopedLock sl (db.connection.writerLock);
                taken.signal();
                juce::Thread::sleep (ms);
            }
            done = true;
        });
        taken.wait (5000);
    }
    ~WriterHeld() { thread.join(); }
    std::atomic<bool> done { false };
    std::thread thread;
};
} // namespace velto::test
