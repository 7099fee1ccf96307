// The main window's side of the library browser: the sample table and search box, the
// table model's hooks and the browser controller's callbacks. Handlers run on the
// message thread while the window exists; later hand-backs hold a safe pointer.
#include "MainComponent.h"

juce::String MainComponent::formatCountLabel (int shown, int total)
{
    juce::String grouped;
    auto digits = juce::String (juce::jmax (total, 0));
    for (int i = 0; i < digits.length(); ++i)
    {
        if (i > 0 && (digits.length() - i) % 3 == 0)
            grouped << ",";
        grouped << digits[i];
    }
    if (shown > 0 && shown < total)
        return juce::String (shown) + " / " + grouped;
    return "(" + grouped + ")";
}

void MainComponent::createBrowserViews()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (browserController != nullptr);

    browserWarm = std::make_unique<BrowserWarmCoordinator>();

    juce::Component::SafePointer<MainComponent> safe (this);
    SampleTableModel::Hooks hooks;
    hooks.loadSelectedFile = [safe] (int row, bool play)
    {
        if (auto* self = safe.getComponent())
            self->loadSelectedFile (row, play);
    };
    hooks.loadedSampleId = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->activeSample != nullptr ? self->activeSample->currentSampleId : -1;
    };
    hooks.isEnginePlaying = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->audioEngine.playing.load();
    };
    hooks.isAuditionActive = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->audioEngine.auditionStartMs.load() != 0
               && self->audioEngine.getAuditionPool().hasActiveVoices();
    };
    hooks.stopEngine = [safe]
    {
        if (auto* self = safe.getComponent())
        {
            self->endTracker.noteStopRequested();
            self->audioEngine.stop();
        }
    };
    hooks.getSearchText = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr ? self->getSearchText() : juce::String();
    };
    hooks.requestRefilter = [safe]
    {
        if (auto* self = safe.getComponent())
            self->refilterRequested = true;
    };

    tableModel = std::make_unique<SampleTableModel> (*browserController, nullptr, std::move (hooks));
    sampleTable = std::make_unique<SampleTableListBox> ("SampleTable", tableModel.get());
    tableModel->setListBox (sampleTable.get());
    SampleTableModel::addColumns (sampleTable->getHeader(), {}, false);
    SampleTableModel::configureTable (*sampleTable);
    SampleTableModel::applyColours (*sampleTable, palette);
    addAndMakeVisible (*sampleTable);

    searchBox.setTextToShowWhenEmpty ("Search", palette.iconGrey);
    searchBox.setFont (browserFont);
    searchBox.onTextChange = [this] { handleSearchTextChanged(); };
    searchBox.onEscapeKey = [this] { searchBox.clear(); handleSearchTextChanged(); };
    addAndMakeVisible (searchBox);

    countLabel.setFont (smallFont);
    countLabel.setJustificationType (juce::Justification::centredRight);
    countLabel.setColour (juce::Label::textColourId, palette.nearBlack);
    addAndMakeVisible (countLabel);

    progressBar.setColour (juce::ProgressBar::foregroundColourId, palette.nearBlack);
    addChildComponent (progressBar);

    wireBrowserController();
}

void MainComponent::handleSearchTextChanged()
{
    // Typing restarts the controller's debounce; the heartbeat applies the search when
    // it runs out, so a burst of keys costs one query.
    if (browserController != nullptr)
        browserController->setSearchText (searchBox.getText());
}

void MainComponent::wireBrowserController()
{
    auto& c = *browserController;

    c.getSearchText = [this] { return getSearchText(); };
    c.isGalaxyMode = [] { return false; };
    c.onSelectionCountChanged = [] (int) {};
    c.onGalaxyData = [] (std::vector<GalaxyDot>, int) {};
    c.onPageChanged = [] {};
    c.onRowsChanged = [this] { handleRowsChanged(); };
    c.onCountChanged = [this] (int shown, int total)
    {
        countLabel.setText (formatCountLabel (shown, total), juce::dontSendNotification);
        repaint();
    };

    c.onAuditionRow = [this] (int row)
    {
        startupLoadHandled = true;
        startupToken = -1;
        if (! autoLoadOnStartup)
            return;

        // The start-up row is loaded here, once: the table's own deferred load of this
        // selection is cancelled and the selection made without a hand-off.
        if (tableModel != nullptr)
        {
            tableModel->selectionLoad.cancel();
            tableModel->selectionLoad.suppressSelection = true;
        }
        if (sampleTable != nullptr)
        {
            sampleTable->selectRow (row, false, true);
            sampleTable->scrollToEnsureRowIsOnscreen (row);
        }
        if (tableModel != nullptr)
        {
            tableModel->selectionLoad.suppressSelection = false;
            tableModel->selectionLoad.cancel();
        }

        viewZoom = 1.0;
        viewOffset = 0.0;
        if (auto record = browserController->cache.getRow (row); record.has_value() && auditionCoordinator != nullptr)
            auditionCoordinator->audition (*record, false);
    };
}

void MainComponent::handleRowsChanged()
{
    if (browserScroll != nullptr)
    {
        browserScroll->forceRefresh = true;
        browserScroll->settleCountdown = 1;
    }
    if (sampleTable == nullptr)
        return;

    sampleTable->updateContent();
    sampleTable->resized();

    const int rows = browserController->rowCount.load();
    const int rowHeight = sampleTable->getRowHeight();
    if (rows < 1 || rowHeight < 1)
    {
        if (browserScroll != nullptr)
            browserScroll->reset();
        if (browserWarm != nullptr)
        {
            browserWarm->lastBlockPaths.clear();
            browserWarm->lastNearIds.clear();
        }
        warmThumbnails.clear();
    }

    sampleTable->repaint();
    repaint();
}
