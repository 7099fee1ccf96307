#pragma once

#include "Controllers/SampleBrowserController.h"

#include <atomic>
#include <memory>

namespace velto::test
{
// Holds every reading of a new list's ids on the browser's pool (onReadingIds) until
// released, so a test can act while a list is shown and its ids are not in yet. The state
// is shared with the hook, so a pool thread still leaving it never reads a freed object.
struct IdsReadHeld
{
    explicit IdsReadHeld (SampleBrowserController& b) : browser (b)
    {
        browser.onReadingIds = [h = state]
        {
            if (! h->holding.load())
                return;
            h->entered.signal();
            h->letGo.wait (30000);
        };
    }
    ~IdsReadHeld()
    {
        release();
        browser.onReadingIds = nullptr;
    }
    // True once a reading is held.
    bool isHolding() const { return state->entered.wait (0); }
    // Readings that start from now on go through; one held stays held.
    void holdNoMore() { state->holding = false; }
    void release()
    {
        state->holding = false;
        state->letGo.signal();
    }

    struct State
    {
        std::atomic<bool> holding { true };
        juce::WaitableEvent entered { true }, letGo { true };
    };
    SampleBrowserController& browser;
    std::shared_ptr<State> state = std::make_shared<State>();

    JUCE_DECLARE_NON_COPYABLE (IdsReadHeld)
};
} // namespace velto::test
