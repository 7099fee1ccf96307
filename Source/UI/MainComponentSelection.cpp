// The row hand-off to the audition road, the first browse of a run, and the selection bar.
#include "MainComponent.h"

#include "BatchExportDialog.h"

void MainComponent::loadSelectedFile (int row, bool play)
{
    JUCE_ASSERT_MESSAGE_THREAD
    zoomAnimator.stop();
    viewZoom = 1.0;
    viewOffset = 0.0;

    if (activeSample != nullptr && activeSample->onAuditionRow)
        activeSample->onAuditionRow (row, play);
}

void MainComponent::runStartupBrowse()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (browserController == nullptr)
        return;
    ++startupBrowseCount;

    endTracker.noteStopRequested();
    audioEngine.stop();
    startupLoadHandled = false;
    startupToken = browserController->generation.load() + 1;

    auto& c = *browserController;
    c.bpmMin = 0;
    c.bpmMax = 200;
    c.sortColumnId = SampleTableModel::packColumn;
    c.sortAscending = true;

    if (sampleTable != nullptr)
    {
        auto& header = sampleTable->getHeader();
        if (header.getSortColumnId() != SampleTableModel::packColumn)
            header.setSortColumnId (SampleTableModel::packColumn, true);
    }

    if (randomOnStartup)
    {
        c.shuffleSeed = juce::Random::getSystemRandom().nextInt (2147483647);
        keepSeedInActiveTab();
    }

    c.applyFilter (getSearchText());
}

//==============================================================================
// The selection bar: the count of ticked samples and what can be done with them at once.

void MainComponent::createSelectionBar()
{
    JUCE_ASSERT_MESSAGE_THREAD
    selectionLabel.setJustificationType (juce::Justification::centredLeft);
    selectionLabel.setInterceptsMouseClicks (false, false);
    selectionLabel.setColour (juce::Label::backgroundColourId, ThemeManager::contrastFill (palette.bg));
    selectionLabel.setColour (juce::Label::textColourId, palette.text);
    addChildComponent (selectionLabel);

    juce::Component::SafePointer<MainComponent> safe (this);
    const auto setUp = [&] (juce::TextButton& button, const char* tooltip, void (MainComponent::*action)())
    {
        button.setTooltip (tooltip);
        button.setLookAndFeel (&pillButtonLookAndFeel);
        button.onClick = [safe, action]
        {
            if (auto* self = safe.getComponent(); self != nullptr && self->browserController != nullptr)
                (self->*action)();
        };
        addChildComponent (button);
    };
    setUp (selectionBasketButton, "Add selected samples to basket", &MainComponent::addSelectionToBasket);
    setUp (selectionExportButton, "Export selected samples", &MainComponent::exportSelection);
    setUp (selectionClearButton, "Clear selection", &MainComponent::clearSelection);
}

void MainComponent::handleSelectionCountChanged (int count)
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (juce::Component* c : { (juce::Component*) &selectionLabel, (juce::Component*) &selectionBasketButton,
                                (juce::Component*) &selectionExportButton, (juce::Component*) &selectionClearButton })
        c->setVisible (count > 0);
    // A hidden bar keeps its old text.
    if (count < 1)
        return;
    selectionLabel.setText (juce::String (count) + " selected", juce::dontSendNotification);
    layoutSelectionBar();
}

void MainComponent::layoutSelectionBar()
{
    const auto bar = MainWindowLayout::selectionBar (layout.browserArea, getHeight());
    selectionLabel.setBounds (bar.label);
    selectionClearButton.setBounds (bar.clear);
    selectionExportButton.setBounds (bar.exportButton);
    selectionBasketButton.setBounds (bar.basket);
    selectionLabel.toFront (false);
    selectionBasketButton.toFront (false);
    selectionExportButton.toFront (false);
    selectionClearButton.toFront (false);
}

void MainComponent::addSelectionToBasket()
{
    auto& c = *browserController;
    // Basket writes are small single-row inserts under the writer lock.
    for (const int id : c.selectedIds)
        database.basket.add (id);
    refreshBasketBadge();
    clearSelection();
}

void MainComponent::exportSelection()
{
    auto& c = *browserController;
    if (c.selectedIds.empty())
        return;
    openBatchExport (std::vector<int> (c.selectedIds.begin(), c.selectedIds.end()));
    // The selection is gone once the dialog opens, whatever the user does in it.
    clearSelection();
}

void MainComponent::openBatchExport (std::vector<int> ids)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (ids.empty())
        return;
    const auto start = BatchExportDialog::startValuesFor (exportBitDepth, exportSampleRate, exportChannels,
                                                          defaultExportFolder, audioEngine.deviceSampleRate.load());
    BatchExportDialog::launch (database, formatManager, std::move (ids), start.folder, start.bitDepth,
                               start.sampleRate, start.numChannels, backgroundGuard);
}

void MainComponent::clearSelection()
{
    auto& c = *browserController;
    if (! c.selectedIds.empty())
        c.selectedIds.clear();
    if (c.onSelectionCountChanged)
        c.onSelectionCountChanged (0);
    if (fileBrowser != nullptr && sampleTable != nullptr)
        sampleTable->repaint();
}
