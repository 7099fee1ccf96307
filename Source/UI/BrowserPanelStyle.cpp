/*
 * Dresses a FileBrowserPanel in two passes. attach hands its controls the caller's looks and sets
 * fonts, tooltips and the two filter groups, reading the current theme itself. applyColours writes
 * a given palette into the controls' colour ids; it does nothing but overwrite, so it can run
 * again at each theme change. Both passes skip the sample table when the panel has none.
 */
#include "BrowserPanelStyle.h"

#include "SampleTableModel.h"
#include "UiSymbols.h"

namespace
{
// Off: white with ink text; on: solid ink with white text (the look draws "on" itself).
void setChipColours (juce::Button& chip, const ThemeManager::Palette& p)
{
    // White is fixed while the ink comes from the palette, so a theme change alters the off text
    // and the on fill together.
    chip.setColour (juce::TextButton::buttonColourId, juce::Colours::white);
    chip.setColour (juce::TextButton::buttonOnColourId, p.nearBlack);
    chip.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    chip.setColour (juce::TextButton::textColourOffId, p.nearBlack);
}
} // namespace

void BrowserPanelStyle::attach (FileBrowserPanel& b, const Looks& looks)
{
    // setLookAndFeel does not take ownership, so the panel's controls refer to the caller's look
    // objects from here on.
    const auto& p = ThemeManager::current();
    b.setupCategoryFilters (&looks.tags, juce::Colours::white, p.nearBlack, p.nearBlack, juce::Colours::white,
                            juce::Colours::white, p.nearBlack);
    b.setupTagTextFilters (&looks.tags, juce::Colours::white, p.nearBlack, p.nearBlack, juce::Colours::white);

    b.searchBox.setLookAndFeel (&looks.search);
    b.searchBox.setJustification (juce::Justification::centredLeft);
    // The text starts 12 pixels from the left; the top indent is 0 because the justification
    // already centres the line vertically.
    b.searchBox.setIndents (12, 0);
    b.searchBox.setFont (SmallButtonLookAndFeel::regularFont (15.0f));
    b.clearSearchButton.setName ("ClearBtn");
    b.clearSearchButton.setLookAndFeel (&looks.search);
    b.clearSearchButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xFF808080));
    b.clearSearchButton.setWantsKeyboardFocus (false);

    for (juce::Button* button : { &b.shortChip, &b.mediumChip, &b.longChip, &b.loopChip, &b.oneShotChip,
                                  &b.tagStripToggle, &b.analyzeButton, &b.saveSearchButton })
        button->setLookAndFeel (&looks.tags);
    // The elements of a braced list must share one type, so the buttons and combo boxes are cast
    // to their common base class.
    for (juce::Component* c : { (juce::Component*) &b.tagScrollLeftButton, (juce::Component*) &b.tagScrollRightButton,
                                (juce::Component*) &b.keyBox, (juce::Component*) &b.scaleBox,
                                (juce::Component*) &b.pageSizeBox })
        c->setLookAndFeel (&looks.small);
    b.prevPageButton.setLookAndFeel (&looks.pill);
    b.nextPageButton.setLookAndFeel (&looks.pill);

    b.loopChip.setTooltip ("Loops only");
    b.oneShotChip.setTooltip ("One-shots only");
    b.shortChip.setTooltip ("Short samples (< 2s)");
    // The dash is spelt as UTF-8 bytes, so the tooltip does not depend on the encoding of the
    // source file.
    b.mediumChip.setTooltip ("Medium samples (2 " + UiSymbols::utf8 ("\xe2\x80\x93") + " 10s)");
    b.longChip.setTooltip ("Long samples (> 10s)");

    if (b.sampleTable != nullptr)
    {
        // The header and the scroll bar get their own looks; setting one on the table itself would
        // restyle its other children too.
        b.sampleTable->getHeader().setLookAndFeel (&looks.header);
        // The thin thumb the heartbeat shows while scrolling and fades afterwards.
        b.sampleTable->getVerticalScrollBar().setLookAndFeel (&looks.small);
    }
}

void BrowserPanelStyle::applyColours (FileBrowserPanel& b, const ThemeManager::Palette& p)
{
    if (b.sampleTable != nullptr)
        SampleTableModel::applyColours (*b.sampleTable, p);

    b.searchBox.setColour (juce::TextEditor::textColourId, p.nearBlack);
    b.searchBox.setColour (juce::TextEditor::backgroundColourId, p.snow);
    b.searchBox.setColour (juce::TextEditor::outlineColourId, p.lightGray);
    // The placeholder's colour is passed along with its text and has no colour id here, so the
    // text must be set again for a new theme.
    b.searchBox.setTextToShowWhenEmpty ("Search samples...", p.stone);

    for (auto* box : { &b.keyBox, &b.scaleBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, p.bg);
        box->setColour (juce::ComboBox::outlineColourId, p.border);
        box->setColour (juce::ComboBox::textColourId, p.text);
        box->setColour (juce::ComboBox::arrowColourId, p.stone);
    }
    // This box receives just its outline from the palette; its other colours stay as they were.
    b.pageSizeBox.setColour (juce::ComboBox::outlineColourId, p.border);
    b.bpmLabel.setColour (juce::Label::textColourId, p.iconGrey);
    b.pageLabel.setColour (juce::Label::textColourId, p.text);

    for (auto* button : { &b.analyzeButton, &b.saveSearchButton })
    {
        button->setColour (juce::TextButton::buttonColourId, p.nearBlack);
        button->setColour (juce::TextButton::textColourOffId, p.snow);
    }
    b.tagStripToggle.setColour (juce::TextButton::buttonColourId, p.border);
    b.tagStripToggle.setColour (juce::TextButton::buttonOnColourId, p.nearBlack);
    b.tagStripToggle.setColour (juce::TextButton::textColourOffId, p.nearBlack);

    for (auto* chip : { &b.shortChip, &b.mediumChip, &b.longChip, &b.loopChip, &b.oneShotChip })
        setChipColours (*chip, p);
    // The category chips sit in a container, so their number is not fixed here, and an empty one
    // is simply passed over. They share the helper with the fixed chips so that both kinds look
    // alike.
    for (auto* chip : b.categoryChips)
        setChipColours (*chip, p);

    for (auto* button : { &b.tagScrollLeftButton, &b.tagScrollRightButton })
    {
        button->setColour (juce::TextButton::buttonColourId, p.nearBlack);
        button->setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    }
    for (auto* button : { &b.prevPageButton, &b.nextPageButton })
    {
        button->setColour (juce::TextButton::buttonColourId, p.lightGray);
        button->setColour (juce::TextButton::textColourOffId, p.nearBlack);
    }
}
