/*
 * Splits the window into rectangles by moving one running edge, top, down from strip to strip,
 * then fitting the bottom bar and the browser into what is left. The order of the take calls is
 * therefore the order on screen, and a strip that is hidden or cut short moves all later ones up.
 * The sidebar state is updated before the sidebar and browser rectangles are worked out, since
 * they depend on it.
 */
#include "MainWindowLayout.h"

MainWindowLayout::Result MainWindowLayout::compute (const Input& input, State& state)
{
    using R = juce::Rectangle<int>;
    Result r;
    const int W = juce::jmax (input.width, 0);
    const int H = juce::jmax (input.height, 0);
    int top = 0;
    auto take = [&] (int nominal)
    {
        // With a height of 60 the first strip gets 48, the second 12 and the later ones 0.
        const int h = juce::jmax (0, juce::jmin (H - top, nominal));
        top += h;
        return h;
    };

    const int t = take (48);
    r.topStrip = R (0, 0, W, t);

    const int f = take (32);
    r.fxRowArea = R (0, t, W, f);

    const int i = take (24);
    r.infoRowArea = R (12, t + f + 2, juce::jmax (W - 24, 0), juce::jmax (i - 4, 0));

    auto ruler = [&] (bool visible)
    {
        if (! visible)
            return R();
        // The position is read before take moves top on; a hidden ruler never calls take and so
        // uses no height.
        const int y = top;
        return R (0, y, W, take (18));
    };
    r.timeRuler = ruler (input.rulerTimeVisible);
    r.barGrid = ruler (input.rulerBarVisible);
    r.samplesRuler = ruler (input.rulerSamplesVisible);

    {
        const int y = top;
        r.waveformArea = R (0, y, W, take (juce::jmax (input.waveformHeight, 0)));
    }
    {
        const int y = top;
        r.waveformSplitter = R (0, y, W, take (8));
    }

    // Measured without take, so top stays where the browser begins. At height 600 with the default
    // input the strips end at 308, the bar gets 32 and the browser 260.
    const int b = juce::jmax (0, juce::jmin (H - top, 32));
    r.bottomBar = R (0, H - b, W, b);
    const int yb = top;
    const int hb = juce::jmax (0, H - b - yb);

    // Only crossing the width limit changes the sidebar, so one reopened in a narrow window stays
    // open on the next layout. Widening brings back only a sidebar that was hidden here, not one
    // that was already closed.
    const bool narrow = W < narrowWidth;
    if (narrow && ! state.narrowLayout)
    {
        if (state.sidebarVisible)
        {
            state.sidebarVisible = false;
            state.sidebarAutoHidden = true;
        }
    }
    else if (! narrow && state.narrowLayout)
    {
        if (state.sidebarAutoHidden)
        {
            state.sidebarVisible = true;
            state.sidebarAutoHidden = false;
        }
    }
    state.narrowLayout = narrow;

    r.sidebarShown = state.sidebarVisible;
    if (state.sidebarVisible)
    {
        const int sw = juce::jlimit (0, W, input.sidebarWidth);
        const int sh = juce::jmax (hb - tabStripHeight, 0);
        r.sidebar = R (0, yb + tabStripHeight, sw, sh);
        r.sidebarSplitter = R (sw, yb + tabStripHeight, juce::jmax (0, juce::jmin (W - sw, 8)), sh);
        r.browserInset = juce::jmax (input.sidebarWidth, 0) + 8;
    }

    r.browserArea = R (r.browserInset, yb, juce::jmax (W - r.browserInset, 0), hb);
    // Unlike browserArea, this runs under the sidebar and the bottom bar too.
    r.browserPanel = R (0, yb, W, juce::jmax (H - yb, 0));

    int x = juce::jmin (W, 12);
    const int barTop = H - b;
    const int cell = juce::jmin (W - x, 32);
    r.sidebarToggle = R (x + 4, barTop + 4, juce::jmax (cell - 8, 0), juce::jmax (b - 8, 0));
    x = juce::jmin (W, x + cell + 6);
    const int remaining = W - x;
    // Keeps 360 pixels plus a gap of 8 free at the right: 750 remaining gives a hint of 382, and
    // 368 or less gives none.
    const int hintWidth = juce::jmax (0, remaining - juce::jmin (remaining, 360) - 8);
    r.hintLabel = R (x + 4, barTop + 2, hintWidth, juce::jmax (b - 4, 0));

    if (input.progressShown)
        r.progressBar = R (0, H - 38, W, 6);
    return r;
}

MainWindowLayout::SelectionBar MainWindowLayout::selectionBar (juce::Rectangle<int> a, int H)
{
    SelectionBar s;
    s.label = { a.getX(), H - 68, a.getWidth(), 36 };
    // The buttons are placed from the right edge with gaps of 8 and are centred on the label's
    // height, both centres lying at H - 50.
    s.clear = { a.getRight() - 82, H - 61, 74, 22 };
    s.exportButton = { a.getRight() - 164, H - 61, 74, 22 };
    s.basket = { a.getRight() - 252, H - 61, 80, 22 };
    return s;
}
