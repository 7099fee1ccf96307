// Painters of the sample table, rendered into images: every column in every row state,
// and the pixels that tell the states apart.
#include "SampleTableTestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
constexpr int h = SampleTableModel::rowHeight;

struct Painter
{
    explicit Painter (SampleTableHarness& harness) : t (harness) {}

    int width (int column) const { return t.table.getHeader().getColumnWidth (column); }

    juce::Image cell (int row, int column, bool selected = false)
    {
        juce::Image image (juce::Image::ARGB, width (column), h, true);
        juce::Graphics g (image);
        t.model.paintCell (g, row, column, width (column), h, selected);
        return image;
    }

    juce::Image background (int row, bool selected = false)
    {
        juce::Image image (juce::Image::ARGB, 300, h, true);
        juce::Graphics g (image);
        t.model.paintRowBackground (g, row, 300, h, selected);
        return image;
    }

    SampleTableHarness& t;
};

bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Opaque-enough pixels all carry this colour, and there is at least one.
::testing::AssertionResult inkIs (const juce::Image& image, juce::Colour expected)
{
    // Thin strokes may never be fully opaque: the most opaque pixel always counts.
    int inked = 0;
    juce::Colour strongest;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getAlpha() > strongest.getAlpha())
                strongest = p;
            if (p.getAlpha() < 200)
                continue;
            ++inked;
            if (! near (p, expected, 12))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << p.toDisplayString (true)
                                                     << " not " << expected.toDisplayString (true);
        }
    if (strongest.getAlpha() < 64)
        return ::testing::AssertionFailure() << "nothing drawn";
    if (inked == 0 && ! near (strongest, expected, 24))
        return ::testing::AssertionFailure() << "ink " << strongest.toDisplayString (true) << " not " << expected.toDisplayString (true);
    return ::testing::AssertionSuccess();
}

bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

const std::vector<int> allColumns { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
} // namespace

TEST (UISampleTablePaint, EveryColumnRendersInEveryRowState)
{
    SampleTableHarness t;
    auto states = std::vector<SampleRecord> (8);
    for (int i = 0; i < 8; ++i)
        states[(size_t) i] = t.record (i);
    states[1].isMissing = true;
    states[2].isFav = true;
    states[3].hasPeaks = false;
    states[4].isLoop = true;
    states[4].tags = "Variation drums";
    states[4].rating = 5;
    states[5].durationMs = 0;
    states[5].key = -1;
    states[5].bpm = 0;
    states[5].variationRoutingCategory = "drums";
    states[5].refreshDisplayStrings();
    states[6].fileName = juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 \xe2\x99\xaa very long name that will not fit at all in the column.wav");
    states[6].refreshDisplayStrings();
    t.setRows (states, 10); // rows 8 and 9 are not cached
    t.controller.selectedIds.insert (states[0].id);
    t.controller.variationSetSourceId = states[7].id;
    t.controller.variationSetId = 3;
    t.loadedId = states[2].id;
    t.enginePlaying = true;
    t.cover = juce::Image (juce::Image::RGB, 40, 40, true);

    Painter p (t);
    for (const bool basketOnly : { false, true })
        for (const int hovered : { -1, 0, 4, 7, 9 })
            for (int row = 0; row < 10; ++row)
                for (const bool selected : { false, true })
                {
                    t.controller.basketOnly = basketOnly;
                    t.table.hoveredRow = hovered;
                    t.model.quickButtonFlashRow = row == 7 ? 7 : -1;
                    p.background (row, selected);
                    for (const int column : allColumns)
                        p.cell (row, column, selected);
                }

    // Uncached rows: "Loading..." in the name column, nothing elsewhere.
    for (const int column : allColumns)
        EXPECT_EQ (isBlank (p.cell (9, column)), column != 3) << column;
}

TEST (UISampleTablePaint, RowBackgrounds)
{
    SampleTableHarness t;
    std::vector<SampleRecord> rows { t.record (0), t.record (1), t.record (2) };
    rows[1].isMissing = true;
    t.setRows (rows, 4);
    const auto& pal = ThemeManager::current();
    Painter p (t);

    EXPECT_TRUE (near (p.background (0).getPixelAt (100, 10), pal.bg));
    EXPECT_TRUE (near (p.background (0, true).getPixelAt (100, 10), pal.rowSel));
    EXPECT_TRUE (near (p.background (0).getPixelAt (100, h - 1), pal.border));
    t.table.hoveredRow = 0;
    EXPECT_TRUE (near (p.background (0).getPixelAt (100, 10), pal.bg.contrasting (0.025f), 1));
    t.table.hoveredRow = -1;

    // Translucent tints land on the list's background, which the row paints itself: rows
    // are opaque, and nothing is painted under them.
    const auto missing = p.background (1).getPixelAt (100, 10);
    EXPECT_EQ (missing.getAlpha(), 0xff);
    EXPECT_TRUE (near (missing, pal.bg.overlaidWith (juce::Colour (0x10ff0000u)), 2));
    const auto missingSelected = p.background (1, true).getPixelAt (100, 10);
    EXPECT_EQ (missingSelected.getAlpha(), 0xff);
    EXPECT_TRUE (near (missingSelected, pal.bg.overlaidWith (juce::Colour (0x30ff4b4bu)), 2));

    // The playing sample gets a bar at the left edge, also while only an audition sounds.
    t.loadedId = rows[2].id;
    EXPECT_FALSE (near (p.background (2).getPixelAt (1, 10), pal.nearBlack, 0) && pal.nearBlack != pal.bg);
    t.auditionActive = true;
    EXPECT_TRUE (near (p.background (2).getPixelAt (1, 10), pal.nearBlack));
    EXPECT_TRUE (near (p.background (2).getPixelAt (2, 10), pal.bg));

    EXPECT_TRUE (near (p.background (3, true).getPixelAt (100, 10), pal.rowSel));
}

TEST (UISampleTablePaint, CellsTellTheRowStatesApart)
{
    SampleTableHarness t;
    std::vector<SampleRecord> rows;
    for (int i = 0; i < 6; ++i)
        rows.push_back (t.record (i));
    rows[1].isFav = true;
    rows[2].hasPeaks = false;
    rows[3].durationMs = 0;
    rows[3].key = -1;
    rows[3].bpm = 0;
    rows[3].refreshDisplayStrings();
    rows[4].isLoop = true;
    rows[5].variationRoutingCategory = "drums";
    t.setRows (rows);
    t.controller.selectedIds.insert (rows[0].id);
    const auto& pal = ThemeManager::current();
    Painter p (t);

    // Favourite: a filled heart, or only its outline.
    const int fw = p.width (8);
    EXPECT_TRUE (near (p.cell (1, 8).getPixelAt (fw / 2, h / 2), pal.favAccent));
    EXPECT_EQ (p.cell (0, 8).getPixelAt (fw / 2, h / 2).getAlpha(), 0);
    EXPECT_TRUE (inkIs (p.cell (0, 8), pal.stone));

    // Tick: a filled box for ticked ids, an outline otherwise.
    const int tw = p.width (9);
    EXPECT_TRUE (near (p.cell (0, 9).getPixelAt (tw / 2 - 4, h / 2 + 3), pal.nearBlack));
    EXPECT_EQ (p.cell (1, 9).getPixelAt (tw / 2 - 4, h / 2 + 3).getAlpha(), 0);

    // Basket: light box, dark when the row is hovered or selected; "×" in the basket view.
    const int bw = p.width (10);
    EXPECT_TRUE (near (p.cell (0, 10).getPixelAt (bw / 2 - 6, h / 2 - 6), pal.waveLight));
    EXPECT_TRUE (near (p.cell (0, 10, true).getPixelAt (bw / 2 - 6, h / 2 - 6), pal.nearBlack));
    t.table.hoveredRow = 0;
    EXPECT_TRUE (near (p.cell (0, 10).getPixelAt (bw / 2 - 6, h / 2 - 6), pal.nearBlack));
    t.table.hoveredRow = -1;
    const auto plus = p.cell (0, 10);
    t.controller.basketOnly = true;
    const auto cross = p.cell (0, 10);
    bool differs = false;
    for (int y = 0; y < h && ! differs; ++y)
        for (int x = 0; x < bw && ! differs; ++x)
            differs = plus.getPixelAt (x, y) != cross.getPixelAt (x, y);
    EXPECT_TRUE (differs);

    // Waveform: a stencil in the wave colour, kept with the cached record; nothing without peaks.
    const int ww = p.width (4);
    EXPECT_TRUE (inkIs (p.cell (0, 4), pal.waveLight));
    EXPECT_TRUE (inkIs (p.cell (0, 4, true), pal.waveSelBg));
    const auto cached = t.controller.cache.getRow (0);
    EXPECT_EQ (cached->rowThumbnailWidth, ww);
    EXPECT_EQ (cached->rowThumbnailHeight, h);
    EXPECT_TRUE (cached->rowThumbnail.isValid());
    EXPECT_TRUE (isBlank (p.cell (2, 4)));
    EXPECT_TRUE (t.controller.cache.getRow (2)->rowThumbnail.isNull());

    // Time, key and tempo colours.
    EXPECT_TRUE (inkIs (p.cell (0, 5), pal.pureBlack));
    EXPECT_TRUE (inkIs (p.cell (3, 5), juce::Colours::red));
    EXPECT_TRUE (inkIs (p.cell (0, 6), pal.pureBlack));
    EXPECT_TRUE (inkIs (p.cell (3, 6), pal.silver));
    EXPECT_TRUE (inkIs (p.cell (0, 7), pal.pureBlack));
    EXPECT_TRUE (inkIs (p.cell (3, 7), pal.silver));

    // Type glyph: bars, loop arrows, or the play triangle of the playing row.
    const int yw = p.width (2);
    EXPECT_TRUE (near (p.cell (0, 2).getPixelAt (yw / 2 + 1, h / 2), pal.stone));
    EXPECT_TRUE (inkIs (p.cell (4, 2), pal.stone));
    t.loadedId = rows[4].id;
    t.enginePlaying = true;
    EXPECT_TRUE (near (p.cell (4, 2).getPixelAt (yw / 2, h / 2), pal.favAccent));

    // Routing: the stored class in black, the automatic one in silver.
    EXPECT_TRUE (inkIs (p.cell (5, 11), pal.pureBlack));
    EXPECT_TRUE (inkIs (p.cell (0, 11), pal.silver));

    // Cover: an empty frame without artwork, the picture inside the frame with it.
    const int cw = p.width (1);
    EXPECT_TRUE (inkIs (p.cell (0, 1), pal.lightGray) || ! isBlank (p.cell (0, 1)));
    EXPECT_EQ (p.cell (0, 1).getPixelAt (cw / 2, h / 2).getAlpha(), 0);
    t.cover = juce::Image (juce::Image::RGB, 20, 20, true);
    t.cover.clear (t.cover.getBounds(), juce::Colours::red);
    EXPECT_EQ (p.cell (0, 1).getPixelAt (cw / 2, h / 2), juce::Colours::red);
}

// The waveform thumbnail is blitted from an image tinted once per colour; it lands the very
// pixels that filling the colour through its stencil did, on a clear cell and over a row.
TEST (UISampleTablePaint, TheWaveThumbnailIsItsStencilFilledInTheRowColour)
{
    SampleTableHarness t;
    std::vector<SampleRecord> rows;
    juce::Random random (11);
    for (int i = 0; i < 4; ++i)
    {
        rows.push_back (t.record (i));
        for (auto& level : rows.back().peaks)
            level = (uint8_t) random.nextInt (16);
    }
    t.setRows (rows);
    const auto& pal = ThemeManager::current();
    Painter p (t);
    const int w = p.width (4);

    // The fill through the stencil, as the thumbnail was drawn before.
    const auto stencilFill = [&] (juce::Image target, int row, bool selected)
    {
        juce::Graphics g (target);
        g.setColour (selected ? pal.waveSelBg : pal.waveLight);
        g.drawImageAt (t.controller.cache.getRow (row)->rowThumbnail, 0, 0, true);
        return target;
    };
    const auto over = [&] (juce::Colour background)
    {
        juce::Image image (juce::Image::RGB, w, h, false);
        image.clear (image.getBounds(), background);
        return image;
    };
    const auto samePixels = [] (const juce::Image& a, const juce::Image& b) -> ::testing::AssertionResult
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": " << a.getPixelAt (x, y).toDisplayString (true)
                                                         << " against " << b.getPixelAt (x, y).toDisplayString (true);
        return ::testing::AssertionSuccess();
    };

    for (int row = 0; row < 4; ++row)
        for (const bool selected : { false, true })
        {
            SCOPED_TRACE (juce::String (row) + (selected ? " selected" : ""));
            const auto clear = p.cell (row, 4, selected);
            EXPECT_TRUE (samePixels (clear, stencilFill (juce::Image (juce::Image::ARGB, w, h, true), row, selected)));

            auto onRow = over (selected ? pal.rowSel : pal.bg);
            {
                juce::Graphics g (onRow);
                t.model.paintCell (g, row, 4, w, h, selected);
            }
            EXPECT_TRUE (samePixels (onRow, stencilFill (over (selected ? pal.rowSel : pal.bg), row, selected)));
        }

    // Tinted once, kept with the record while neither the thumbnail nor the colour changes.
    p.cell (0, 4);
    const auto first = t.controller.cache.getRow (0)->rowThumbnailTinted;
    ASSERT_TRUE (first.isValid());
    p.cell (0, 4);
    EXPECT_TRUE (t.controller.cache.getRow (0)->rowThumbnailTinted == first);
    EXPECT_EQ (t.controller.cache.getRow (0)->rowThumbnailTint, pal.waveLight);
    p.cell (0, 4, true);
    EXPECT_FALSE (t.controller.cache.getRow (0)->rowThumbnailTinted == first);
    EXPECT_EQ (t.controller.cache.getRow (0)->rowThumbnailTint, pal.waveSelBg);
}

TEST (UISampleTablePaint, NameColumnRatingQuickButtonAndVariations)
{
    SampleTableHarness t;
    std::vector<SampleRecord> rows { t.record (0), t.record (1), t.record (2) };
    rows[0].rating = 3;
    rows[0].descriptorLine = {};
    rows[2].tags = "VARIATION";
    t.setRows (rows);
    const auto& pal = ThemeManager::current();
    Painter p (t);
    const int w = p.width (3);

    // Rating: three dots, centres 5 px apart from w - 5 - 8 leftwards; none past the third.
    const auto rated = p.cell (0, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (near (rated.getPixelAt (w - 13 - 5 * i, 31), pal.stone)) << i;
    EXPECT_EQ (rated.getPixelAt (w - 13 - 15 - 1, 31).getAlpha(), 0);
    EXPECT_EQ (p.cell (1, 3).getPixelAt (w - 13, 31).getAlpha(), 0);

    // A variation gets a dot before its name.
    EXPECT_TRUE (near (p.cell (2, 3).getPixelAt (13, 23), pal.stone));

    // Quick button: shown when hovered or selected; hover colour, selection colour, flash.
    const juce::Point<int> buttonEdge (w - 33, h / 2);
    EXPECT_EQ (p.cell (1, 3).getPixelAt (buttonEdge.x, buttonEdge.y).getAlpha(), 0);
    EXPECT_TRUE (near (p.cell (1, 3, true).getPixelAt (buttonEdge.x, buttonEdge.y), pal.bg.contrasting (0.025f), 1));
    t.table.hoveredRow = 1;
    EXPECT_TRUE (near (p.cell (1, 3).getPixelAt (buttonEdge.x, buttonEdge.y), pal.border));
    t.model.quickButtonFlashRow = 1;
    EXPECT_TRUE (near (p.cell (1, 3).getPixelAt (buttonEdge.x, buttonEdge.y), pal.nearBlack));
    t.model.quickButtonFlashRow = -1;

    // The source row of a set: only when hovered and a set is shown.
    t.controller.variationSetSourceId = rows[1].id;
    t.table.hoveredRow = -1;
    EXPECT_EQ (p.cell (1, 3, true).getPixelAt (buttonEdge.x, buttonEdge.y).getAlpha(), 0);
    t.table.hoveredRow = 1;
    EXPECT_EQ (p.cell (1, 3).getPixelAt (buttonEdge.x, buttonEdge.y).getAlpha(), 0);
    t.controller.variationSetId = 0;
    EXPECT_TRUE (near (p.cell (1, 3).getPixelAt (buttonEdge.x, buttonEdge.y), pal.border));

    EXPECT_TRUE (t.model.isQuickButtonShown (false, true, false));
    EXPECT_FALSE (t.model.isQuickButtonShown (false, true, true));
    EXPECT_FALSE (t.model.isQuickButtonShown (false, false, false));
}

TEST (UISampleTablePaint, ColumnsAndTableSettings)
{
    SampleTableHarness t;
    auto& header = t.table.getHeader();
    EXPECT_EQ (header.getNumColumns (true), 11);
    const int visibleOrder[] = { 9, 1, 2, 3, 4, 5, 6, 7, 11, 8, 10 };
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (header.getColumnIdOfIndex (i, true), visibleOrder[i]);
    EXPECT_EQ (header.getColumnName (3), "Filename");
    EXPECT_EQ (t.table.getRowHeight(), 48);
    EXPECT_TRUE (t.table.getViewport()->isVerticalScrollBarShown());
    EXPECT_FALSE (t.table.getViewport()->isHorizontalScrollBarShown());

    // Stored widths above 0 apply to ids 1..8; the routing column follows its setting.
    juce::TableHeaderComponent other;
    SampleTableModel::addColumns (other, [] (int id) { return id == 3 ? 420 : (id == 5 ? 0 : (id == 9 ? 99 : -1)); }, false);
    EXPECT_EQ (other.getColumnWidth (3), 420);
    EXPECT_EQ (other.getColumnWidth (5), 55);
    EXPECT_EQ (other.getColumnWidth (9), 24);
    EXPECT_FALSE (other.isColumnVisible (11));

    EXPECT_TRUE (t.model.getCellTooltip (0, 1).startsWith ("Cover art"));
    EXPECT_TRUE (t.model.getCellTooltip (0, 2).isEmpty());
}
