#pragma once

#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <sqlite3.h>

// A small library for the variation tests: real audio files in a temporary folder,
// enrolled through the database's own enrolment, with the columns a request reads set
// directly.
namespace velto::test
{
struct VariationLibrary
{
    VariationLibrary() : database (folder.getChildFile ("library.db")) {}

    // Writes a 1 s mono sine and enrols it; returns its sample id.
    int addSample (const juce::String& name, const juce::String& columns = {}, double seconds = 1.0)
    {
        const auto file = audioFolder.getChildFile (name);
        audioFolder.createDirectory();
        writeMono (file, sine (440.0, seconds, 44100.0));
        database.insertSampleBatch ({ file.getFullPathName() });
        const int id = *database.getSampleIdByFilepath (file.getFullPathName());
        if (columns.isNotEmpty())
            exec ("UPDATE SAMPLES SET " + columns + " WHERE ID=" + juce::String (id) + ";");
        return id;
    }

    bool exec (const juce::String& sql)
    {
        RawDatabase raw (database.getDatabaseFile());
        return raw.exec (sql.toStdString());
    }

    std::string value (const juce::String& sql)
    {
        RawDatabase raw (database.getDatabaseFile());
        return raw.value (sql.toStdString());
    }

    juce::File folder = makeTempFolder ("variations");
    juce::File audioFolder = folder.getChildFile ("Samples");
    juce::File exportFolder = [this] { auto f = folder.getChildFile ("Export"); f.createDirectory(); return f; }();
    DatabaseManager database;
};
} // namespace velto::test
