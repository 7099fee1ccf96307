// Reordering the sidebar's entries in the composed window while earlier orders are still
// being written: a list that lands in the middle of a drag leaves the drag with the entry it
// picked up.
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Support/HeldWriter.h"
#include "Support/LibraryImport.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "UI/SidebarPanel.h"

#include <gtest/gtest.h>

#include <optional>

using namespace velto::test;

namespace
{
// "Alpha,Beta,Gamma"
juce::String namesOf (const std::vector<SidebarPanel::Entry>& entries)
{
    juce::StringArray names;
    for (const auto& [id, name] : entries)
        names.add (name);
    return names.joinIntoString (",");
}

juce::Rectangle<int> rowOf (SidebarPanel& sidebar, const juce::String& label)
{
    for (const auto& item : sidebar.getContent().getItems())
        if (item.label == label)
            return item.bounds;
    ADD_FAILURE() << "no row " << label;
    return {};
}
} // namespace

// Collections reordered twice behind a busy writer (an import building its indexes). The
// first order is written, and shown, while the second drag is under way: that drag goes on
// with the collection it picked up, and the orders land as made.
TEST (UIMainWindowSidebarReorderGui, ADragGoesOnWithItsEntryWhenAnEarlierOrderLandsUnderIt)
{
    startWithoutLoadingASample();
    {
        DatabaseManager db (AppPaths::databaseFile());
        for (const auto* name : { "Alpha", "Beta", "Gamma" })
            ASSERT_GE (db.crates.create (name, 0), 0);
    }
    WindowDriver ui;
    auto& main = ui.main();
    auto& sidebar = *main.getSidebar();
    auto& content = sidebar.getContent();
    const auto shown = [&] { return namesOf (sidebar.getCollections()); };
    ASSERT_TRUE (ui.waitUntil ([&] { return shown() == "Alpha,Beta,Gamma"; })) << shown();

    std::optional<HeldWriter> writer (std::in_place, main.getDatabase(), std::chrono::seconds (20));
    // Alpha below Gamma, waiting for the writer.
    ui.drag (content, rowOf (sidebar, "Alpha").getCentre(), rowOf (sidebar, "Gamma").getBottomLeft().translated (10, -2));
    EXPECT_EQ (shown(), "Alpha,Beta,Gamma");

    // Beta picked up; the first order lands while it is held.
    const auto beta = rowOf (sidebar, "Beta").getCentre();
    const auto lifted = beta.translated (0, 8);
    ui.press (content, beta);
    ui.moveHeld (content, beta, lifted);
    ASSERT_TRUE (content.dragging);
    writer.reset();
    ASSERT_TRUE (ui.waitUntil ([&] { return shown() == "Beta,Gamma,Alpha"; })) << shown();

    // Beta taken below Alpha, now the last.
    const auto bottom = rowOf (sidebar, "Alpha").getBottomLeft().translated (10, -2);
    ui.moveHeld (content, lifted, bottom);
    ui.release (content, bottom);
    const juce::String expected ("Gamma,Alpha,Beta");
    EXPECT_TRUE (ui.waitUntil ([&] { return shown() == expected; })) << "the sidebar shows " << shown();
    EXPECT_EQ (namesOf (main.getDatabase().crates.list()), expected);
}
