/*
 * Turns the panel's size and state into rectangles, working from the top edge down: search row,
 * tab row, tag strip, filter row, then the table and map in what is left. Two running values carry
 * the layout: y is the top of the next band and rem the height still free. A band takes no more
 * than rem, so together they never exceed the panel's height. Within a row FlexBox shares out the
 * width and toInt converts the outcome. The tag strip gets its height from an estimate made before
 * FlexBox places the chips, so both must use the same chip sizes.
 */
#include "FileBrowserLayout.h"

namespace
{
int clamp0 (int v) { return juce::jmax (0, v); }

// Same rounding FlexBox::performLayout uses when it places components.
juce::Rectangle<int> toInt (juce::Rectangle<float> r)
{
    // The edges are cut to whole pixels, not the width, so neighbours sharing an edge still meet:
    // x 10.6 with width 20.6 ends at 31.2 and becomes 10 to 31, 21 px wide.
    return juce::Rectangle<int>::leftTopRightBottom ((int) r.getX(), (int) r.getY(), (int) r.getRight(),
                                                      (int) r.getBottom());
}

// A fixed-size item of a filter-row line: 22 high, 2 px side margins.
juce::FlexItem filterItem (float width)
{
    return juce::FlexItem().withWidth (width).withHeight (22.0f).withMargin (juce::FlexItem::Margin (0.0f, 2.0f, 0.0f, 2.0f));
}

// Grows with the free width of its line up to 150 px and does not shrink below 80.
juce::FlexItem sliderItem()
{
    return juce::FlexItem().withFlex (1.0f).withMinWidth (80.0f).withMaxWidth (150.0f).withHeight (22.0f)
        .withMargin (juce::FlexItem::Margin (0.0f, 2.0f, 0.0f, 2.0f));
}

juce::FlexBox filterLine()
{
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::row;
    box.flexWrap = juce::FlexBox::Wrap::noWrap;
    box.alignItems = juce::FlexBox::AlignItems::center;
    return box;
}
} // namespace

int FileBrowserLayout::chipWidth (int n)
{
    // Up to three characters share the 36 px minimum; longer labels get 7 px per character plus
    // 14, so 4 gives 42 and 10 gives 84. tagStripEstimate repeats this sum with the 4 px of side
    // margins added, so change both together.
    return 7 * n < 23 ? 36 : 7 * n + 14;
}

std::vector<int> FileBrowserLayout::tabButtonWidths (const std::vector<TabEntry>& tabs, int available)
{
    std::vector<int> minimum, preferred;
    juce::int64 sumMin = 0, sumPref = 0;
    for (const auto& t : tabs)
    {
        const int base = t.pending ? 110 : 80;
        const int extra = t.active ? 10 : 0;
        // A 10-character title wants 118 px and a 30-character one is capped at 200. The 10 px for
        // the active tab go on both minimum and preferred width, after the cap, so an active tab
        // can reach 210.
        const int wanted = 8 * t.titleLength + 38;
        minimum.push_back (base + extra);
        preferred.push_back ((wanted < base ? base : juce::jmin (200, wanted)) + extra);
        sumMin += minimum.back();
        sumPref += preferred.back();
    }

    if (sumPref <= available)
        return preferred;
    // Not even the minimums fit: the result is wider than available and the caller has to scroll
    // it.
    if (available < sumMin)
        return minimum;
    // Here sumMin <= available < sumPref, so the divisor is positive. Two 10-character tabs in 200
    // px: minimums 160, preferred 236, so each gets 80 + 38 * 40 / 76 = 100. The division rounds
    // down, which keeps the total within available; the product is 64-bit so it cannot overflow.
    std::vector<int> widths;
    for (size_t j = 0; j < tabs.size(); ++j)
        widths.push_back (minimum[j] + (int) ((juce::int64) (preferred[j] - minimum[j]) * (available - sumMin) / (sumPref - sumMin)));
    return widths;
}

int FileBrowserLayout::tagStripEstimate (const Input& in)
{
    if (! in.tagStripExpanded)
        return 34;

    // 52 is the 24 px of side margins plus the 28 px toggle column, which makes this the width
    // compute gives the tag viewport.
    const int avail = in.width - in.sidebarInset - 52;
    int x = 0, extra = 0;
    auto place = [&] (int cw)
    {
        // Testing x > 0 keeps a chip wider than the strip from leaving an empty row before it.
        // With 200 px free, two 10-character chips take 176, the loop chip wraps and adds 26, and
        // the last chip fits beside it: 60 in total.
        if (x > 0 && x + cw > avail)
        {
            extra += 26;
            x = 0;
        }
        x += cw;
    };
    for (auto n : in.chipTextLengths)
        place (juce::jmax (22, 7 * n) + 18);
    // The loop and one-shot chips, 52 and 70 px wide plus margins.
    place (56);
    place (74);
    return extra + 34;
}

FileBrowserLayout::Result FileBrowserLayout::compute (const Input& in)
{
    Result out;
    const int W = clamp0 (in.width), H = clamp0 (in.height);
    out.galaxy = { 0, 0, W, H };

    // Top row.
    const int topH = juce::jmin (H, 36);
    // The width left after 12 px on each side is dealt out from the left: gap, galaxy toggle, gap,
    // and r for the rest. Each piece takes at most what remains, so the four add up to u and none
    // is negative.
    const int u = clamp0 (W - 24);
    const int s1 = juce::jmin (u, 2);
    const int t = juce::jmin (u - s1, 30);
    const int s2 = juce::jmin (u - s1 - t, 6);
    const int r = u - s1 - t - s2;
    const int x0 = 12 + s1 + t + s2;
    const int rowInner = clamp0 (topH - 8);
    out.galaxyToggle = { 12 + s1, 4, t, rowInner };

    // As the row narrows, Save goes first, then shuffle and basket together, then Analyze. A 400
    // px panel leaves r = 338, which hides only Save.
    out.saveSearchVisible = r >= 340;
    out.shuffleVisible = out.basketVisible = r >= 300;
    out.analyzeVisible = r >= 260;

    {
        juce::FlexBox row;
        row.flexDirection = juce::FlexBox::Direction::row;
        row.flexWrap = juce::FlexBox::Wrap::noWrap;
        row.alignItems = juce::FlexBox::AlignItems::stretch;
        row.items.add (juce::FlexItem().withFlex (1.0f, 1.0f).withMargin (juce::FlexItem::Margin (0, 12, 0, 0)));
        // Returns the item's index for reading its bounds back after the layout, or -1 for a
        // hidden button, which takes no space and gets an empty rectangle.
        auto add = [&row] (bool visible, float width, float rightMargin)
        {
            if (visible)
                row.items.add (juce::FlexItem().withWidth (width).withMargin (
                    juce::FlexItem::Margin (0.0f, rightMargin, 0.0f, 0.0f)));
            return visible ? row.items.size() - 1 : -1;
        };
        const int iSave = add (out.saveSearchVisible, 48, 4);
        const int iShuffle = add (out.shuffleVisible, 34, 4);
        const int iBasket = add (out.basketVisible, 34, 4);
        const int iAnalyze = add (out.analyzeVisible, 72, 2);
        row.performLayout (juce::Rectangle<int> (x0, 4, r, rowInner).toFloat());
        out.searchBox = toInt (row.items[0].currentBounds);
        auto get = [&row] (int i) { return i < 0 ? juce::Rectangle<int>() : toInt (row.items[i].currentBounds); };
        out.saveSearch = get (iSave);
        out.shuffle = get (iShuffle);
        out.basket = get (iBasket);
        out.analyze = get (iAnalyze);
    }
    {
        const auto b = out.searchBox;
        const int c = juce::jmin (b.getWidth(), 30);
        // A button inset by 4 px in the last 30 px of the search box, so it lies over the box
        // instead of taking width from it.
        out.clearSearch = { b.getRight() - c + 4, b.getY() + 4, clamp0 (c - 8), clamp0 (b.getHeight() - 8) };
    }

    const int L = in.sidebarInset <= 0 ? 0 : juce::jmin (W, in.sidebarInset);
    const int I = W - L;
    // From here on y + rem == H; each band must change both by the same amount.
    int y = topH;
    int rem = H - topH;

    out.tabRowVisible = in.hasTabs;
    if (in.hasTabs)
    {
        const int rowH = juce::jmin (rem, 28);
        out.tabRow = { L + 12, topH + 2, clamp0 (I - 24), clamp0 (rowH - 4) };
        y += rowH;
        rem -= rowH;
    }

    {
        const int gap = juce::jmin (rem, 4);
        y += gap;
        rem -= gap;
    }

    // Tag strip.
    const int tagH = clamp0 (juce::jmin (rem, juce::jmax (rem - 64, 34), tagStripEstimate (in)));
    // The strip gets its estimated height but leaves 64 px below it, unless that would push it
    // under 34. With rem 300 and an estimate of 400 it gets 236; with rem 80 and an estimate of 60
    // it gets 34.
    out.tagRowHeight = tagH;
    const int S = clamp0 (tagH - 8);
    const int P = clamp0 (I - 24);
    const int Q = juce::jmin (P, 28);
    const int top2 = juce::jmin (S, 2);
    // The 2 px offset equals the chips' top margin, which lines the toggle up with the first row
    // of chips.
    out.tagStripToggle = { L + 12 + P - Q, y + 4 + top2, Q, clamp0 (juce::jmin (S - top2, 22)) };
    out.tagViewport = { L + 12, y + 4, P - Q, S };

    {
        // Chip rectangles are relative to the scrolled content, not to the panel.
        juce::FlexBox chips;
        chips.flexDirection = juce::FlexBox::Direction::row;
        chips.flexWrap = in.tagStripExpanded ? juce::FlexBox::Wrap::wrap : juce::FlexBox::Wrap::noWrap;
        chips.alignContent = juce::FlexBox::AlignContent::flexStart;
        chips.alignItems = juce::FlexBox::AlignItems::flexStart;
        chips.justifyContent = juce::FlexBox::JustifyContent::flexStart;
        const juce::FlexItem::Margin m (2.0f);
        for (auto n : in.chipTextLengths)
        {
            const auto cw = (float) chipWidth (n);
            chips.items.add (juce::FlexItem (cw, 22.0f).withMaxWidth (cw).withMargin (m));
        }
        chips.items.add (juce::FlexItem (52.0f, 22.0f).withMaxWidth (52.0f).withMargin (m));
        chips.items.add (juce::FlexItem (70.0f, 22.0f).withMaxWidth (70.0f).withMargin (m));

        // Expanded, the chips wrap at the viewport's width with height to spare. Collapsed, the
        // line is so wide that no chip has to shrink, and the content may run past the viewport.
        const auto area = in.tagStripExpanded ? juce::Rectangle<float> (0, 0, (float) out.tagViewport.getWidth(), 9999)
                                              : juce::Rectangle<float> (0, 0, 99999, 26);
        chips.performLayout (area);

        float right = 0, bottom = 0;
        for (int i = 0; i < chips.items.size(); ++i)
        {
            const auto b = chips.items[i].currentBounds;
            right = juce::jmax (right, b.getRight());
            bottom = juce::jmax (bottom, b.getBottom());
            // The last two items are the loop and one-shot chips, which have their own fields.
            if (i < (int) in.chipTextLengths.size())
                out.chips.push_back (toInt (b));
        }
        out.loopChip = toInt (chips.items[chips.items.size() - 2].currentBounds);
        out.oneShotChip = toInt (chips.items[chips.items.size() - 1].currentBounds);
        if (in.tagStripExpanded)
        {
            out.contentWidth = out.tagViewport.getWidth();
            out.contentHeight = (int) std::ceil (bottom);
        }
        else
        {
            out.contentWidth = (int) std::ceil (right);
            out.contentHeight = 26;
        }
    }

    // Filter row.
    const int inner = W - in.sidebarInset;
    const bool narrow = inner < 560;
    const int fh = clamp0 (juce::jmin (rem - tagH, narrow ? 56 : 32));
    const int fi = clamp0 (fh - 8);
    const int fy = y + tagH + 4;
    out.filterRowHeight = fh;
    out.twoLineFilterRow = narrow;
    out.pageControlsVisible = in.paged;
    // The chips are hidden only in paged mode from 560 to 659 px, where one line must also hold
    // the page controls. Below 560 the second line has room for them.
    out.durationChipsVisible = inner >= (in.paged ? 660 : 540) || narrow;

    {
        // Placed items and where their rectangles go, per line.
        std::vector<juce::Rectangle<int>*> line1Targets, line2Targets;
        auto line1 = filterLine();
        auto line2 = filterLine();
        // On a wide panel this is line1 itself, so all items end up in one line.
        auto& second = narrow ? line2 : line1;
        auto& secondTargets = narrow ? line2Targets : line1Targets;
        // Targets run parallel to the box's items, so a spacer needs an entry too, a null one. An
        // item that is not added leaves its rectangle empty.
        auto add = [] (juce::FlexBox& box, std::vector<juce::Rectangle<int>*>& targets, juce::FlexItem item,
                       juce::Rectangle<int>* target)
        {
            box.items.add (item);
            targets.push_back (target);
        };

        add (line1, line1Targets, filterItem (64), &out.keyBox);
        add (line1, line1Targets, filterItem (70), &out.bpmLabel);
        add (line1, line1Targets, sliderItem(), &out.bpmSlider);
        if (narrow)
            add (line1, line1Targets, juce::FlexItem().withFlex (0.5f).withHeight (22.0f)
                     .withMargin (juce::FlexItem::Margin (0.0f, 2.0f, 0.0f, 2.0f)), nullptr);
        else
            add (line1, line1Targets, juce::FlexItem (4.0f, 22.0f).withMaxWidth (4.0f), nullptr);

        if (out.durationChipsVisible)
        {
            add (second, secondTargets, filterItem (44), &out.shortChip);
            add (second, secondTargets, filterItem (58), &out.mediumChip);
            add (second, secondTargets, filterItem (44), &out.longChip);
        }
        // This spacer takes up slack and pushes the paging controls to the right.
        add (second, secondTargets, juce::FlexItem().withFlex (1.0f).withHeight (22.0f), nullptr);
        add (second, secondTargets, filterItem (20), &out.browseMode);
        add (second, secondTargets, filterItem (narrow ? 66.0f : 72.0f), &out.pageSizeBox);
        if (in.paged)
        {
            add (second, secondTargets, filterItem (32), &out.prevPage);
            add (second, secondTargets, filterItem (70), &out.pageLabel);
            add (second, secondTargets, filterItem (32), &out.nextPage);
        }

        auto run = [] (juce::FlexBox& box, const std::vector<juce::Rectangle<int>*>& targets,
                       juce::Rectangle<int> area)
        {
            box.performLayout (area.toFloat());
            for (size_t i = 0; i < targets.size(); ++i)
                if (targets[i] != nullptr)
                    *targets[i] = toInt (box.items[(int) i].currentBounds);
        };

        if (narrow)
        {
            // The first line is served first: of 30 px it takes 24 and leaves 6 for the second.
            const int h1 = juce::jmin (fi, 24);
            run (line1, line1Targets, { L + 12, fy, P, h1 });
            run (line2, line2Targets, { L + 12, fy + h1, P, clamp0 (juce::jmin (fi - h1, 24)) });
        }
        else
        {
            run (line1, line1Targets, { L + 12, fy, P, fi });
        }
    }

    // Table: the bottom 32 px of the area stay empty.
    const int ty = y + tagH + fh;
    // For a 1000 x 600 panel, unpaged, without tabs and with the strip collapsed: ty is 36 + 4 +
    // 34 + 32 = 106, th0 is 494 and th 462, so the table starts at 108 and is 458 high.
    const int th0 = clamp0 (rem - tagH - fh);
    const int th = th0 - juce::jmin (th0, 32);
    out.table = { L + 4, ty + 2, clamp0 (I - 8), clamp0 (th - 4) };
    out.galaxyView = { L, ty, I, th };
    return out;
}
