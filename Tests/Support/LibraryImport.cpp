#include "LibraryImport.h"

#include "Controllers/LibraryFolderController.h"
#include "Platform/AppPaths.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "UI/SidebarPanel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace velto::test
{
void deleteLibraryDatabase()
{
    for (const auto* suffix : { "", "-wal", "-shm" })
        juce::File (AppPaths::databaseFile().getFullPathName() + suffix).deleteFile();
}

void touchAudioNamedFiles (const juce::File& folder, int count, const juce::String& stem)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    for (int i = 0; i < count; ++i)
    {
        const auto fd = ::open (folder.getChildFile (stem + juce::String (i) + ".wav").getFullPathName().toRawUTF8(),
                                O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE (fd, 0);
        ::close (fd);
    }
}

std::optional<juce::Point<int>> findSidebarRow (SidebarPanel& sidebar, const juce::String& label)
{
    for (const auto& item : sidebar.getContent().getItems())
        if (item.label == label)
            return item.bounds.getCentre();
    return std::nullopt;
}

void importThroughSidebar (WindowDriver& ui, const juce::File& folder)
{
    auto& sidebar = *ui.main().getSidebar();
    ui.main().getFolderController()->chooseFolders = [folder] { return juce::Array<juce::File> { folder }; };
    const auto row = findSidebarRow (sidebar, "+ Import Folders");
    if (! row.has_value())
    {
        ADD_FAILURE() << "no import row";
        return;
    }
    ui.click (sidebar.getContent(), row);
}
} // namespace velto::test
