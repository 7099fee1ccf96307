// The sidebar's arithmetic and painting without a window: rows as a function of the lists
// and the open sections, the reorder target, the rename rule and the fills.
#include "UI/SidebarPanel.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

namespace
{
using Kind = SidebarPanel::Item::Kind;

// The input of one layout run. A default Fixture has empty lists, so layout ({}, ...) yields just
// the rows that are present without data. Folders are full paths; the rows show their last part.
struct Fixture
{
    std::vector<SidebarPanel::Entry> stacks, collections;
    juce::StringArray folders;
};

// Packs the lists and then the three open flags in the order the input aggregate expects. All
// three flags are bools, so swapping two would compile and open the wrong section. The content
// height comes back through the reference parameter.
std::vector<SidebarPanel::Item> layout (const Fixture& f, bool stacksOpen, bool collectionsOpen, bool foldersOpen,
                                        int& height, int width = 200)
{
    return SidebarPanel::layoutItems ({ f.stacks, f.collections, f.folders, stacksOpen, collectionsOpen, foldersOpen },
                                      width, height);
}

// Flattens the rows to "label@top", with # before a header, so one string comparison covers order,
// labels and vertical positions. Left edge, width and height are not in the string and need checks
// of their own.
juce::String describe (const std::vector<SidebarPanel::Item>& items)
{
    juce::StringArray out;
    for (const auto& item : items)
        out.add ((item.kind == Kind::Header ? "#" : "") + item.label + "@" + juce::String (item.bounds.getY()));
    return out.joinIntoString (" ");
}
} // namespace

TEST (UISidebarPanel, EmptyListsGiveTheFixedRowsAndA392PixelContent)
{
    int height = 0;
    const auto items = layout ({}, true, true, true, height);
    // The sum is 4 headers of 28, 8 rows of 30 and 5 gaps of 8 (above, between the four sections
    // and below): 112 + 240 + 40 = 392.
    EXPECT_EQ (height, 392);
    EXPECT_EQ (describe (items), "#Library@8 Sounds@36 Variation@66 #Stacks@104 + New Stack@132 #Collections@170 "
                                 "+ New Collection@198 All Collections@228 Likes@258 Daily Picks@288 #Folders@326 "
                                 "+ Import Folders@354");
    for (const auto& item : items)
    {
        EXPECT_EQ (item.bounds.getX(), 0);
        EXPECT_EQ (item.bounds.getWidth(), 200);
        EXPECT_EQ (item.bounds.getHeight(), item.kind == Kind::Header ? 28 : 30);
    }
}

TEST (UISidebarPanel, ClosedSectionsHideOnlyTheirListRows)
{
    Fixture f;
    f.stacks = { { 7, "Groove" }, { 3, "Beat" } };
    f.collections = { { 11, "Faves" } };
    f.folders = { "/Users/a/Samples/Drums", "/data/Loops" };

    struct Case
    {
        bool stacks, collections, folders;
        int height;
        const char* rows;
    };
    // Each list entry of an open section adds 30 px and moves everything below it down. With
    // collections closed, "Faves" goes but "Likes" and "Daily Picks" stay, so four entries remain
    // and the height is 392 + 120 = 512.
    const Case cases[] = {
        { true, true, true, 392 + 5 * 30,
          "#Library@8 Sounds@36 Variation@66 #Stacks@104 + New Stack@132 Groove@162 Beat@192 #Collections@230 "
          "+ New Collection@258 All Collections@288 Faves@318 Likes@348 Daily Picks@378 #Folders@416 "
          "+ Import Folders@444 Drums@474 Loops@504" },
        { false, false, false, 392,
          "#Library@8 Sounds@36 Variation@66 #Stacks@104 + New Stack@132 #Collections@170 + New Collection@198 "
          "All Collections@228 Likes@258 Daily Picks@288 #Folders@326 + Import Folders@354" },
        { true, false, true, 392 + 4 * 30,
          "#Library@8 Sounds@36 Variation@66 #Stacks@104 + New Stack@132 Groove@162 Beat@192 #Collections@230 "
          "+ New Collection@258 All Collections@288 Likes@318 Daily Picks@348 #Folders@386 + Import Folders@414 "
          "Drums@444 Loops@474" },
    };
    for (const auto& c : cases)
    {
        int height = 0;
        const auto items = layout (f, c.stacks, c.collections, c.folders, height);
        EXPECT_EQ (height, c.height);
        EXPECT_EQ (describe (items), c.rows);
    }

    int height = 0;
    const auto items = layout (f, true, true, true, height);
    const auto& folder = items.back();
    EXPECT_EQ (folder.kind, Kind::Folder);
    EXPECT_EQ (folder.path, "/data/Loops");
    // Rows carry the ids from the lists, not their positions. Index 5 is "Groove", after Library,
    // Sounds, Variation, Stacks and New Stack; index 10 is "Faves".
    EXPECT_EQ (items[5].stackId, 7);
    EXPECT_EQ (items[10].id, 11);
}

TEST (UISidebarPanel, ReorderTargetTakesTheEntryOutFirst)
{
    struct Case
    {
        // The drop position counts in the list before the entry is taken out. A drop below the
        // source therefore moves up by one: from 0 to 2 gives 1. The result is then held to the
        // remaining count, so from 2 to 9 gives 2.
        int from, drop, remaining, to;
    };
    // A list of three: the remaining list after taking one out holds two.
    const Case cases[] = {
        { 0, 3, 2, 2 }, // below the last row
        { 2, 0, 2, 0 }, // above the first row
        { 1, 1, 2, 1 }, // back at its place, from above
        { 1, 2, 2, 1 }, // back at its place, from below
        { 0, 2, 2, 1 },
        { 2, 9, 2, 2 }, // clamped to the end
        { 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SidebarPanel::reorderTarget (c.from, c.drop, c.remaining), c.to)
            << c.from << " -> " << c.drop;
}

TEST (UISidebarPanel, RenameRefusesOnlyTheEmptyText)
{
    EXPECT_FALSE (SidebarPanel::acceptsRename (""));
    // Blanks count as text here: nothing is trimmed before the check.
    EXPECT_TRUE (SidebarPanel::acceptsRename ("   "));
    EXPECT_TRUE (SidebarPanel::acceptsRename (" Kicks "));
}

TEST (UISidebarPanel, SettersRebuildRowsAndSelectionFiresNothing)
{
    SidebarPanel panel;
    panel.setSize (180, 300);
    int fired = 0;
    panel.onSelectionChanged = [&] (SidebarPanel::State) { ++fired; };

    panel.setFolders ({ "/x/Kicks" });
    panel.setStacks ({ { 1, "S" } });
    panel.setCollections ({ { 2, "C" }, { 3, "D" } });
    // Twelve rows exist without data (4 headers and 8 entries); one folder, one stack and two
    // collections add four. The sections start open, otherwise these would not be counted.
    EXPECT_EQ (panel.getContent().getItems().size(), 12u + 4u);
    EXPECT_EQ (panel.getContent().getHeight(), 392 + 4 * 30);
    EXPECT_EQ (panel.getContent().getWidth(), 180);

    // Hands the panel its own list back. The entry must survive even when the argument and the
    // stored list are the same object.
    panel.setFolders (panel.getFolders());
    EXPECT_EQ (panel.getFolders(), juce::StringArray ("/x/Kicks"));

    SidebarPanel::State s;
    s.type = 6;
    s.id = 3;
    panel.setSelection (s);
    EXPECT_EQ (panel.getSelection(), s);
    // Setting the selection from code stays silent, so a controller can mirror its state into the
    // panel without getting a callback in return.
    EXPECT_EQ (fired, 0);

    panel.setSectionOpen (SidebarPanel::Section::collections, false);
    EXPECT_FALSE (panel.isCollectionsOpen());
    // Closing the section takes out its two entries, 16 - 2 = 14, without another call to a setter
    // for the lists.
    EXPECT_EQ (panel.getContent().getItems().size(), 14u);
    panel.setSize (240, 300);
    EXPECT_EQ (panel.getContent().getItems().front().bounds.getWidth(), 240);
}

TEST (UISidebarPanel, PaintsTheSelectionFillAndSurvivesANarrowPanel)
{
    SidebarPanel panel;
    panel.setSize (200, 500);
    panel.setFolders ({ "/Users/a/Samples/Drums" });
    SidebarPanel::State s;
    s.type = 3;
    s.text = "/Users/a/Samples/Drums";
    panel.setSelection (s);

    const auto& items = panel.getContent().getItems();
    // Row bounds are in content coordinates and are used below as image coordinates. That holds
    // because the content, 392 + 30 = 422 px, fits into the 500 px panel and is not scrolled.
    const auto folderRow = items.back().bounds;
    ASSERT_EQ (items.back().label, "Drums");

    // The image starts fully transparent, so an alpha of 0 later proves that nothing was painted
    // at that pixel.
    juce::Image image (juce::Image::ARGB, 200, 500, true);
    {
        // The inner block ends the graphics context before any pixel is read.
        juce::Graphics g (image);
        panel.paintEntireComponent (g, false);
    }
    const auto bg = ThemeManager::current().bg;
    const auto fill = SidebarPanel::selectionFill (bg);
    // The folder row spans y 384 to 414, so this reads x 188, y 399. The tolerance of 2 below
    // allows for rounding when a translucent fill is blended into the image.
    const auto probe = image.getPixelAt (folderRow.getRight() - 12, folderRow.getCentreY());
    EXPECT_NEAR (probe.getRed(), fill.getRed(), 2);
    EXPECT_NEAR (probe.getGreen(), fill.getGreen(), 2);
    EXPECT_NEAR (probe.getAlpha(), fill.getAlpha(), 2);
    // The unselected "Sounds" row next to it stays clear.
    EXPECT_EQ (image.getPixelAt (180, items[1].bounds.getCentreY()).getAlpha(), 0);

    // The fills darken a light background and lighten a dark one.
    EXPECT_LT (SidebarPanel::selectionFill (juce::Colours::white).getBrightness(), 1.0f);
    EXPECT_GT (SidebarPanel::selectionFill (juce::Colours::black).getBrightness(), 0.0f);
    // On white the hover fill is black at alpha 6 of 255 laid over the background, compared
    // exactly because no painting is involved.
    EXPECT_EQ (SidebarPanel::hoverFill (juce::Colours::white), juce::Colours::white.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 6)));

    panel.setSize (20, 500);
    juce::Image narrow (juce::Image::ARGB, 20, 500, true);
    juce::Graphics g (narrow);
    panel.paintEntireComponent (g, false);
    // Nothing is measured at 20 px; the test passes when painting such a narrow panel returns.
    SUCCEED();
}
