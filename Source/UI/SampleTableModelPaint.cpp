// Painters of the sample table: row backgrounds and the eleven columns.
#include "SampleTableModel.h"

#include "SampleTableListBox.h"
#include "Controllers/SampleBrowserController.h"
#include "Platform/PlatformFonts.h"

#include <array>

namespace
{

juce::Colour hoverTint()
{
    // Derived from the current theme on each call, so a theme change needs no reset here.
    return ThemeManager::current().bg.contrasting (0.025f);
}

// Rows are opaque (the list box paints nothing under them): a translucent fill lands on the
// list's own background, as it would over the list box.
void fillRow (juce::Graphics& g, juce::Colour fill)
{
    if (! fill.isOpaque())
        g.fillAll (ThemeManager::current().bg);
    g.fillAll (fill);
}

// The stroke outlines of the cells' drawn shapes, made once per cell size: making an outline
// is most of a stroke's cost, and a scroll step strokes these on every row. Each outline is
// the one strokePath would make and fill, so the pixels are the same. Message thread only.
enum class Stroke { coverFrame, loop, heart, tickBox, count };

// Only the cell size and the pixel scale decide whether an outline is reused; shape, stroke type
// and transform are not compared. For a given kind they must therefore follow from w and h alone,
// or a stale outline is drawn. The returned reference is to a shared entry that the next call of
// the same kind may rebuild, so fill it straight away.
const juce::Path& strokeOutline (Stroke kind, juce::Graphics& g, int w, int h, const juce::Path& shape,
                                 const juce::PathStrokeType& type, const juce::AffineTransform& transform)
{
    struct Entry
    {
        int w = -1, h = -1;
        float scale = 0.0f;
        juce::Path outline;
    };
    // One entry for each kind: resizing a column rebuilds its outline once, and every further row
    // of that size reuses it. The starting size of -1 makes the first call build.
    static std::array<Entry, (size_t) Stroke::count> entries;
    auto& e = entries[(size_t) kind];
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (e.w != w || e.h != h || e.scale != scale)
    {
        e.outline.clear();
        type.createStrokedPath (e.outline, shape, transform, scale);
        e.w = w;
        e.h = h;
        e.scale = scale;
    }
    return e.outline;
}

// drawRoundedRectangle's outline.
const juce::Path& roundedFrame (Stroke kind, juce::Graphics& g, int w, int h, juce::Rectangle<float> r, float corner,
                                float thickness)
{
    // This path is made on every call, even when the kept outline is returned. The rectangle,
    // corner and thickness are not part of the comparison, so they must depend on the cell size
    // only.
    juce::Path p;
    p.addRoundedRectangle (r, corner);
    return strokeOutline (kind, g, w, h, p, juce::PathStrokeType (thickness), {});
}

juce::Font defaultFont (float height, int style)
{
    return PlatformFonts::makeFont (juce::Font::getDefaultSansSerifFontName(), height, style);
}
} // namespace

// The shapes are laid out around the origin, so the painter only moves them to the middle of the
// cell. The heart is the exception: it fills a box from 0 to 14 and is moved by a further -7 in
// both directions.
SampleTableModel::Glyphs SampleTableModel::Glyphs::build()
{
    Glyphs g;

    // Starts at the notch between the lobes, runs down the left side to the tip at (7, 14) and
    // returns up the right side as its mirror image.
    g.heart.startNewSubPath (7.0f, 3.5f);
    g.heart.cubicTo (7.0f, 0.0f, 0.0f, 0.0f, 0.0f, 5.6f);
    g.heart.cubicTo (0.0f, 9.8f, 7.0f, 12.6f, 7.0f, 14.0f);
    g.heart.cubicTo (7.0f, 12.6f, 14.0f, 9.8f, 14.0f, 5.6f);
    g.heart.cubicTo (14.0f, 0.0f, 7.0f, 0.0f, 7.0f, 3.5f);

    g.playTriangle.addTriangle (-6.0f, -8.0f, -6.0f, 8.0f, 8.0f, 0.0f);

    // Two open arcs, the second being the first turned by half a circle. They are stroked, not
    // filled, which is why the arrowheads are kept in a path of their own.
    g.loopArcs.startNewSubPath (-6.0f, -1.0f);
    g.loopArcs.quadraticTo (-6.0f, -5.0f, 0.0f, -5.0f);
    g.loopArcs.lineTo (4.0f, -5.0f);
    g.loopArcs.startNewSubPath (6.0f, 1.0f);
    g.loopArcs.quadraticTo (6.0f, 5.0f, 0.0f, 5.0f);
    g.loopArcs.lineTo (-4.0f, 5.0f);

    g.loopArrowheads.addTriangle (2.0f, -8.0f, 7.0f, -5.0f, 2.0f, -2.0f);
    g.loopArrowheads.addTriangle (-2.0f, 8.0f, -7.0f, 5.0f, -2.0f, 2.0f);

    // Each bar starts at minus half its height, so all are centred on y 0: the tallest is 16 high
    // and starts at -8.
    g.oneShotBars.addRectangle (-8.0f, -2.5f, 2.0f, 5.0f);
    g.oneShotBars.addRectangle (-4.0f, -5.0f, 2.0f, 10.0f);
    g.oneShotBars.addRectangle (0.0f, -8.0f, 2.0f, 16.0f);
    g.oneShotBars.addRectangle (4.0f, -5.0f, 2.0f, 10.0f);
    g.oneShotBars.addRectangle (8.0f, -2.5f, 2.0f, 5.0f);
    return g;
}

void SampleTableModel::paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected)
{
    const auto& pal = ThemeManager::current();
    const bool hovered = isHovered (row);

    // The callback runs only for a cached row, and the result tells whether the plain fill below
    // is still needed.
    const bool cached = controller.cache.visitRow (row, [&] (SampleRecord& r)
    {
        juce::Colour fill = pal.bg;
        // The missing state comes first, so such a row keeps its red tint even when selected;
        // selection only makes the tint stronger. Both tints are translucent and rely on fillRow
        // to lay the background beneath them.
        if (r.isMissing)
            fill = selected ? juce::Colour (0x30ff4b4bu) : juce::Colour (0x10ff0000u);
        else if (selected)
            fill = pal.rowSel;
        else if (hovered)
            fill = hoverTint();
        fillRow (g, fill);

        // The marker goes on after the fill, which covers the whole row and would hide it.
        if (isPlayingSample (r.id))
        {
            g.setColour (pal.nearBlack);
            g.fillRect (0, 0, 2, height);
        }
    });

    // A row still being read gets the same selection and hover colours, so it does not flicker
    // when its record arrives; only the missing tint and the playing marker need the record.
    if (! cached)
        fillRow (g, selected ? pal.rowSel : (hovered ? hoverTint() : pal.bg));

    // Drawn last, so the separator also runs over the bottom pixel of the playing marker.
    g.setColour (pal.border);
    g.fillRect (0, height - 1, width, 1);
}

void SampleTableModel::paintCell (juce::Graphics& g, int row, int columnId, int w, int h, bool selected)
{
    const auto& pal = ThemeManager::current();

    // The record is passed as changeable because paintWaveCell stores its finished images in it
    // for later repaints.
    const bool cached = controller.cache.visitRow (row, [&] (SampleRecord& r)
    {
        switch (columnId)
        {
            case packColumn:
            {
                const auto image = hooks.getCoverArt ? hooks.getCoverArt (r.parentDir) : juce::Image();
                // The square leaves 5 pixels above and below: at a row height of 48 it is 38 wide,
                // and in a cell of 60 it starts at x 11.
                const float s = (float) h - 10.0f;
                const juce::Rectangle<float> square (((float) w - s) / 2.0f, ((float) h - s) / 2.0f, s, s);
                auto outline = pal.lightGray;
                // An image less than 2 pixels wide is treated as no artwork, which leaves the
                // empty frame in the lighter colour.
                if (image.isValid() && image.getWidth() >= 2)
                {
                    // The rounded clip must end before the frame is drawn, since the outline lies
                    // half outside the square and would lose that half.
                    juce::Graphics::ScopedSaveState state (g);
                    juce::Path clip;
                    clip.addRoundedRectangle (square, 5.0f);
                    g.reduceClipRegion (clip);
                    g.drawImage (image, square, juce::RectanglePlacement::stretchToFit);
                    outline = pal.border;
                }
                g.setColour (outline);
                g.fillPath (roundedFrame (Stroke::coverFrame, g, w, h, square, 5.0f, 1.0f));
                break;
            }
            case typeColumn:
            {
                const auto centre = juce::AffineTransform::translation ((float) w / 2.0f, (float) h / 2.0f);
                // The playing sign takes the place of the loop or one-shot sign, so it is tested
                // first.
                if (isPlayingSample (r.id))
                {
                    g.setColour (pal.favAccent);
                    g.fillPath (glyphs.playTriangle, centre);
                }
                else if (r.isLoop)
                {
                    g.setColour (pal.stone);
                    g.fillPath (strokeOutline (Stroke::loop, g, w, h, glyphs.loopArcs,
                                               juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded),
                                               centre));
                    g.fillPath (glyphs.loopArrowheads, centre);
                }
                else
                {
                    g.setColour (pal.stone);
                    g.fillPath (glyphs.oneShotBars, centre);
                }
                break;
            }
            case nameColumn:
                paintNameCell (g, row, r, w, h, selected);
                break;
            case waveColumn:
                paintWaveCell (g, r, w, h, selected);
                break;
            case timeColumn:
                // A length of 0 is shown in red so that it stands out from readable durations.
                g.setColour (r.durationMs == 0 ? juce::Colours::red : pal.pureBlack);
                g.setFont (timeFont);
                g.drawText (r.durationText, 0, 0, w, h, juce::Justification::centred, true);
                break;
            case keyColumn:
            case bpmColumn:
            {
                const auto& text = columnId == keyColumn ? r.keyText : r.bpmText;
                // The dash stands for no value and is dimmed, so the real values are easier to
                // find.
                g.setColour (text == "-" ? pal.silver : pal.pureBlack);
                g.setFont (textFont);
                g.drawText (text, 0, 0, w, h, juce::Justification::centred, true);
                break;
            }
            case routingColumn:
            {
                juce::String text;
                // A category set on the sample wins over the automatic one and gets a capital
                // first letter: "bass" shows as "Bass". Otherwise a class "Drums" shows as "Drums
                // (Auto)", and an empty class or hook as just "Auto", both in the paler colour.
                if (r.variationRoutingCategory.isNotEmpty())
                {
                    text = r.variationRoutingCategory.substring (0, 1).toUpperCase() + r.variationRoutingCategory.substring (1);
                    g.setColour (pal.pureBlack);
                }
                else
                {
                    const auto autoClass = hooks.autoRoutingClass ? hooks.autoRoutingClass (r) : juce::String();
                    text = autoClass.isNotEmpty() ? autoClass + " (Auto)" : juce::String ("Auto");
                    g.setColour (pal.silver);
                }
                g.setFont (textFont);
                g.drawText (text, 12, 0, w - 24, h, juce::Justification::centredLeft, true);
                break;
            }
            case favColumn:
            {
                // The heart's box is 14 wide, so half of that is taken off the middle: a cell 30
                // by 48 places it at (8, 17).
                const auto at = juce::AffineTransform::translation ((float) w / 2.0f - 7.0f, (float) h / 2.0f - 7.0f);
                if (r.isFav)
                {
                    g.setColour (pal.favAccent);
                    g.fillPath (glyphs.heart, at);
                }
                else
                {
                    g.setColour (pal.stone);
                    g.fillPath (strokeOutline (Stroke::heart, g, w, h, glyphs.heart,
                                               juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt), at));
                }
                break;
            }
            case tickColumn:
            {
                const juce::Rectangle<float> box ((float) w / 2.0f - 6.0f, (float) h / 2.0f - 6.0f, 12.0f, 12.0f);
                // The ticks are the controller's own set of sample ids, separate from the selected
                // rows, so a row can be ticked without being highlighted.
                if (controller.selectedIds.count (r.id) > 0)
                {
                    g.setColour (pal.nearBlack);
                    g.fillRoundedRectangle (box, 3.0f);
                    g.setColour (juce::Colours::white);
                    // Made on the first paint and kept, as the font does not depend on the theme
                    // or the cell size.
                    static const juce::Font tickFont = defaultFont (9.0f, juce::Font::bold);
                    g.setFont (tickFont);
                    g.drawText (juce::String::fromUTF8 ("\xe2\x9c\x93"), box.toNearestIntEdges(), juce::Justification::centred, true);
                }
                else
                {
                    g.setColour (pal.waveLight);
                    g.fillPath (roundedFrame (Stroke::tickBox, g, w, h, box, 3.0f, 1.5f));
                }
                break;
            }
            case basketColumn:
            {
                const juce::Rectangle<int> box (w / 2 - 8, h / 2 - 8, 16, 16);
                const bool strong = isHovered (row) || selected;
                g.setColour (strong ? pal.nearBlack : pal.waveLight);
                g.fillRoundedRectangle (box.toFloat(), 4.0f);
                g.setColour (strong ? juce::Colours::white : pal.stone);
                static const juce::Font basketFont = defaultFont (13.0f, juce::Font::bold);
                g.setFont (basketFont);
                // The sign follows the same flag that cellClicked uses to choose between adding
                // and removing, so it tells what a click will do.
                g.drawText (controller.basketOnly ? juce::String::fromUTF8 ("\xc3\x97") : juce::String ("+"), box,
                            juce::Justification::centred, false);
                break;
            }
            default:
                break;
        }
    });

    // Only the name cell says that the row is being read; the other cells stay empty until the
    // record is cached.
    if (! cached && columnId == nameColumn)
    {
        g.setColour (juce::Colours::grey);
        g.setFont (textFont);
        g.drawText ("Loading...", 12, 0, w, h, juce::Justification::centredLeft, true);
    }
}

void SampleTableModel::paintNameCell (juce::Graphics& g, int row, SampleRecord& r, int w, int h, bool selected)
{
    static const juce::Font kNameFont = defaultFont (13.0f, juce::Font::plain);
    // The glyphs are symbols the interface face may lack.
    static const juce::Font kQuickIconFont = PlatformFonts::coveringFont (
        defaultFont (18.0f, juce::Font::bold), juce::String::fromUTF8 ("\xe2\x86\xbb\xe2\x8c\x81"));

    const auto& pal = ThemeManager::current();
    // A variation is recognised by its tag in any letter case. It gets a small dot at x 12, and
    // its text moves from 12 to 20 to make room.
    const bool isVariation = r.tags.containsIgnoreCase ("variation");
    const bool source = isSourceRow (r);
    const bool hovered = isHovered (row);

    const int inset = isVariation ? 20 : 12;
    if (isVariation)
    {
        g.setColour (pal.stone);
        g.fillEllipse (12.0f, (float) h / 2.0f - 1.0f, 3.0f, 3.0f);
    }

    // The text ends at w + adj, so the indent does not move its right edge: in a cell 300 wide it
    // ends at 295, or at 272 when the row is hovered or selected.
    const int adj = (hovered || selected) ? -28 : -5;
    const int tw = w + adj - inset;

    // A copy of the name, so the suffix added for the source row does not end up in the cached
    // record.
    auto title = showFileExtension ? r.displayName : r.displayStem;
    if (source)
        title << "  (Original)";
    g.setColour (r.isMissing ? juce::Colours::red : pal.pureBlack);
    g.setFont (kNameFont);
    g.drawText (title, inset, 6, tw, 19, juce::Justification::bottomLeft, true);

    g.setColour (pal.midGray);
    g.setFont (smallFont);
    g.drawText (r.descriptorLine, inset, 27, tw, 14, juce::Justification::topLeft, true);

    if (r.rating > 0)
    {
        g.setColour (pal.stone);
        // The dots run from right to left, 5 pixels apart and 6 wide, so neighbours overlap by
        // one. At a width of 300 without hover the centres are 287, 282, 277 and so on. A rating
        // of 0 draws none.
        for (int i = 0; i < r.rating; ++i)
        {
            const float c = (float) (w + adj - 8 - 5 * i);
            g.fillEllipse (c - 3.0f, 28.0f, 6.0f, 6.0f);
        }
    }

    if (! isQuickButtonShown (hovered, selected, source))
        return;

    // hitsQuickButton tests this same square, so a change of size or place must be made there too.
    const juce::Rectangle<float> square ((float) (w - 36), (float) ((h - 32) / 2), 32.0f, 32.0f);
    juce::Colour glyphColour = pal.nearBlack;
    // The flash comes before the hover colour because the pointer is normally still on the row
    // just clicked. The colours are swapped until quickButtonClicked's timer clears the row.
    if (quickButtonFlashRow == row)
    {
        g.setColour (pal.nearBlack);
        glyphColour = juce::Colours::white;
    }
    else if (hovered)
        g.setColour (pal.border);
    else
        g.setColour (ThemeManager::current().bg.contrasting (0.025f));
    g.fillRoundedRectangle (square, 6.0f);

    // The same condition decides in quickButtonClicked whether a click asks for more of the set,
    // so the sign matches the request. There hover is not tested, as the source row has no button
    // without it.
    const bool moreOfSet = source && hovered && controller.variationSetId >= 0;
    g.setColour (glyphColour);
    g.setFont (kQuickIconFont);
    g.drawText (juce::String::fromUTF8 (moreOfSet ? "\xe2\x86\xbb" : "\xe2\x8c\x81"), square, juce::Justification::centred, false);
}

void SampleTableModel::paintWaveCell (juce::Graphics& g, SampleRecord& r, int w, int h, bool selected)
{
    // An image needs a size above zero, and the loops below read 100 peaks, so both are checked
    // before anything is built.
    if (! r.hasPeaks || w <= 0 || h <= 0)
        return;

    // The stencil is kept in the record together with its size, so it is drawn again only after a
    // column resize or when the row has been read anew.
    if (r.rowThumbnailWidth != w || r.rowThumbnailHeight != h || r.rowThumbnail.isNull())
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        rowThumbnailPath.clear();

        // Level 15 reaches 0.4 h above and below the middle.
        const float mid = (float) h * 0.5f;
        // At a height of 48 one level is 1.28 pixels, so a peak of 15 reaches 19.2 from the middle
        // at 24, up to y 4.8.
        const float ys = (float) h * 0.0266667f;
        // A hundredth of the width for each peak: the last one, number 99, lies at 99 in a cell
        // 100 wide.
        const float step = (float) w * 0.01f;
        rowThumbnailPath.startNewSubPath (0.0f, mid - (float) r.peaks[0] * ys);
        for (int i = 1; i < 100; ++i)
            rowThumbnailPath.lineTo ((float) i * step, mid - (float) r.peaks[(size_t) i] * ys);
        // The way back visits the same peaks in reverse below the middle, which closes the path
        // into a mirrored shape that a single fill can paint.
        for (int i = 99; i >= 0; --i)
            rowThumbnailPath.lineTo ((float) i * step, mid + (float) r.peaks[(size_t) i] * ys);
        rowThumbnailPath.closeSubPath();

        juce::Graphics ig (image);
        ig.setColour (juce::Colours::white);
        ig.fillPath (rowThumbnailPath);

        r.rowThumbnail = image;
        r.rowThumbnailWidth = w;
        r.rowThumbnailHeight = h;
        // The tinted copy was made from the old stencil. If it stayed, an unchanged colour would
        // pass the test below and the image of the old size would be drawn.
        r.rowThumbnailTinted = {};
    }

    // A blit of the stencil tinted once: filling the colour through the stencil's alpha
    // builds an edge table on every repaint, and a held arrow key repaints every row.
    const auto& pal = ThemeManager::current();
    const auto colour = selected ? pal.waveSelBg : pal.waveLight;
    // Comparing the colour covers both selection and theme changes, so neither has to reset the
    // copy. Only one tint is kept, so selecting a row makes it once and deselecting it makes it
    // again.
    if (r.rowThumbnailTinted.isNull() || r.rowThumbnailTint != colour)
    {
        r.rowThumbnailTinted = tintedStencil (r.rowThumbnail, colour);
        r.rowThumbnailTint = colour;
    }
    // Drawing an image uses the opacity of the context's current colour, so an earlier translucent
    // colour would make the waveform fainter.
    g.setOpacity (1.0f);
    g.drawImageAt (r.rowThumbnailTinted, 0, 0, false);
}

juce::Image SampleTableModel::tintedStencil (const juce::Image& stencil, juce::Colour colour)
{
    // The fill through the stencil, made once onto a clear image: blitting the result lands
    // the very pixels the fill would have (the blend of a premultiplied pixel is the same).
    juce::Image out (juce::Image::ARGB, stencil.getWidth(), stencil.getHeight(), true);
    juce::Graphics g (out);
    g.setColour (colour);
    // The last argument makes the image act as a mask: its alpha is filled with the current colour
    // and its own white is not drawn.
    g.drawImageAt (stencil, 0, 0, true);
    return out;
}
