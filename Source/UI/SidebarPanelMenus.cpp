// The row menus of stacks, collections and folders, and the rename dialog they open.
#include "SidebarPanel.h"

#include "Platform/DesktopLauncher.h"
#include "AlertBox.h"
#include "OffThreadLook.h"

namespace
{
using Kind = SidebarPanel::Item::Kind;

// It looks at the folder first, which a drive that does not answer would hold: off the
// message thread.
void revealFolder (const juce::String& path, std::shared_ptr<BackgroundWorkGuard> guard)
{
    // The look hands over a text instead of a juce::Result: empty for success, otherwise the error
    // to show. The folder is captured by value as a juce::File, so the job does not depend on the
    // caller's path reference still being alive.
    OffThreadLook().run<juce::String> (std::move (guard),
                                       [folder = juce::File (path)]
                                       {
                                           const auto result = DesktopLauncher::revealInFileManager (folder);
                                           return result.failed() ? result.getErrorMessage() : juce::String();
                                       },
                                       [] (juce::String error)
                                       {
                                           if (error.isNotEmpty())
                                               AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                              "Show in File Manager", error);
                                       });
}
} // namespace

// Returns as soon as the menu is launched; the choice is handled later in the callback. The host's
// own callbacks do the renaming and deleting, so nothing in the row list changes here.
void SidebarPanel::Content::showRowMenu (const Item& item, juce::Point<int> screenPos)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    // The result numbers depend on the kind of row: 2 is Rename for a folder but Delete for a
    // stack or collection. The switch below reads them by the same kinds, so a menu entry and its
    // case must be changed together.
    if (item.kind == Kind::Folder)
    {
        menu.addItem (1, "Show in File Manager");
        menu.addItem (2, "Rename");
        menu.addItem (3, "Remove");
    }
    else
    {
        menu.addItem (1, "Rename");
        menu.addItem (2, "Delete");
    }

    // A one-pixel target at the given screen point makes the menu open there rather than beside
    // the whole component.
    const auto options = juce::PopupMenu::Options().withTargetScreenArea ({ screenPos.x, screenPos.y, 1, 1 });
    // The list can be destroyed while the menu is open; the SafePointer then turns null and the
    // choice is dropped.
    juce::Component::SafePointer<Content> safe (this);
    // The item is captured by value. A reference into the row list would dangle if the rows were
    // rebuilt before the user chose.
    menu.showMenuAsync (options, [safe, item] (int result)
    {
        auto* self = safe.getComponent();
        // Zero means the menu was dismissed without a choice.
        if (self == nullptr || result == 0)
            return;
        auto& panel = self->owner;

        switch (item.kind)
        {
            case Kind::Folder:
                if (result == 1)
                    revealFolder (item.path, panel.workGuard);
                else if (result == 2)
                    self->showRenameDialog ("Rename Folder", item.label, [path = item.path] (SidebarPanel& p, juce::String name)
                                            {
                                                // The host's callback is tested when the name is
                                                // confirmed, not when the dialog opens. The path was
                                                // copied from the row, so the rename still names the
                                                // same folder if the rows have changed meanwhile.
                                                if (p.onRenameFolder)
                                                    p.onRenameFolder (path, name);
                                            });
                else if (result == 3 && panel.onRemoveFolder)
                    panel.onRemoveFolder (item.path);
                break;

            case Kind::Stack:
                if (result == 1)
                    self->showRenameDialog ("Rename Stack", item.label, [id = item.stackId] (SidebarPanel& p, juce::String name)
                                            {
                                                // Stacks are identified by stackId, while
                                                // collections below use id; the two are separate
                                                // fields of the row and must not be swapped.
                                                if (p.onRenameStack)
                                                    p.onRenameStack (id, name);
                                            });
                else if (result == 2 && panel.onDeleteStack)
                    panel.onDeleteStack (item.stackId);
                break;

            case Kind::Collection:
                if (result == 1)
                    self->showRenameDialog ("Rename Collection", item.label, [id = item.id] (SidebarPanel& p, juce::String name)
                                            {
                                                if (p.onRenameCollection)
                                                    p.onRenameCollection (id, name);
                                            });
                else if (result == 2 && panel.onDeleteCollection)
                    panel.onDeleteCollection (item.id);
                break;

            default:
                break;
        }
    });
}

// Asks for a new name and hands it to the given function together with the panel. The function
// takes the panel as an argument so that its caller need not capture a pointer that could dangle
// while the dialog is open.
void SidebarPanel::Content::showRenameDialog (const juce::String& title, const juce::String& initial,
                                              std::function<void (SidebarPanel&, juce::String)> confirmed)
{
    auto* window = new juce::AlertWindow (title, {}, juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("name", initial);
    // Return ends the dialog with 1 and Escape with 0; the callback below goes on only for 1.
    window->addButton ("Rename", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The guard is on the panel, not on this list, because the panel is what the confirmed
    // function receives.
    juce::Component::SafePointer<SidebarPanel> safe (&owner);
    AlertBox::show (*window, juce::ModalCallbackFunction::create ([safe, window, confirmed] (int result)
                    {
                        auto* panel = safe.getComponent();
                        if (panel == nullptr || result != 1)
                            return;
                        // Passed on as typed: only the empty text is refused.
                        const auto name = window->getTextEditorContents ("name");
                        // A name left unchanged passes too, so the host may be given the name it
                        // already has.
                        if (acceptsRename (name))
                            confirmed (*panel, name);
                    }));
}
