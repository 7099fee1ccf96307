// The main window's ownership of the drag export controller and its forwarding.
#include "Controllers/DragExportController.h"
#include "Support/TestSupport.h"
#include "UI/MainComponent.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

TEST (UIMainComponentExport, OwnsTheDragControllerAndForwardsItsDrags)
{
    MainComponent main;
    auto* drag = main.getDragExport();
    ASSERT_NE (drag, nullptr);

    // Paths with "|" pass whole once the window has started that drag; others read as text.
    juce::DragAndDropTarget::SourceDetails details (juce::var ("FILES::/p/a.wav|/p/b.wav"), nullptr, {});
    juce::StringArray files;
    bool canMove = true;
    EXPECT_TRUE (main.shouldDropFilesWhenDraggedExternally (details, files, canMove));
    EXPECT_EQ (files, juce::StringArray ({ "/p/a.wav", "/p/b.wav" }));
    EXPECT_FALSE (canMove);

    drag->dragActive = true;
    main.dragOperationEnded (details);
    EXPECT_FALSE (drag->dragActive);

    // Drags without cover art get the generated tile.
    const auto tile = drag->prepareDragImage ({}, "Kick");
    EXPECT_EQ (tile.getWidth(), 40);
    EXPECT_EQ (tile.getHeight(), 40);
    EXPECT_EQ (drag->getDefaultExportFolder(), juce::File()); // no setting stored
}

namespace
{
void writeImage (const juce::File& file, juce::Colour colour, int w = 32, int h = 32)
{
    file.getParentDirectory().createDirectory();
    juce::Image image (juce::Image::RGB, w, h, false);
    image.clear (image.getBounds(), colour);
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (image, out); // the readers go by content, not name
}

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) < 30 && std::abs (a.getGreen() - b.getGreen()) < 30
           && std::abs (a.getBlue() - b.getBlue()) < 30;
}

// The first image for a folder no cache holds is the placeholder; the folder's cover is
// looked for on a worker, and the image made once that has handed back.
juce::Image imageOnceSearched (MainComponent& main, const juce::File& folder, int size)
{
    const auto first = main.makeDragCoverImage (folder.getFullPathName(), size, "x");
    EXPECT_TRUE (near (first.getPixelAt (size / 2, 2), ThemeManager::current().midGray)) << folder.getFullPathName();
    EXPECT_TRUE (velto::test::pumpUntil ([&] { return main.getCoverArtPool().getNumJobs() == 0; }));
    velto::test::pumpFor (50);
    return main.makeDragCoverImage (folder.getFullPathName(), size, "x");
}
} // namespace

TEST (UIMainComponentExport, DragCoversComeFromTheNearestFolderThatHasOne)
{
    MainComponent main;
    const auto root = velto::test::makeTempFolder ("drag-covers");
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, juce::Colour>> files; // below root
        const char* folder;
        juce::Colour expected;
    };
    const std::vector<Case> cases {
        { "grandparent folder.jpg", { { "g/folder.jpg", juce::Colours::blue } }, "g/p/f", juce::Colours::blue },
        { "Cover.jpg before cover/cover.jpg",
          { { "c/Cover.jpg", juce::Colours::green }, { "c/cover/cover.jpg", juce::Colours::red } }, "c", juce::Colours::green },
        { "a nearer subfolder image before a parent's cover",
          { { "n/Cover.jpg", juce::Colours::green }, { "n/f/Artwork/Artwork.jpg", juce::Colours::yellow } }, "n/f",
          juce::Colours::yellow },
    };
    for (const auto& c : cases)
    {
        for (const auto& [path, colour] : c.files)
            writeImage (root.getChildFile (path), colour);
        root.getChildFile (c.folder).createDirectory();
        const auto image = imageOnceSearched (main, root.getChildFile (c.folder), 40);
        ASSERT_EQ (image.getWidth(), 40) << c.name;
        EXPECT_TRUE (near (image.getPixelAt (20, 20), c.expected)) << c.name;
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << c.name << ": rounded corners";
    }

    // A cover read once is kept: the same folder still has it after the file is gone.
    root.getChildFile ("g/folder.jpg").deleteFile();
    EXPECT_TRUE (near (main.makeDragCoverImage (root.getChildFile ("g/p/f").getFullPathName(), 48, "x").getPixelAt (24, 24),
                       juce::Colours::blue));

    // No cover anywhere: the generated placeholder, never an empty image.
    const auto none = main.makeDragCoverImage (root.getChildFile ("m/n/none").getFullPathName(), 0, "x");
    EXPECT_EQ (none.getWidth(), 1);
    const auto placeholder = main.makeDragCoverImage (root.getChildFile ("m/n/none").getFullPathName(), 40, "x");
    EXPECT_EQ (placeholder.getWidth(), 40);
    EXPECT_EQ (placeholder.getPixelAt (20, 2).getAlpha(), 255);
    EXPECT_TRUE (near (placeholder.getPixelAt (20, 2), ThemeManager::current().midGray));
}
