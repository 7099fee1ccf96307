#pragma once

#include "OffThreadLook.h"
#include "ThemeManager.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

// The content of the "Edit Theme" window: one row per colour role, grouped, with a
// swatch that opens a colour picker (right-click or Alt-click resets the role to its
// Light value), and the buttons Save, Save As..., Delete, Reset All and a close
// button. Every edit goes straight to the theme manager and is reported through
// onThemeChanged, so the window re-colours live. Owned by the editor window that
// MainComponent::openThemeEditor creates; message thread only. Dialogs and the
// colour call-out reach the panel through weak references. Whether a name is taken is
// looked at off the message thread.
class ThemeEditorPanel : public juce::Component
{
public:
    explicit ThemeEditorPanel (ThemeManager& themes);
    ~ThemeEditorPanel() override;

    std::function<void()> onThemeChanged;
    std::function<void()> onClose;
    // After a theme file was written or deleted.
    std::function<void()> onThemeFilesChanged;
    // Held by the looks at the themes folder; none in a panel of its own.
    std::shared_ptr<BackgroundWorkGuard> lookGuard;

    // Header text, button states and colours; a repaint of the rows.
    void refresh();
    void promptSaveAs();
    void confirmDelete();

    void paint (juce::Graphics&) override;
    void resized() override;

    // The editor window's size for an owner window of the given height.
    static constexpr int windowWidth = 400;
    static int windowHeightFor (int ownerHeight);

    // Stacked role content: 19 rows of 30 and 3 group headers of 26.
    static constexpr int rowHeight = 30, groupHeaderHeight = 26;

    class GroupHeader;
    class RoleRow;

    juce::String getHeaderText() const { return header.getText(); }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }
    juce::TextButton& getSaveAsButton() noexcept { return saveAsButton; }
    juce::TextButton& getDeleteButton() noexcept { return deleteButton; }
    juce::TextButton& getResetAllButton() noexcept { return resetAllButton; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    // The row of a role, by its index in the role table.
    RoleRow* getRoleRow (int roleIndex) const { return rows[roleIndex]; }

private:
    void changed();
    void saveClicked();
    void resetAllClicked();
    void saveUnder (const juce::String& name);
    void filesChanged();

    ThemeManager& themes;
    juce::Label header;
    juce::TextButton saveButton { "Save" }, saveAsButton { "Save As..." }, deleteButton { "Delete" },
        resetAllButton { "Reset All" }, closeButton;
    juce::Viewport viewport;
    juce::Component content;
    juce::OwnedArray<GroupHeader> groupHeaders;
    juce::OwnedArray<RoleRow> rows;
    OffThreadLook nameLook;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ThemeEditorPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThemeEditorPanel)
};

// One group's title in upper case.
class ThemeEditorPanel::GroupHeader : public juce::Component
{
public:
    GroupHeader (ThemeManager& themes, const juce::String& group);
    void paint (juce::Graphics&) override;

private:
    ThemeManager& themes;
    juce::String group;
};

// One role: its label, and a swatch showing the colour with its hex value.
class ThemeEditorPanel::RoleRow : public juce::Component,
                                  private juce::ChangeListener
{
public:
    RoleRow (ThemeEditorPanel& owner, int roleIndex);
    ~RoleRow() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // The swatch: 56 wide at the right, 12 px from the edge, inset 4 from top and bottom.
    juce::Rectangle<int> swatchBounds() const;
    juce::CallOutBox* getOpenCallOut() const { return callOut.getComponent(); }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    ThemeEditorPanel& owner;
    const int roleIndex;
    juce::Component::SafePointer<juce::CallOutBox> callOut;
};
