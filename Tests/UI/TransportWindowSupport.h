#pragma once

// A small library of real audio files, stored and analysed straight into the test home's
// library before the window opens, and the gestures that select one of its rows.
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace velto::test
{
struct TransportLibrary
{
    struct Entry
    {
        juce::String name;
        double seconds = 1.0;
        int bpm = 0;
        double sampleRate = 22050.0;
        // Above 0: clicks on every beat of this tempo (found as transients) instead of a tone.
        double clicksBpm = 0.0;
    };

    // The start-up browse neither shuffles nor auditions, so the rows are known.
    explicit TransportLibrary (std::vector<Entry> entries)
    {
        {
            juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
            props.setValue ("randomOnStartup", false);
            props.setValue ("autoLoadOnStartup", false);
            EXPECT_TRUE (props.save());
        }

        folder = makeTempFolder ("transport-library");
        std::vector<juce::String> paths;
        for (const auto& e : entries)
        {
            const auto file = folder.getChildFile (e.name);
            FixtureSpec spec;
            spec.sampleRate = e.sampleRate;
            EXPECT_TRUE (writeMono (file, e.clicksBpm > 0.0 ? clickTrain (e.clicksBpm, e.seconds, e.sampleRate)
                                                            : sine (220.0, e.seconds, e.sampleRate, 0.5f),
                                    spec));
            paths.push_back (file.getFullPathName());
        }

        DatabaseManager database (AppPaths::databaseFile());
        EXPECT_EQ (database.insertSampleBatch (paths), (int) paths.size());
        std::vector<ProcessedAudio> batch;
        for (const auto& info : database.getAllFilePaths (0, 0))
            for (const auto& e : entries)
                if (info.path == folder.getChildFile (e.name).getFullPathName())
                {
                    ProcessedAudio r;
                    r.id = info.id;
                    r.durMs = (int) (e.seconds * 1000.0);
                    r.bpmInt = e.bpm;
                    r.rmsPeak = 0.35f;
                    for (auto& b : r.peaks)
                        b = 0x88;
                    batch.push_back (r);
                    ids[e.name] = info.id;
                }
        EXPECT_TRUE (database.saveAnalysisBatch (batch));
    }

    // The table row showing the sample, once its block is cached; -1 when it never shows.
    static int rowOf (MainComponent& main, int sampleId)
    {
        int found = -1;
        pumpUntil ([&]
                   {
                       auto* browser = main.getBrowserController();
                       for (int row = 0; browser != nullptr && row < browser->rowCount.load(); ++row)
                           if (auto record = browser->cache.getRow (row); record.has_value() && record->id == sampleId)
                           {
                               found = row;
                               return true;
                           }
                       return false;
                   });
        return found;
    }

    // Clicks the row in the table as a user would, which auditions it.
    static void clickRow (WindowDriver& ui, int row)
    {
        auto* table = ui.main().getSampleTableListBox();
        ASSERT_NE (table, nullptr);
        auto& header = table->getHeader();
        const auto cell = header.getColumnPosition (header.getIndexOfColumnId (5, true));
        const auto rowArea = table->getRowPosition (row, true);
        ui.click (*table, juce::Point<int> (cell.getCentreX(), rowArea.getCentreY()));
    }

    juce::File folder;
    std::map<juce::String, int> ids;
};

// A transparent child over a component (a strip, the waveform): painted right after it in
// every paint that covers it, it hands each paint's clip to onPaint.
struct PaintWitness : juce::Component
{
    std::function<void (juce::Rectangle<int> clip)> onPaint;

    PaintWitness (juce::Component& over, std::function<void (juce::Rectangle<int>)> paint) : onPaint (std::move (paint))
    {
        setInterceptsMouseClicks (false, false);
        over.addAndMakeVisible (*this);
        setBounds (over.getLocalBounds());
    }
    ~PaintWitness() override
    {
        if (auto* parent = getParentComponent())
            parent->removeChildComponent (this);
    }
    void paint (juce::Graphics& g) override
    {
        if (onPaint)
            onPaint (g.getClipBounds());
    }
};
} // namespace velto::test
