#include "TableFocus.h"

#include "Controllers/SampleBrowserController.h"
#include "UI/MainComponent.h"
#include "UI/SampleTableListBox.h"

#include <gtest/gtest.h>

namespace velto::test
{
bool focusTable (WindowDriver& ui)
{
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    // Row 0 must be in the cache, so an empty list never counts as settled and runs into the
    // timeout.
    if (! ui.waitUntil ([&] { return browser.searchDebounceTicks < 0 && ! main.isRefilterPending() && browser.cache.hasRow (0); }))
    {
        ADD_FAILURE() << "the list never settled";
        return false;
    }
    if (! WindowDriver::bringToFront (*main.getTopLevelComponent()))
    {
        ADD_FAILURE() << "the window never came to the front";
        return false;
    }
    // The focus is asked for again on each poll, since one request may come before the window can
    // take it. Focus on a child of the table counts too.
    return ui.waitUntil ([&]
    {
        auto* table = main.getSampleTableListBox();
        if (! table->hasKeyboardFocus (true))
            table->grabKeyboardFocus();
        return table->hasKeyboardFocus (true);
    });
}
} // namespace velto::test
