// Where the generator helper is found and how it is run, on a temporary install tree.
#include "Controllers/GeneratorHelperLocator.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace velto::test;

// Builds a throwaway install layout under one temporary root and hands its paths to the locator,
// so each test controls which helper folders and interpreters exist. A new tree has only the
// executable folder and a system interpreter file; helper() adds helper folders, and places()
// packs the current paths for each locator call. The path members are initialised in declaration
// order, before the constructor body runs, so root must stay ahead of those derived from it.
struct Tree
{
    Tree()
    {
        bin.createDirectory();
        python.create();
    }

    // A helper folder with the given files ("real", "mock", "venv").
    juce::File helper (const juce::File& folder, const juce::StringArray& files)
    {
        // Calls add up: files left by an earlier call on the same folder stay, so a test can turn
        // a mock-only folder into one with both scripts.
        folder.createDirectory();
        if (files.contains ("real"))
            folder.getChildFile ("real_helper.py").create();
        if (files.contains ("mock"))
            folder.getChildFile ("mock_helper.py").create();
        if (files.contains ("venv"))
        {
            folder.getChildFile (".venv/bin").createDirectory();
            folder.getChildFile (".venv/bin/python").create();
        }
        return folder;
    }

    // Built anew on each call, so a change to development reaches the next lookup. A deleted
    // interpreter is still named here; only the file is gone.
    GeneratorHelperLocator::Places places() const
    {
        GeneratorHelperLocator::Places p;
        p.executableFolder = bin;
        p.developmentFolder = development;
        p.systemPython = python;
        return p;
    }

    juce::File root = makeTempFolder ("helper-tree");
    juce::File bin = root.getChildFile ("usr/bin");
    juce::File beside = bin.getChildFile ("generator-helper");
    juce::File share = root.getChildFile ("usr/share/velto/generator-helper");
    // Stays an empty File until a test assigns it, which stands for a build without a development
    // folder.
    juce::File development;
    juce::File python = root.getChildFile ("python3");
};
} // namespace

TEST (ControllersGeneratorHelperLocator, FolderBesideTheExecutableThenShareThenDevelopment)
{
    Tree tree;
    // Neither candidate folder has been created yet, so the lookup yields an empty File and no
    // configuration.
    EXPECT_EQ (GeneratorHelperLocator::resolveHelperDir (tree.places()), juce::File());
    EXPECT_FALSE (GeneratorHelperLocator::startupConfiguration (tree.places()).has_value());

    const auto dev = tree.helper (tree.root.getChildFile ("src/Tools/generator-helper"), { "real" });
    EXPECT_EQ (GeneratorHelperLocator::resolveHelperDir (tree.places()), juce::File()); // not a development build
    tree.development = dev;
    EXPECT_EQ (GeneratorHelperLocator::resolveHelperDir (tree.places()), dev);

    // Lower-ranked folders stay in place from here on, so each changed result shows precedence and
    // not just the only match.
    tree.helper (tree.share, { "real" });
    EXPECT_EQ (GeneratorHelperLocator::resolveHelperDir (tree.places()), tree.share);
    tree.helper (tree.beside, { "mock" });
    EXPECT_EQ (GeneratorHelperLocator::resolveHelperDir (tree.places()), tree.share); // no real_helper.py beside
    tree.helper (tree.beside, { "real" });
    EXPECT_EQ (GeneratorHelperLocator::resolveHelperDir (tree.places()), tree.beside);
}

TEST (ControllersGeneratorHelperLocator, StartupChoiceTable)
{
    struct Case
    {
        juce::StringArray files;
        bool systemPython;
        const char* python; // "venv", "system" or "" for no configuration
        const char* script;
    };
    // The environment decides between the scripts: with "real" and "mock" present, adding "venv"
    // selects real_helper.py, while the system interpreter gets mock_helper.py. Without a mock,
    // the system interpreter runs the real one.
    const Case cases[] = {
        { { "real", "venv" }, true, "venv", "real_helper.py" },
        { { "real", "mock", "venv" }, true, "venv", "real_helper.py" },
        { { "real", "mock" }, true, "system", "mock_helper.py" },
        { { "real" }, true, "system", "real_helper.py" },
        { { "real", "venv" }, false, "venv", "real_helper.py" },
        { { "real" }, false, "", "" }, // no interpreter anywhere
    };
    for (const auto& c : cases)
    {
        Tree tree;
        tree.helper (tree.share, c.files);
        if (! c.systemPython)
            tree.python.deleteFile();
        const auto config = GeneratorHelperLocator::startupConfiguration (tree.places());
        const juce::String expectedPython (c.python);
        // A mismatch ends the test here, before the optional is read; a row that rightly has no
        // configuration is skipped below.
        ASSERT_EQ (config.has_value(), expectedPython.isNotEmpty()) << c.files.joinIntoString (",");
        if (! config.has_value())
            continue;
        EXPECT_EQ (config->python, expectedPython == "venv" ? tree.share.getChildFile (".venv/bin/python") : tree.python);
        EXPECT_EQ (config->script, tree.share.getChildFile (c.script));
        EXPECT_TRUE (config->args.isEmpty());
        // Two levels up from usr/share/velto/generator-helper is usr/share.
        EXPECT_EQ (config->workingDirectory, tree.share.getParentDirectory().getParentDirectory());
    }
}

TEST (ControllersGeneratorHelperLocator, SettingsChoiceTable)
{
    Tree tree;
    const auto ownScript = tree.root.getChildFile ("mine/helper.py");
    // create() also makes the missing parent folder "mine".
    ownScript.create();
    const auto ownPython = tree.root.getChildFile ("mine/python");
    ownPython.create();
    const auto cacheFolder = tree.root.getChildFile ("cache");
    cacheFolder.createDirectory();
    const auto cacheFile = tree.root.getChildFile ("cache.txt");
    cacheFile.create();

    // No helper folder: only the settings can name one.
    auto config = GeneratorHelperLocator::settingsConfiguration ({}, tree.places());
    EXPECT_FALSE (config.has_value());
    config = GeneratorHelperLocator::settingsConfiguration ({ ownScript.getFullPathName(), ownPython.getFullPathName(), cacheFolder.getFullPathName() },
                                                            tree.places());
    ASSERT_TRUE (config.has_value());
    EXPECT_EQ (config->script, ownScript);
    EXPECT_EQ (config->python, ownPython);
    // The option and its path form one argument, so a path with spaces is not split.
    EXPECT_EQ (config->args, juce::StringArray ("--model-cache=" + cacheFolder.getFullPathName()));
    // The script comes from the settings and no helper folder exists, so the working directory
    // stays empty.
    EXPECT_EQ (config->workingDirectory, juce::File());

    // A model cache that is a file adds nothing; a missing interpreter setting falls back.
    config = GeneratorHelperLocator::settingsConfiguration ({ ownScript.getFullPathName(), "/no/python", cacheFile.getFullPathName() },
                                                            tree.places());
    ASSERT_TRUE (config.has_value());
    EXPECT_EQ (config->python, tree.python);
    EXPECT_TRUE (config->args.isEmpty());

    // With a helper folder that has its own environment: the script setting still wins,
    // the interpreter setting does not.
    tree.helper (tree.beside, { "real", "mock", "venv" });
    config = GeneratorHelperLocator::settingsConfiguration ({ ownScript.getFullPathName(), ownPython.getFullPathName(), {} },
                                                            tree.places());
    ASSERT_TRUE (config.has_value());
    EXPECT_EQ (config->script, ownScript);
    EXPECT_EQ (config->python, tree.beside.getChildFile (".venv/bin/python"));

    // With empty settings the folder decides again: its environment picks the real script although
    // a mock lies beside it.
    config = GeneratorHelperLocator::settingsConfiguration ({}, tree.places());
    ASSERT_TRUE (config.has_value());
    EXPECT_EQ (config->script, tree.beside.getChildFile ("real_helper.py"));

    // No interpreter at all: nothing is applied.
    Tree bare;
    // The script setting still names an existing file in the first tree, so only the lack of an
    // interpreter can prevent a configuration.
    bare.python.deleteFile();
    EXPECT_FALSE (GeneratorHelperLocator::settingsConfiguration ({ ownScript.getFullPathName(), {}, {} }, bare.places()).has_value());
}
