// The pack builder in the composed window, from the gear menu: the basket read and the copying run off the
// message thread behind a progress window whose Cancel stops it, and a pack built again
// into the same folder replaces its own files rather than adding copies beside them.
#include "RepairWindowSupport.h"

#include "Platform/FreedesktopTrash.h"
#include "Platform/WorkerPriority.h"
#include "Support/HeldWriter.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "UI/SettingsPanel.h"

#include <gtest/gtest.h>


using namespace velto::test;

namespace
{
juce::AlertWindow* alertNamed (const juce::String& title)
{
    auto* a = WindowDriver::currentAlert();
    return a != nullptr && a->getName() == title ? a : nullptr;
}

// Gear menu, "Build Pack from Basket...", the pack's name, the (stubbed) folder chooser.
bool startBuild (LibraryWindow& w, const juce::File& into, const juce::String& name)
{
    auto& m = w.ui.main();
    m.choosePackFolder = [into] (std::function<void (const juce::File&)> onChosen) { onChosen (into); };
    if (w.ui.openMenu ([&] { w.ui.click (m.getSettingsPanel()->gearButton); }).empty())
        return false;
    if (! w.ui.chooseMenuPath ({ "Build Pack from Basket..." }))
        return false;
    if (! w.ui.waitUntil ([] { return alertNamed ("Pack Builder") != nullptr; }))
        return false;
    auto* nameEditor = alertNamed ("Pack Builder")->getTextEditor ("name");
    if (nameEditor == nullptr)
        return false;
    w.ui.typeInto (*nameEditor, name);
    return w.ui.pressAlertButton ("Choose Output Folder...");
}

// Waits for the outcome and closes it; its message.
juce::String outcome (LibraryWindow& w)
{
    if (! w.ui.waitUntil ([] { return alertNamed ("Pack Builder") != nullptr && alertNamed ("Pack Builder")->getTextEditor ("name") == nullptr; }, 10000))
        return {};
    const auto text = WindowDriver::alertMessage (*alertNamed ("Pack Builder"));
    w.ui.pressAlertButton ("OK");
    return text;
}

void addToBasket (LibraryWindow& w, const juce::StringArray& names)
{
    const int before = w.ui.main().getDatabase().basket.count();
    for (const auto& name : names)
        w.ui.click (w.table(), w.cell (name, SampleTableModel::basketColumn));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.ui.main().getDatabase().basket.count() == before + names.size(); }));
}

// A first build of the kick and the snare into "Packs/<name>"; the pack folder.
juce::File buildKickAndSnare (LibraryWindow& w, const juce::String& name)
{
    w.ui.main().isForegroundProcess = [] { return false; };
    const auto packs = w.pack.getSiblingFile ("Packs");
    EXPECT_TRUE (packs.createDirectory());
    addToBasket (w, { "a_kick.wav", "b_snare.wav" });
    EXPECT_TRUE (startBuild (w, packs, name));
    EXPECT_TRUE (outcome (w).startsWith ("Exported 2 samples to:"));
    return packs.getChildFile (name);
}

// A fade written over the pack's kick, a while after the build; the kick's bytes then.
juce::MemoryBlock editKick (const juce::File& pack)
{
    juce::Thread::sleep (20);
    const auto kick = pack.getChildFile ("a_kick.wav");
    juce::MemoryBlock edited;
    EXPECT_TRUE (kick.appendText ("user's edit") && kick.loadFileAsData (edited));
    return edited;
}

juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (UIMainWindowPackBuilderGui, CopiesOffTheMessageThreadBehindAProgressWindowThatCancels)
{
    LibraryWindow w ({ "a_kick.wav", "b_snare.wav", "c_hat.wav" });
    w.ui.main().isForegroundProcess = [] { return false; };
    addToBasket (w, { "a_kick.wav", "b_snare.wav", "c_hat.wav" });

    // The build is held before its second file for as long as the test needs. A build on
    // the message thread would wait here with the window frozen, until the wait gives up.
    juce::WaitableEvent letGo;
    std::atomic<bool> held { false }, gaveUp { false };
    std::atomic<int> niceness { -100 };
    w.ui.main().onPackBuildStep = [&] (int done)
    {
        if (done != 1)
            return;
        niceness = WorkerPriority::currentThreadNiceness();
        held = true;
        if (! letGo.wait (20000))
            gaveUp = true;
    };

    // The basket (a whole list's worth when filled from one) is read on the build's thread.
    std::atomic<int> basketReads { 0 }, basketReadsOnTheMessageThread { 0 };
    w.ui.main().onPackBasketRead = [&]
    {
        ++basketReads;
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++basketReadsOnTheMessageThread;
    };

    const auto packs = w.pack.getSiblingFile ("Packs");
    ASSERT_TRUE (packs.createDirectory());
    const bool started = startBuild (w, packs, "Held Pack");

    // While the copy waits, the window shows the progress and keeps running.
    const bool progressShown = w.ui.waitUntil ([&] { return alertNamed ("Building Pack") != nullptr && held.load(); }, 20000);
    EXPECT_TRUE (progressShown);
    pumpFor (300);
    EXPECT_FALSE (gaveUp.load()) << "the window waited for the held copy";
    EXPECT_EQ (basketReads.load(), 1);
    EXPECT_EQ (basketReadsOnTheMessageThread.load(), 0) << "the basket was read on the message thread";
    // Below the window, which it shares the cores with while it copies.
    EXPECT_EQ (niceness.load(), WorkerPriority::nicenessOf (WorkerPriority::Level::window));
    if (progressShown)
        EXPECT_TRUE (w.ui.pressAlertButton ("Cancel"));
    letGo.signal();
    ASSERT_TRUE (started);

    // Cancelled while held after the first file: the manifest lists what was copied, no more.
    EXPECT_TRUE (outcome (w).startsWith ("Cancelled: exported 1 of 3 samples to:"));
    const auto pack = packs.getChildFile ("Held Pack");
    EXPECT_EQ (filesIn (pack).joinIntoString (","), "a_kick.wav,manifest.txt");
    EXPECT_FALSE (pack.getChildFile ("manifest.txt").loadFileAsString().contains ("b_snare"));
    w.ui.main().onPackBuildStep = nullptr;
    w.ui.main().onPackBasketRead = nullptr;
}

// A pack name pasted with a tab or another control character in it would name the folder and
// head the manifest with it: refused with the reason before a folder is asked for, nothing
// written. A line break pasted into the one-line field is a space already.
TEST (UIMainWindowPackBuilderGui, APackNameWithAControlCharacterIsRefusedBeforeAFolderIsAsked)
{
    LibraryWindow w ({ "a_kick.wav" });
    w.ui.main().isForegroundProcess = [] { return false; };
    addToBasket (w, { "a_kick.wav" });
    const auto packs = w.pack.getSiblingFile ("Packs");
    ASSERT_TRUE (packs.createDirectory());
    auto& m = w.ui.main();
    int asked = 0;
    m.choosePackFolder = [&] (std::function<void (const juce::File&)> onChosen)
    {
        ++asked;
        onChosen (packs);
    };

    for (const auto& pasted : { juce::String ("Kit\tOne"), juce::String ("Kit") + juce::String::charToString (0x1b) + "One",
                                juce::String ("Kit") + juce::String::charToString (0x7f) })
    {
        SCOPED_TRACE (pasted.replace ("\t", "<tab>"));
        ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.click (m.getSettingsPanel()->gearButton); }).empty());
        ASSERT_TRUE (w.ui.chooseMenuPath ({ "Build Pack from Basket..." }));
        ASSERT_TRUE (w.ui.waitUntil ([] { return alertNamed ("Pack Builder") != nullptr; }));
        auto* nameEditor = alertNamed ("Pack Builder")->getTextEditor ("name");
        ASSERT_NE (nameEditor, nullptr);
        w.ui.typeInto (*nameEditor, {});
        juce::SystemClipboard::copyTextToClipboard (pasted);
        ASSERT_TRUE (w.ui.key ('v', juce::ModifierKeys::ctrlModifier));
        ASSERT_EQ (nameEditor->getText(), pasted);
        ASSERT_TRUE (w.ui.pressAlertButton ("Choose Output Folder..."));
        EXPECT_EQ (outcome (w), "A pack name cannot contain control characters such as a tab or a line break.");
    }
    EXPECT_EQ (asked, 0);
    EXPECT_EQ (packs.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// A basket sample whose file name holds a tab is copied under that name with a space, so the
// manifest keeps one line per file and a second build finds its own copy again.
TEST (UIMainWindowPackBuilderGui, ASampleNamedWithATabIsCopiedUnderANameOfOneLine)
{
    LibraryWindow w ({ "a_kick.wav", "b\tsnare.wav" });
    w.ui.main().isForegroundProcess = [] { return false; };
    const auto packs = w.pack.getSiblingFile ("Packs");
    ASSERT_TRUE (packs.createDirectory());
    addToBasket (w, { "a_kick.wav", "b\tsnare.wav" });
    for (int build = 1; build <= 2; ++build)
    {
        SCOPED_TRACE (build);
        ASSERT_TRUE (startBuild (w, packs, "Tabs"));
        EXPECT_TRUE (outcome (w).startsWith ("Exported 2 samples to:"));
        const auto pack = packs.getChildFile ("Tabs");
        EXPECT_EQ (filesIn (pack).joinIntoString (","), "a_kick.wav,b snare.wav,manifest.txt");
        juce::StringArray lines;
        lines.addLines (pack.getChildFile ("manifest.txt").loadFileAsString());
        lines.removeEmptyStrings();
        ASSERT_EQ (lines.size(), 3) << lines.joinIntoString ("|");
        EXPECT_TRUE (lines[1].startsWith ("b snare.wav\tBPM:") || lines[2].startsWith ("b snare.wav\tBPM:")) << lines.joinIntoString ("|");
    }
}

TEST (UIMainWindowPackBuilderGui, APackBuiltTwiceReplacesItsOwnFilesAndKeepsOthers)
{
    LibraryWindow w ({ "a_kick.wav", "b_snare.wav", "c_hat.wav" });
    const auto pack = buildKickAndSnare (w, "Twice");
    ASSERT_FALSE (HasFailure());
    const auto packs = pack.getParentDirectory();
    // A file of the user's own in the pack folder.
    pack.getChildFile ("my notes.txt").replaceWithText ("keep me");

    // Built again with one more sample: the same names, no "(2)" copies, one manifest that
    // lists every sample file in the folder.
    addToBasket (w, { "c_hat.wav" });
    ASSERT_TRUE (startBuild (w, packs, "Twice"));
    EXPECT_TRUE (outcome (w).startsWith ("Exported 3 samples to:"));
    EXPECT_EQ (filesIn (pack).joinIntoString (","), "a_kick.wav,b_snare.wav,c_hat.wav,manifest.txt,my notes.txt");
    juce::StringArray listed;
    listed.addLines (pack.getChildFile ("manifest.txt").loadFileAsString());
    listed.removeEmptyStrings();
    ASSERT_EQ (listed.size(), 4);
    for (int i = 1; i < listed.size(); ++i)
        EXPECT_TRUE (pack.getChildFile (listed[i].upToFirstOccurrenceOf ("\t", false, false)).existsAsFile()) << listed[i];
    EXPECT_EQ (pack.getChildFile ("my notes.txt").loadFileAsString(), "keep me");
    EXPECT_EQ (pack.getChildFile ("a_kick.wav").getSize(), w.pack.getChildFile ("a_kick.wav").getSize());
}

// A pack file the user edited after the build is theirs: built again, the pack keeps it as
// it is, puts this build's copy beside it, lists that one, and says which it kept.
TEST (UIMainWindowPackBuilderGui, APackBuiltAgainKeepsAFileTheUserChangedAndSaysSo)
{
    LibraryWindow w ({ "a_kick.wav", "b_snare.wav" });
    const auto pack = buildKickAndSnare (w, "Edited");
    ASSERT_FALSE (HasFailure());
    const auto packs = pack.getParentDirectory();

    const auto kick = pack.getChildFile ("a_kick.wav");
    const auto edited = editKick (pack);
    ASSERT_FALSE (HasFailure());

    ASSERT_TRUE (startBuild (w, packs, "Edited"));
    const auto message = outcome (w);
    EXPECT_TRUE (message.startsWith ("Exported 2 samples to:")) << message;
    EXPECT_TRUE (message.contains ("1 file(s) of the earlier build changed since it was built, kept as they are: a_kick.wav")) << message;
    juce::MemoryBlock after;
    ASSERT_TRUE (kick.loadFileAsData (after));
    EXPECT_TRUE (after == edited) << "the user's edit was overwritten";
    EXPECT_EQ (filesIn (pack).joinIntoString (","), "a_kick(2).wav,a_kick.wav,b_snare.wav,manifest.txt");
    EXPECT_EQ (pack.getChildFile ("a_kick(2).wav").getSize(), w.pack.getChildFile ("a_kick.wav").getSize());
    const auto manifest = pack.getChildFile ("manifest.txt").loadFileAsString();
    EXPECT_TRUE (manifest.contains ("a_kick(2).wav\t")) << manifest;
    EXPECT_FALSE (manifest.contains ("a_kick.wav\t")) << manifest;
}

// The user edits a pack file and then the manifest (adding a note): built again, the pack
// keeps both as they are, this build's copies take the next free names, and the build
// after that replaces only its own.
TEST (UIMainWindowPackBuilderGui, APackBuiltAgainKeepsAnEditedManifestAndTheEditsMadeBeforeIt)
{
    LibraryWindow w ({ "a_kick.wav", "b_snare.wav" });
    const auto pack = buildKickAndSnare (w, "Noted");
    ASSERT_FALSE (HasFailure());
    const auto packs = pack.getParentDirectory();

    const auto kick = pack.getChildFile ("a_kick.wav");
    const auto editedKick = editKick (pack);
    ASSERT_FALSE (HasFailure());
    juce::Thread::sleep (20);
    const auto manifest = pack.getChildFile ("manifest.txt");
    ASSERT_TRUE (manifest.appendText ("my note on these\r\n"));
    const auto editedManifest = manifest.loadFileAsString();

    ASSERT_TRUE (startBuild (w, packs, "Noted"));
    const auto message = outcome (w);
    EXPECT_TRUE (message.startsWith ("Exported 2 samples to:")) << message;
    EXPECT_TRUE (message.contains ("2 file(s) of the earlier build changed since it was built, kept as they are: a_kick.wav, manifest.txt"))
        << message;
    juce::MemoryBlock kickAfter;
    ASSERT_TRUE (kick.loadFileAsData (kickAfter));
    EXPECT_TRUE (kickAfter == editedKick) << "the user's edit of the kick was overwritten";
    EXPECT_EQ (manifest.loadFileAsString(), editedManifest) << "the user's manifest was overwritten";
    EXPECT_EQ (filesIn (pack).joinIntoString (","), "a_kick(2).wav,a_kick.wav,b_snare.wav,manifest(2).txt,manifest.txt");
    const auto listed = pack.getChildFile ("manifest(2).txt").loadFileAsString();
    EXPECT_TRUE (listed.contains ("\r\na_kick(2).wav\t") && listed.contains ("\r\nb_snare.wav\t")) << listed;

    // Built once more: nothing is the user's but what they edited.
    ASSERT_TRUE (startBuild (w, packs, "Noted"));
    const auto third = outcome (w);
    EXPECT_TRUE (third.startsWith ("Exported 2 samples to:")) << third;
    EXPECT_FALSE (third.contains ("kept")) << third;
    EXPECT_EQ (filesIn (pack).joinIntoString (","), "a_kick(2).wav,a_kick.wav,b_snare.wav,manifest(2).txt,manifest.txt");
    EXPECT_EQ (manifest.loadFileAsString(), editedManifest);
}

// A basket click made just before the build waits behind a long write (an import building its
// indexes): the pack holds the basket as the clicks left it, not as the library last stored it.
TEST (UIMainWindowPackBuilderGui, APackHoldsTheBasketClicksMadeBeforeItsBuild)
{
    LibraryWindow w ({ "a_kick.wav", "b_snare.wav", "c_hat.wav" });
    w.ui.main().isForegroundProcess = [] { return false; };
    addToBasket (w, { "a_kick.wav", "b_snare.wav" });
    ASSERT_FALSE (HasFailure());
    const auto packs = w.pack.getSiblingFile ("Packs");
    ASSERT_TRUE (packs.createDirectory());
    auto& db = w.ui.main().getDatabase();

    bool started = false;
    {
        HeldWriter writer (db, std::chrono::seconds (20));
        w.ui.click (w.table(), w.cell ("c_hat.wav", SampleTableModel::basketColumn));
        started = startBuild (w, packs, "Clicked");
        pumpFor (500);
        EXPECT_EQ (db.basket.count(), 2) << "the click did not wait for the writer";
    }
    ASSERT_TRUE (started);
    const auto message = outcome (w);
    EXPECT_TRUE (message.startsWith ("Exported 3 samples to:")) << message;
    EXPECT_EQ (filesIn (packs.getChildFile ("Clicked")).joinIntoString (","), "a_kick.wav,b_snare.wav,c_hat.wav,manifest.txt");
}
