// Each sidebar choice sets exactly one browser scope and clears every other one; a stack
// leaves the browser alone and shows the rack instead.
#include "Controllers/SampleBrowserController.h"
#include "Controllers/StackController.h"
#include "Support/TestSupport.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

namespace
{
// Copy of the browser's nine scope fields as one value, so a test sees a scope left behind as well
// as a wrong one. The default values mean that nothing is chosen. Braced lists fill the members in
// order, so a reordering here must be followed in of() and in the case table.
struct Scope
{
    bool basket = false, likes = false, recent = false, variations = false;
    int crate = -1, set = -1, source = -1, setSource = -1;
    juce::String folder;

    static Scope of (const SampleBrowserController& b)
    {
        return { b.basketOnly, b.favouritesOnly, b.recent50, b.variationsOnly, b.crateId,
                 b.variationSetId, b.variationSourceId, b.variationSetSourceId, b.folderScope };
    }
    void applyTo (SampleBrowserController& b) const
    {
        b.basketOnly = basket;
        b.favouritesOnly = likes;
        b.recent50 = recent;
        b.variationsOnly = variations;
        b.crateId = crate;
        b.variationSetId = set;
        b.variationSourceId = source;
        b.variationSetSourceId = setSource;
        b.folderScope = folder;
    }
    bool operator== (const Scope& o) const
    {
        return basket == o.basket && likes == o.likes && recent == o.recent && variations == o.variations && crate == o.crate
               && set == o.set && source == o.source && setSource == o.setSource && folder == o.folder;
    }
};
} // namespace

TEST (UIMainComponentSidebarSelection, EveryTypeSetsItsOneScope)
{
    MainComponent main;
    auto& browser = *main.getBrowserController();
    // Sets each field away from its default, so a selection that forgets to clear one of them
    // leaves a visible trace.
    const Scope everything { true, true, true, true, 9, 4, 5, 6, "/old" };

    struct Case { int type; int id; const char* text; Scope expected; bool queries; };
    // Members left out of a list keep their defaults: { false, false, false, false, 7 } is crate 7
    // with the set and source ids at -1.
    const Case cases[] = {
        { 0, -1, "", Scope {}, true },
        { 1, -1, "", Scope { false, false, false, true }, true },
        { 3, -1, "/S/Keys", Scope { false, false, false, false, -1, -1, -1, -1, "/S/Keys" }, true },
        { 4, -1, "", Scope { false, true }, true },
        { 5, -1, "", Scope { false, false, true }, true },
        { 6, 7, "", Scope { false, false, false, false, 7 }, true },
        // Outside the known types: every scope cleared, nothing asked of the library.
        { 9, -1, "", Scope {}, false },
    };
    for (const auto& c : cases)
    {
        // Dirtied afresh, since the previous case left the browser with its own scope.
        everything.applyTo (browser);
        // Read after the scopes are set by hand, so the comparison below starts at the selection.
        const int generation = browser.generation.load();
        SidebarPanel::State state;
        state.type = c.type;
        state.id = c.id;
        state.text = c.text;
        main.applySidebarSelection (state);
        EXPECT_TRUE (Scope::of (browser) == c.expected) << "type " << c.type;
        EXPECT_EQ (browser.generation.load() > generation, c.queries) << "type " << c.type;
        EXPECT_FALSE (main.isStackRackShown()) << "type " << c.type;
    }

    // A stack: the rack shows it over the browser, whose scope stays as it was.
    const int stack = main.getStackController()->createStack();
    ASSERT_GE (stack, 0);
    // Dirty scopes give the next check its meaning: the stack choice must leave them, not clear
    // them.
    everything.applyTo (browser);
    const int generation = browser.generation.load();
    SidebarPanel::State state;
    state.type = 2;
    state.stackId = stack;
    main.applySidebarSelection (state);
    EXPECT_TRUE (main.isStackRackShown());
    EXPECT_TRUE (Scope::of (browser) == everything);
    EXPECT_EQ (browser.generation.load(), generation);

    // The next choice takes the rack away again.
    main.applySidebarSelection ({});
    // A default-built state picks no stack, and must also clear the scopes that the stack choice
    // left set.
    EXPECT_FALSE (main.isStackRackShown());
    EXPECT_TRUE (Scope::of (browser) == Scope {});
    // Lets messages queued by these selections run while the window still exists.
    velto::test::pumpFor (50);
}
