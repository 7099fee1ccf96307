// The main window's ownership of the drag export controller and its forwarding.
#include "Controllers/DragExportController.h"
#include "Support/TestSupport.h"
#include "UI/MainComponent.h"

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
