// The main window's side of the sidebar: building it, placing it, filling it with the
// library folders and turning its callbacks into folder work.
#include "MainComponent.h"

#include "Controllers/LibraryFolderController.h"

void MainComponent::createSidebar()
{
    JUCE_ASSERT_MESSAGE_THREAD

    sidebar = std::make_unique<SidebarPanel>();
    auto& panel = *sidebar;
    addAndMakeVisible (panel);

    panel.setSectionOpen (SidebarPanel::Section::stacks, storedSettings.sidebarStacksOpen);
    panel.setSectionOpen (SidebarPanel::Section::collections, storedSettings.sidebarCollectionsOpen);
    panel.setSectionOpen (SidebarPanel::Section::folders, storedSettings.sidebarFoldersOpen);
    refreshSidebarFolders();

    juce::Component::SafePointer<MainComponent> safe (this);
    panel.onImportFolders = [safe]
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->folderController != nullptr)
            self->folderController->launchAddFolderChooser();
    };
    panel.onShowFoldersMenu = [safe]
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->folderController != nullptr)
            self->folderController->showFoldersMenu (nullptr);
    };
    panel.onRemoveFolder = [safe] (juce::String path)
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->folderController != nullptr)
            self->folderController->removeFolder (path);
    };
    panel.onSectionToggled = [safe]
    {
        if (auto* self = safe.getComponent())
            self->saveSettings();
    };
}

void MainComponent::refreshSidebarFolders()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (sidebar != nullptr)
        sidebar->setFolders (database.folders.activePaths());
}

void MainComponent::layoutSidebar()
{
    if (sidebar == nullptr)
        return;
    sidebar->setVisible (layout.sidebarShown);
    if (layout.sidebarShown)
    {
        sidebar->setBounds (layout.sidebar);
        // The browser panel spans the whole width; the sidebar sits over its left inset.
        sidebar->toFront (false);
    }
}
