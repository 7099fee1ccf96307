// The sidebar's rows: titles and chevrons, selection and hover fills, labels with their
// icon prefixes, the folder glyph and the drop line of a drag.
#include "SidebarPanel.h"

#include "ThemeManager.h"
#include "UiSymbols.h"
#include "Platform/PlatformFonts.h"

namespace
{
using Kind = SidebarPanel::Item::Kind;

// Kinds without a symbol give an empty string, which paintRow takes as the sign to draw the label
// alone.
juce::String iconSymbol (Kind kind)
{
    switch (kind)
    {
        case Kind::Stack:          return UiSymbols::trigram();
        case Kind::AllCollections: return UiSymbols::squaredPlus();
        case Kind::Likes:          return UiSymbols::whiteHeart();
        case Kind::DailyPicks:     return UiSymbols::whiteStar();
        default:                   return {};
    }
}

// These rows run something instead of selecting a view, and paintRow gives them the accent colour.
bool isAction (Kind kind) noexcept
{
    return kind == Kind::NewStack || kind == Kind::ImportFolders || kind == Kind::NewCollection;
}

// Strokes two short lines centred on (cx, cy): 6 wide and 3 high pointing down when open, 3 wide
// and 6 high pointing right when closed.
void drawChevron (juce::Graphics& g, float cx, float cy, bool open)
{
    juce::Path p;
    if (open)
    {
        p.startNewSubPath (cx - 3.0f, cy - 1.5f);
        p.lineTo (cx, cy + 1.5f);
        p.lineTo (cx + 3.0f, cy - 1.5f);
    }
    else
    {
        p.startNewSubPath (cx - 1.5f, cy - 3.0f);
        p.lineTo (cx + 1.5f, cy);
        p.lineTo (cx - 1.5f, cy + 3.0f);
    }
    g.strokePath (p, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// The outline is 13 wide and 10 high, centred vertically in the row. It runs from x + 12 to x +
// 25, which leaves 7 pixels before the folder label that paintRow starts at x + 32.
void drawFolderGlyph (juce::Graphics& g, int x, int y, int h)
{
    const float x0 = (float) (x + 12);
    const float yc = (float) (y + h / 2);
    juce::Path p;
    p.startNewSubPath (x0, yc - 2.5f);
    p.lineTo (x0, yc - 5.0f);
    p.lineTo (x0 + 5.0f, yc - 5.0f);
    p.lineTo (x0 + 6.5f, yc - 2.5f);
    p.lineTo (x0 + 13.0f, yc - 2.5f);
    p.lineTo (x0 + 13.0f, yc + 5.0f);
    p.lineTo (x0, yc + 5.0f);
    p.closeSubPath();
    g.strokePath (p, juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}
} // namespace

void SidebarPanel::Content::paint (juce::Graphics& g)
{
    const auto rowFont = PlatformFonts::makeFont ("SF Pro Rounded", 14.5f);
    const auto headerFont = PlatformFonts::makeFont ("SF Pro Rounded", 11.5f, juce::Font::bold);

    for (size_t i = 0; i < items.size(); ++i)
        paintRow (g, items[i], (int) i, rowFont, headerFont);

    // The rows are already painted, so the drop line lies on top of them. The index is checked
    // against the list before it is used to read the dragged row.
    if (! dragging || dragIndex < 0 || dragIndex >= (int) items.size() || dropIndex < 0)
        return;

    // dropIndex counts only rows of the dragged kind, not all items. With stacks A, B and C, a
    // dropIndex of 1 puts the line at the top of B; 3 matches no row, so the line goes to the
    // bottom of C.
    const auto kind = items[(size_t) dragIndex].kind;
    int seen = 0, lineY = -1, lastBottom = -1;
    for (const auto& item : items)
    {
        if (item.kind != kind)
            continue;
        if (seen++ == dropIndex)
            lineY = item.bounds.getY();
        lastBottom = item.bounds.getBottom();
    }
    if (lineY < 0)
        lineY = lastBottom;
    if (lineY < 0)
        return;

    // The line is 2 pixels high and straddles the row edge, with 8 pixels free at each side.
    g.setColour (juce::Colour (kColAccent));
    g.fillRect (8, lineY - 1, juce::jmax (0, getWidth() - 16), 2);
}

void SidebarPanel::Content::paintRow (juce::Graphics& g, const Item& item, int index, const juce::Font& rowFont,
                                      const juce::Font& headerFont)
{
    const auto& p = ThemeManager::current();
    const int x = item.bounds.getX(), y = item.bounds.getY(), w = item.bounds.getWidth(), h = item.bounds.getHeight();

    if (item.kind == Kind::Header)
    {
        const int tw = juce::jmax (0, w - 24);
        g.setColour (p.stone);
        g.setFont (headerFont);
        g.drawText (item.label.toUpperCase(), x + 12, y, tw, juce::jmax (0, h), juce::Justification::centredLeft, true);

        // A section is recognised by its label text alone, so these strings must match the labels
        // the headers are given. A header with any other label is drawn without a chevron.
        bool open = false;
        if (item.label == "Stacks")
            open = owner.stacksOpen;
        else if (item.label == "Collections")
            open = owner.collectionsOpen;
        else if (item.label == "Folders")
            open = owner.foldersOpen;
        else
            return;

        // The chevron sits in a box of at most 10 pixels at the right end of the title area. In a
        // row 200 wide, tw is 176 and the centre lies at x + 183, so the box ends 12 pixels from
        // the edge.
        const float s = (float) juce::jmin (10, tw);
        drawChevron (g, (float) (x + 12 + tw) - s / 2.0f, (float) y + (float) h / 2.0f, open);
        return;
    }

    const bool selected = isSelected (item);
    // A selected row keeps its selection fill under the pointer; the hover fill is for the others.
    if (selected || index == hoverIndex)
    {
        g.setColour (selected ? selectionFill (p.bg) : hoverFill (p.bg));
        g.fillRoundedRectangle ((float) (x + 4), (float) (y + 2), (float) juce::jmax (0, w - 8),
                                (float) juce::jmax (0, h - 4), 6.0f);
    }

    const auto colour = isAction (item.kind) ? juce::Colour (kColAccent) : p.text;
    g.setColour (colour);
    const bool folder = item.kind == Kind::Folder;
    // Folder labels start further right to clear the glyph. In a row 200 wide they get 160 pixels
    // and other labels 180, before any symbol takes its share.
    const int left = folder ? 32 : 12;
    juce::Rectangle<int> text (x + left, y, juce::jmax (0, w - left - 8), h);

    // The symbol and its two spaces lead the label. The row face has no glyphs for the
    // symbols, so the symbol is drawn in the face that has them.
    if (const auto symbol = iconSymbol (item.kind); symbol.isNotEmpty())
    {
        // The symbol's face takes the row font's height, so symbol and label match in size.
        const auto symbolFont = PlatformFonts::makeFont (PlatformFonts::fallbackFamily(), rowFont.getHeight());
        // The symbol is measured in its own face and the gap in the row face; measuring both in
        // one font would misplace the label.
        const int advance = juce::roundToInt (symbolFont.getStringWidthFloat (symbol) + rowFont.getStringWidthFloat ("  "));
        g.setFont (symbolFont);
        g.drawText (symbol, text, juce::Justification::centredLeft, false);
        text.removeFromLeft (juce::jmin (advance, text.getWidth()));
    }
    g.setFont (rowFont);
    g.drawText (item.label, text, juce::Justification::centredLeft, true);

    if (folder)
        drawFolderGlyph (g, x, y, h);
}
