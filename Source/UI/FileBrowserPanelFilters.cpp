// FileBrowserPanel: the filter controls, the chip lists and the filter snapshot.
#include "FileBrowserPanel.h"

#include "UiSymbols.h"

#include "../Controllers/SampleBrowserController.h"

#include <cmath>

// Turns clicks and edits on the filter controls into changes of the browser controller's filter
// fields, and carries that state to and from a FilterSnapshot. A chip or combo handler writes its
// field first, then calls applyWithSearchText and then the onFiltersChanged hook, so the hook runs
// after the controller has been updated. Typing and the BPM slider go by other paths: text is
// handed to setSearchText, and the slider sets a debounce count. Restoring and resetting set the
// controls without notifications and end in one applySearchNow, so a dozen changed controls do not
// start a dozen searches. With no controller the chips still work from their own toggle states.
const std::array<FileBrowserPanel::CategoryFilter, 11> FileBrowserPanel::kCategoryFilters { {
    { "all", -1 }, { "kicks", 1 }, { "snares", 2 }, { "hi-hats", 3 }, { "cymbals", 4 }, { "perc", 6 },
    { "bass", 7 }, { "synth", 8 }, { "guitar", 11 }, { "vocal", 9 }, { "fx", 10 },
} };

// Each text is both a chip's caption and the value stored in the controller's tags and in
// snapshots, so after rewording an entry a snapshot with the old text no longer lights its chip.
// The array size must match the list: missing entries would be null pointers, which
// setupTagTextFilters would hand on as text.
const std::array<const char*, 112> FileBrowserPanel::kTags { {
    "drums", "disco", "pop", "house", "retro", "synthwave", "80s", "synth-pop", "funk", "percussion",
    "grooves", "hats", "claps", "fills", "chords", "analog", "leads", "toms", "tops", "juno",
    "arp", "melody", "808", "live sounds", "reverb", "atmospheres", "noise", "clean", "conga", "risers",
    "linn", "pads", "layered", "snaps", "transitions", "ambience", "shakers", "wet", "electric", "cowbells",
    "tambourine", "impacts", "crash", "closed", "cinematic", "rims", "riffs", "strings", "rolls", "glitch",
    "stabs", "keys", "shouts", "chants", "reverse", "sweeps", "open", "echo", "warm", "punchy",
    "hip hop", "acoustic", "rhythm", "bells", "dry", "textures", "latin american", "piano", "no kick", "weird",
    "shuffle", "bongos", "sidestick", "foley", "sub", "drum machine", "breath", "rnb", "slap", "muted",
    "triangle", "vibraslap", "stripped", "lasers", "rock", "brass & woodwinds", "505", "dirty", "bright", "dark",
    "crisp", "short", "long", "sustained", "distorted", "lofi", "trap", "techno", "jazz", "heavy",
    "tight", "whooshes", "swooshes", "booms", "sirens", "zaps", "scratches", "wobbles", "granular", "vinyl",
    "falls", "sub drops",
} };

namespace
{
// Marks box text that names a similarity search and is not a query; searchTextEdited keeps such
// text away from the controller.
const juce::String kSimilarPrefix ("Similar to: ");

// Builds the label beside the slider, for example 90 and 128 give "BPM: 90-128".
juce::String bpmText (int lo, int hi)
{
    return "BPM: " + juce::String (lo) + "-" + juce::String (hi);
}
} // namespace

void FileBrowserPanel::wireFilters()
{
    searchBox.setMultiLine (false);
    searchBox.onTextChange = [this] { searchTextEdited(); };
    searchBox.onReturnKey = [this] { applyWithSearchText(); };
    clearSearchButton.onClick = [this] { clearSearchClicked(); };

    // These chips must not flip themselves. Without a controller their handlers read the toggle
    // states as the old choice, and JUCE flips a self-toggling button before onClick: a click on
    // an unlit chip would then look like a click on a lit one and switch it off again.
    for (auto* chip : { &shortChip, &mediumChip, &longChip, &loopChip, &oneShotChip })
    {
        chip->setClickingTogglesState (false);
        chip->setWantsKeyboardFocus (false);
    }
    shortChip.onClick = [this] { durationChipClicked (1); };
    mediumChip.onClick = [this] { durationChipClicked (2); };
    longChip.onClick = [this] { durationChipClicked (3); };
    loopChip.onClick = [this] { loopChipClicked (1); };
    oneShotChip.onClick = [this] { loopChipClicked (2); };

    tagScrollLeftButton.setWantsKeyboardFocus (false);
    tagScrollRightButton.setWantsKeyboardFocus (false);
    // The target may lie beyond either end of the strip; scrollTagStripTo limits it.
    tagScrollLeftButton.onClick = [this] { scrollTagStripTo (tagViewport.getViewPositionX() - 120); };
    tagScrollRightButton.onClick = [this] { scrollTagStripTo (tagViewport.getViewPositionX() + 120); };
    tagStripToggle.onClick = [this] { tagStripToggleClicked(); };

    bpmLabel.setJustificationType (juce::Justification::centredLeft);
    bpmLabel.setFont (SmallButtonLookAndFeel::regularFont (11.0f));
    bpmLabel.setText (bpmText (50, 200), juce::dontSendNotification);
    bpmSlider.setLookAndFeel (&rangeSliderLookAndFeel);
    bpmSlider.setRange (50.0, 200.0, 1.0);
    bpmSlider.onValueChange = [this] { bpmSliderChanged(); };
    // Runs the handler once after construction: the label and the browser's bounds follow
    // the slider (a query only when the bounds differ from the browser's).
    bpmSlider.setMinAndMaxValues (50.0, 200.0, juce::sendNotificationAsync);

    // Item ids start at 1 because a JUCE combo box keeps 0 for "nothing selected". "Key" gets 1
    // and stands for any key.
    const char* keys[] = { "Key", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    for (int i = 0; i < 13; ++i)
        keyBox.addItem (keys[i], i + 1);
    keyBox.setSelectedId (1, juce::dontSendNotification);
    keyBox.onChange = [this]
    {
        if (controller != nullptr)
        {
            // Ids 1 to 13 become -1 to 11: "Key" gives -1 (any), "C" gives 0 and "A", with id 11,
            // gives 9. applyFilterSnapshot adds the 2 back, so both must change together.
            controller->key = keyBox.getSelectedId() - 2;
            applyWithSearchText();
        }
        filtersChanged();
    };

    scaleBox.addItem ("Scale: All", 1);
    scaleBox.addItem ("Major", 2);
    scaleBox.addItem ("Minor", 3);
    scaleBox.setSelectedId (1, juce::dontSendNotification);
    scaleBox.onChange = [this]
    {
        if (controller != nullptr)
        {
            // Gives 0 for all, 1 for major and 2 for minor; applyFilterSnapshot reverses it with +
            // 1.
            controller->scale = scaleBox.getSelectedId() - 1;
            applyWithSearchText();
        }
        filtersChanged();
    };
}

void FileBrowserPanel::filtersChanged()
{
    if (onFiltersChanged)
        onFiltersChanged();
}

// Runs for edits in the box, but not for the setText calls in this code that pass false. The hook
// at the end gets the text in either case, even when the similarity prefix kept it from the
// controller.
void FileBrowserPanel::searchTextEdited()
{
    const auto text = searchBox.getText();
    const bool similarMarker = text.isNotEmpty() && text.startsWith (kSimilarPrefix);
    if (controller != nullptr && ! similarMarker)
    {
        // Shuffle order makes no sense for a text search: switch to name order.
        if (text.isNotEmpty() && controller->sortColumnId == 0)
        {
            // The controller's sort is changed before setSearchText, so the text search is made
            // with the new order. The header is set as well, so that the arrow in the table agrees
            // with it.
            controller->sortColumnId = 3;
            controller->sortAscending = true;
            if (sampleTable != nullptr)
                sampleTable->getHeader().setSortColumnId (3, true);
        }
        controller->setSearchText (text);
    }
    if (onSearchTextChanged)
        onSearchTextChanged (text);
}

void FileBrowserPanel::clearSearchClicked()
{
    const bool nothingPending = controller == nullptr || controller->pendingSearchText.isEmpty();
    // Both must be empty to skip the work: the box can be empty while the controller still holds a
    // pending text, and that text has to be cleared too.
    if (searchBox.getText().isEmpty() && nothingPending)
        return;

    // Called before the box is emptied, so a handler can still read the old text from it.
    if (onSearchCleared)
        onSearchCleared();
    // Passing false keeps searchTextEdited from running; the call to applySearchNow below does the
    // search once.
    searchBox.setText ({}, false);
    if (controller != nullptr)
        controller->applySearchNow ({});
}

// The controller's sets decide when there is a controller; otherwise the chips do. The "-1" chip
// is left out because updateAllChip derives its state from this result, and counting it would let
// a lit "all" chip switch itself off.
bool FileBrowserPanel::filterSetsEmpty() const
{
    if (controller != nullptr)
        return controller->categories.empty() && controller->tags.empty();

    for (auto* chip : categoryChips)
        if (chip->getComponentID() != "-1" && chip->getToggleState())
            return false;
    for (auto* chip : tagChips)
        if (chip->getToggleState())
            return false;
    return true;
}

// Lights "all" exactly when no category and no tag is chosen, so call it after the sets, or
// without a controller the chips, have been changed.
void FileBrowserPanel::updateAllChip()
{
    for (auto* chip : categoryChips)
        if (chip->getComponentID() == "-1")
            chip->setToggleState (filterSetsEmpty(), juce::dontSendNotification);
}

// The chip has already flipped itself, so only the set is changed here. Several categories can be
// on: "kicks" then "snares" gives {1, 2}, and "kicks" again leaves {2}. Chip and set stay in step
// only if code that changes the set also sets the chips, as applyFilterSnapshot does.
void FileBrowserPanel::categoryChipClicked (juce::TextButton& chip)
{
    const int code = chip.getComponentID().getIntValue();
    if (controller != nullptr)
    {
        auto& set = controller->categories;
        if (set.count (code) > 0)
            set.erase (code);
        else
            set.insert (code);
    }
    updateAllChip();
    applyWithSearchText();
    filtersChanged();
    focusTable();
}

void FileBrowserPanel::allChipClicked()
{
    if (controller != nullptr)
    {
        controller->categories.clear();
        controller->tags.clear();
    }
    // This also turns off the "all" chip, which flipped itself on the click. updateAllChip then
    // lights it again, so clicking "all" while it is lit leaves it lit. The tag chips must be
    // cleared before that call too, since without a controller it reads them.
    for (auto* chip : categoryChips)
        chip->setToggleState (false, juce::dontSendNotification);
    for (auto* chip : tagChips)
        chip->setToggleState (false, juce::dontSendNotification);
    updateAllChip();
    applyWithSearchText();
    filtersChanged();
    focusTable();
}

void FileBrowserPanel::tagChipClicked (juce::TextButton& chip)
{
    // The caption is the key into the tag set, so a chip's text must not be changed for display
    // alone.
    const auto tag = chip.getButtonText();
    if (controller != nullptr)
    {
        auto& set = controller->tags;
        if (set.count (tag) > 0)
            set.erase (tag);
        else
            set.insert (tag);
    }
    updateAllChip();
    applyWithSearchText();
    filtersChanged();
    focusTable();
}

void FileBrowserPanel::loopChipClicked (int mode)
{
    const int current = controller != nullptr ? controller->loopMode
                                              : (loopChip.getToggleState() ? 1 : (oneShotChip.getToggleState() ? 2 : 0));
    // Clicking the active mode turns it off, and clicking the other one replaces it: from 0, mode
    // 1 gives 1; mode 2 then gives 2; mode 2 again gives 0. At most one of the two chips is lit.
    const int next = current == mode ? 0 : mode;
    if (controller != nullptr)
        controller->loopMode = next;
    loopChip.setToggleState (next == 1, juce::dontSendNotification);
    oneShotChip.setToggleState (next == 2, juce::dontSendNotification);
    applyWithSearchText();
    filtersChanged();
    focusTable();
}

// Works like loopChipClicked with three exclusive classes: 1 short, 2 medium, 3 long, and 0 for
// any length. With class 1 active, a click on medium gives 2, and a second click on medium gives
// 0.
void FileBrowserPanel::durationChipClicked (int durationClass)
{
    const int current = controller != nullptr ? controller->durationClass
                                              : (shortChip.getToggleState() ? 1
                                                 : mediumChip.getToggleState() ? 2
                                                 : longChip.getToggleState() ? 3 : 0);
    const int next = current == durationClass ? 0 : durationClass;
    if (controller != nullptr)
        controller->durationClass = next;
    shortChip.setToggleState (next == 1, juce::dontSendNotification);
    mediumChip.setToggleState (next == 2, juce::dontSendNotification);
    longChip.setToggleState (next == 3, juce::dontSendNotification);
    applyWithSearchText();
    filtersChanged();
    focusTable();
}

void FileBrowserPanel::bpmSliderChanged()
{
    const int lo = (int) bpmSlider.getMinValue();
    const int hi = (int) bpmSlider.getMaxValue();
    // The lowest position means "no lower bound", so unknown tempos stay in.
    const int newMin = lo < 51 ? 0 : lo;
    // The slider's first notification at start-up repeats the bounds the start-up browse
    // already used: re-querying then would read a large library a second time for nothing.
    if (controller != nullptr && (controller->bpmMin != newMin || controller->bpmMax != hi))
    {
        controller->bpmMin = newMin;
        controller->bpmMax = hi;
        // A drag can report many values in a row, so no search is started here; each change of
        // bounds sets the count back to 30 instead.
        controller->searchDebounceTicks = 30;
    }
    // Shows the slider's own position and not the stored bound: at the lowest position the label
    // reads 50 while bpmMin is 0.
    bpmLabel.setText (bpmText (lo, hi), juce::dontSendNotification);
    filtersChanged();
}

void FileBrowserPanel::tagStripToggleClicked()
{
    tagStripExpanded = ! tagStripExpanded;
    tagStripToggle.setButtonText (UiSymbols::utf8 (tagStripExpanded ? "\xe2\x96\xb2" : "\xe2\x96\xbc"));
    // What moves (the strip, the filter row, the list) repaints where it was and where it
    // goes; the rest of the panel, and the sidebar over its left edge, stays as it is.
    resized();
    focusTable();
}

void FileBrowserPanel::scrollTagStripTo (int x)
{
    // The maximum is 0 when the content is narrower than the viewport, which pins the strip to its
    // start. With content 900 wide and a viewport of 600 the limit is 300, so a request for 370
    // lands on 300.
    const int maxX = juce::jmax (0, tagStripContent.getWidth() - tagViewport.getWidth());
    tagViewport.setViewPosition (juce::jlimit (0, maxX, x), tagViewport.getViewPositionY());
}

void FileBrowserPanel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The event may come up from a child component with the position in that child's coordinates,
    // so it is converted before the test against the strip's bounds.
    const auto pos = e.getEventRelativeTo (this).position.toInt();
    if (! tagViewport.getBounds().contains (pos))
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }
    // The stronger axis wins, so an ordinary vertical wheel also scrolls this horizontal strip.
    const float delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    // A delta of 0.25 moves 20 pixels on a stepped wheel and 60 on a smooth one. The step is
    // subtracted below, so a positive delta scrolls towards the start.
    const int step = juce::roundToInt (delta * (wheel.isSmooth ? 240.0f : 80.0f));
    scrollTagStripTo (tagViewport.getViewPositionX() - step);
}

// Appends one chip for each entry of kCategoryFilters, so a second call would add a second set.
// The panel owns the chips but not the look-and-feel, which has to stay alive while they use it.
void FileBrowserPanel::setupCategoryFilters (juce::LookAndFeel* lookAndFeel, juce::Colour offFill,
                                             juce::Colour onFill, juce::Colour offText, juce::Colour onText,
                                             juce::Colour allOffFill, juce::Colour allOffText)
{
    for (const auto& filter : kCategoryFilters)
    {
        auto* chip = categoryChips.add (new juce::TextButton (filter.label));
        const bool isAll = filter.code < 0;
        // The id carries the category code as text; the click handler, updateAllChip and
        // applyFilterSnapshot read it back from there.
        chip->setComponentID (juce::String (filter.code));
        if (lookAndFeel != nullptr)
            chip->setLookAndFeel (lookAndFeel);
        chip->setWantsKeyboardFocus (false);
        // Unlike the duration and loop chips, these flip themselves, and categoryChipClicked
        // relies on that.
        chip->setClickingTogglesState (true);
        chip->setColour (juce::TextButton::buttonColourId, isAll ? allOffFill : offFill);
        chip->setColour (juce::TextButton::buttonOnColourId, onFill);
        chip->setColour (juce::TextButton::textColourOnId, onText);
        chip->setColour (juce::TextButton::textColourOffId, isAll ? allOffText : offText);
        if (isAll)
            chip->setToggleState (true, juce::dontSendNotification);
        // The raw chip pointer is valid whenever this runs, because the handler is stored in the
        // chip itself.
        chip->onClick = [this, chip, isAll]
        {
            if (isAll)
                allChipClicked();
            else
                categoryChipClicked (*chip);
        };
        tagStripContent.addAndMakeVisible (chip);
    }
    resized();
}

// Needs no component ids, since tagChipClicked and applyFilterSnapshot identify a tag by its
// caption. Like setupCategoryFilters it appends, so call it once.
void FileBrowserPanel::setupTagTextFilters (juce::LookAndFeel* lookAndFeel, juce::Colour offFill, juce::Colour onFill,
                                            juce::Colour offText, juce::Colour onText)
{
    for (const auto* tag : kTags)
    {
        auto* chip = tagChips.add (new juce::TextButton (juce::String::fromUTF8 (tag)));
        if (lookAndFeel != nullptr)
            chip->setLookAndFeel (lookAndFeel);
        chip->setWantsKeyboardFocus (false);
        chip->setClickingTogglesState (true);
        chip->setColour (juce::TextButton::buttonColourId, offFill);
        chip->setColour (juce::TextButton::buttonOnColourId, onFill);
        chip->setColour (juce::TextButton::textColourOnId, onText);
        chip->setColour (juce::TextButton::textColourOffId, offText);
        chip->onClick = [this, chip] { tagChipClicked (*chip); };
        tagStripContent.addAndMakeVisible (chip);
    }
    resized();
}

FileBrowserPanel::FilterSnapshot FileBrowserPanel::getFilterSnapshot() const
{
    FilterSnapshot s;
    // Taken from the box, so text that was typed but not yet searched for is kept too.
    s.searchText = searchBox.getText();
    if (controller != nullptr)
    {
        s.bpmMin = controller->bpmMin;
        s.bpmMax = controller->bpmMax;
        s.key = controller->key;
        s.scale = controller->scale;
        s.durationClass = controller->durationClass;
        s.loopMode = controller->loopMode;
        s.categories = controller->categories;
        s.tags = controller->tags;
        s.shuffleSeed = controller->shuffleSeed;
        s.matchReference = controller->matchReference;
        s.referenceBpm = controller->referenceBpm;
        s.referenceKey = controller->referenceKey;
        s.sortColumnId = controller->sortColumnId;
        s.sortAscending = controller->sortAscending;
    }
    // A pixel offset of the table's viewport. applyFilterSnapshot does not read it, so a caller
    // that wants the position back must set it.
    if (sampleTable != nullptr)
        s.scrollY = sampleTable->getViewport()->getViewPositionY();
    return s;
}

void FileBrowserPanel::applyFilterSnapshot (const FilterSnapshot& s)
{
    if (controller != nullptr)
    {
        controller->bpmMin = s.bpmMin;
        controller->bpmMax = s.bpmMax;
        controller->key = s.key;
        controller->scale = s.scale;
        controller->durationClass = s.durationClass;
        controller->loopMode = s.loopMode;
        controller->categories = s.categories;
        // A seed of 0 means the snapshot holds none, as in a default FilterSnapshot; the
        // controller then keeps its current one.
        if (s.shuffleSeed != 0)
            controller->shuffleSeed = s.shuffleSeed;
        // A restored search never carries a reference match along.
        controller->matchReference = false;
        controller->referenceBpm = 0;
        controller->referenceKey = -1;
    }

    // The slider's range starts at 50, so a stored minimum of 0 puts the thumb at its lowest
    // position, which bpmSliderChanged reads as no lower bound. Without a notification the
    // controller keeps the exact bounds set above.
    bpmSlider.setMinAndMaxValues ((double) s.bpmMin, (double) s.bpmMax, juce::dontSendNotification);
    bpmLabel.setText (bpmText (s.bpmMin, s.bpmMax), juce::dontSendNotification);
    keyBox.setSelectedId (s.key + 2, juce::dontSendNotification);
    scaleBox.setSelectedId (s.scale + 1, juce::dontSendNotification);

    shortChip.setToggleState (s.durationClass == 1, juce::dontSendNotification);
    mediumChip.setToggleState (s.durationClass == 2, juce::dontSendNotification);
    longChip.setToggleState (s.durationClass == 3, juce::dontSendNotification);
    loopChip.setToggleState (s.loopMode == 1, juce::dontSendNotification);
    oneShotChip.setToggleState (s.loopMode == 2, juce::dontSendNotification);

    const bool noneSelected = s.tags.empty() && s.categories.empty();
    for (auto* chip : categoryChips)
    {
        const int code = chip->getComponentID().getIntValue();
        // With categories {1} and no tags, "kicks" is lit and "all" is not; one stored tag alone
        // is also enough to turn "all" off.
        chip->setToggleState (code < 0 ? noneSelected : s.categories.count (code) > 0, juce::dontSendNotification);
    }

    if (controller != nullptr)
        controller->tags = s.tags;
    for (auto* chip : tagChips)
        chip->setToggleState (s.tags.count (chip->getButtonText()) > 0, juce::dontSendNotification);

    if (controller != nullptr)
    {
        controller->sortColumnId = s.sortColumnId;
        controller->sortAscending = s.sortAscending;
    }
    if (sampleTable != nullptr)
    {
        // The header only shows the restored order; the query below already uses it.
        auto& header = sampleTable->getHeader();
        // The direction counts only when a column is sorted, since column 0 has none to compare. A
        // header that already agrees is left alone: setting it again would bring no echo, and
        // restoringSort would stay set with nothing to match it.
        if (header.getSortColumnId() != s.sortColumnId || (s.sortColumnId != 0 && header.isSortedForwards() != s.sortAscending))
        {
            // Set before the header changes. JUCE reports a new sort order later, from the message
            // loop, so the flag cannot simply be cleared after the call.
            restoringSort = true;
            header.setSortColumnId (s.sortColumnId, s.sortAscending);
        }
    }

    // A notification here would run searchTextEdited, which replaces a restored shuffle order with
    // name order as soon as the text is not empty.
    searchBox.setText (s.searchText, false);
    // Comes last so that this one search sees all the restored fields.
    if (controller != nullptr)
        controller->applySearchNow (s.searchText);
}

// Leaves the sort, the shuffle seed and the reference match fields as they are.
void FileBrowserPanel::resetFilters()
{
    if (controller != nullptr)
    {
        controller->bpmMin = 0;
        controller->bpmMax = 200;
        controller->key = -1;
        controller->scale = 0;
        controller->durationClass = 0;
        controller->loopMode = 0;
        controller->categories.clear();
    }

    // Every control that feeds the query goes back to "any", so none shows a
    // filter that is no longer applied; the tag selection stays, on both sides.
    for (auto* chip : { &loopChip, &oneShotChip, &shortChip, &mediumChip, &longChip })
        chip->setToggleState (false, juce::dontSendNotification);
    for (auto* chip : categoryChips)
        chip->setToggleState (false, juce::dontSendNotification);
    // The kept tags still count: if one is selected, "all" stays unlit after the reset.
    updateAllChip();
    keyBox.setSelectedId (1, juce::dontSendNotification);
    scaleBox.setSelectedId (1, juce::dontSendNotification);
    bpmSlider.setMinAndMaxValues (0.0, 200.0, juce::dontSendNotification);
    bpmLabel.setText (bpmText (0, 200), juce::dontSendNotification);

    searchBox.setText ({}, false);
    // Searches with the empty text after the fields above have been reset, so the results match
    // the controls.
    if (controller != nullptr)
        controller->applySearchNow ({});
    focusTable();
}
