/*
 * Lays out and paints bar, beat and finer division lines with bar numbers for the time range in
 * view, and changes the grid from a menu. layoutGrid turns the public fields into lists of lines
 * and labels without drawing anything; paint renders those lists and adds the tempo note, the
 * bottom border and the playhead. A menu result goes through applyMenuChoice, which stores it,
 * repaints and reports real changes through onGridChanged. The fields are plain and are read
 * afresh at each paint, so code that writes them has to call repaint as well.
 */
#include "BarGridComponent.h"

#include "SmallButtonLookAndFeel.h"
#include "ThemeManager.h"

#include <cmath>

namespace
{
// t / unit lands on a whole number, allowing for rounding just below it.
bool isOnMultiple (double t, double unit)
{
    // The small addition lifts a quotient such as 3.9999999999 over 4, so its fraction comes out
    // near 0 instead of near 1. Up to a thousandth of a unit past the multiple still counts as on
    // it.
    const double q = t / unit + 1.0e-9;
    return q - std::floor (q) < 0.001;
}

juce::Font barNumberFont()
{
    juce::Font font (10.0f);
    font.setTypefaceStyle ("SemiBold");
    return font;
}
} // namespace

BarGridComponent::BarGridComponent()
{
    setName ("BarGrid");
}

BarGridComponent::~BarGridComponent() = default;

double BarGridComponent::beatSeconds() const noexcept
{
    // 120 BPM gives 0.5 s. A result of 0 means no tempo, so check before dividing by it;
    // layoutGrid returns early in that case.
    const double bpm = tempo();
    return bpm > 0.0 ? 60.0 / bpm : 0.0;
}

double BarGridComponent::feelFactor() const noexcept
{
    // Scales the division step only; beats and bars stay where they are. At 120 BPM a 1/16 step is
    // 0.125 s straight, about 0.083 s triplet and 0.1875 s dotted.
    return feel == triplet ? 2.0 / 3.0 : feel == dotted ? 1.5 : 1.0;
}

BarGridComponent::Layout BarGridComponent::layoutGrid (int w, int h) const
{
    Layout out;
    if (durationSec <= 0.0 || w < 2 || subdivision == subdivisionOff || tempo() <= 0.0)
        return out;

    const auto& palette = ThemeManager::current();
    const auto g = geometry (w);
    const double span = g.span();
    const double viewStart = g.viewStart();
    const double viewEnd = viewStart + span;
    const double beatSec = beatSeconds();
    // A bar is fixed at four beats; the label spacing below uses the same 4.
    const double barSec = 4.0 * beatSec;

    out.drawsGrid = true;
    // Auto follows this density. At 120 BPM in 800 px, a 10 s view has 40 px per beat and picks
    // 16, a 40 s view has 10 px and picks 4, a 100 s view has 4 px and picks 1.
    out.pxPerBeat = (double) w * beatSec / span;
    out.effectiveDivision = subdivision != subdivisionAuto ? subdivision
                            : out.pxPerBeat >= 24.0       ? 16
                            : out.pxPerBeat >= 8.0        ? 4
                                                          : 1;

    // Each time is computed as index times step rather than by repeated adding, so rounding errors
    // do not pile up along the view. A skipUnit above 0 leaves out the places where a coarser line
    // belongs.
    auto addLines = [&] (LineKind kind, double step, juce::Colour colour, double skipUnit)
    {
        for (double k = RulerGeometry::firstMultipleIndex (viewStart, step);; k += 1.0)
        {
            const double t = k * step;
            if (t > viewEnd)
                break;
            if (skipUnit > 0.0 && isOnMultiple (t, skipUnit))
                continue;
            out.lines.push_back ({ kind, t, g.xOf (t), colour });
        }
    };

    // Finer levels fade towards the border colour; a level whose lines would be closer
    // than 3 px is left out whole.
    const int e = out.effectiveDivision;
    struct Level
    {
        int divisions;
        float mix;
    };
    std::vector<Level> levels;
    if (e >= 16)
        levels.push_back ({ 16, 0.58f });
    if (e >= 32)
        levels.push_back ({ 32, 0.81f });
    if (e == 64)
        levels.push_back ({ 64, 0.97f });
    if (e == 8 || e == 2)
        levels.push_back ({ e, 0.58f });
    for (const auto& level : levels)
    {
        const double step = barSec * feelFactor() / level.divisions;
        // With 40 px per beat a straight 1/32 step is 5 px and stays, while 1/64 is 2.5 px and is
        // dropped.
        if (step * (double) w / span < 3.0)
            continue;
        addLines (LineKind::division, step, palette.textDim.interpolatedWith (palette.border, level.mix), beatSec);
    }

    // A chosen division of 1/4 or finer keeps its beat lines at every zoom; Auto drops them below
    // 8 px per beat.
    if (subdivision > 3 || (subdivision == subdivisionAuto && out.pxPerBeat >= 8.0))
        addLines (LineKind::beat, beatSec, palette.textDim.interpolatedWith (palette.border, 0.2f), barSec);

    // Bars must be added last: the label loop takes everything from this index on as a bar.
    const size_t firstBar = out.lines.size();
    addLines (LineKind::bar, barSec, palette.text, 0.0);

    // Bar numbers at least 46 px apart, thinned by powers of two.
    int m = 1;
    // At 4 px per beat a bar is 16 px wide, so m grows to 4 (64 px) and bars 1, 5, 9 get numbers.
    // The upper limit keeps m from overflowing at extreme zooms.
    while (out.pxPerBeat * 4.0 * m < 46.0 && m < (1 << 30))
        m *= 2;
    out.labelStride = m;
    const float labelHeight = (float) (int) (0.6 * h);
    for (size_t i = firstBar; i < out.lines.size(); ++i)
    {
        const auto& bar = out.lines[i];
        // Rounding recovers the bar's index, counted from 0. As m is a power of two, the mask with
        // m - 1 is zero just for multiples of m.
        const auto j = (juce::int64) std::round (bar.time / barSec);
        if (((juce::int64) (m - 1) & j) != 0)
            continue;
        const float x = (float) bar.x;
        // The 30 px box starts 3 px right of the line, or, when reversed, ends 3 px left of it.
        out.labels.push_back ({ (int) (j + 1), { reversed ? x - 33.0f : x + 3.0f, 0.0f, 30.0f, labelHeight } });
    }
    return out;
}

void BarGridComponent::paint (juce::Graphics& g)
{
    const auto& palette = ThemeManager::current();
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (backgroundColour));
    if (durationSec <= 0.0 || w < 2)
        return;

    if (subdivision == subdivisionOff)
    {
        g.setColour (juce::Colour (offBaselineColour));
        g.fillRect (0, h - 1, w, 1);
        return;
    }

    const auto layout = layoutGrid (w, h);
    if (! layout.drawsGrid)
        return;

    const float fh = (float) h;
    for (const auto& line : layout.lines)
    {
        g.setColour (line.colour);
        const float x = (float) line.x;
        switch (line.kind)
        {
            case LineKind::division: g.fillRect (juce::Rectangle<float> (x, 0.7f * fh, 1.0f, 0.3f * fh)); break;
            case LineKind::beat:     g.fillRect (juce::Rectangle<float> (x, 0.4f * fh, 1.0f, 0.6f * fh)); break;
            case LineKind::bar:      g.fillRect (juce::Rectangle<float> (x, 0.0f, 1.0f, fh)); break;
        }
    }

    g.setColour (palette.text);
    g.setFont (barNumberFont());
    for (const auto& label : layout.labels)
        g.drawText (juce::String (label.number), label.box,
                    reversed ? juce::Justification::topRight : juce::Justification::topLeft, false);

    if (usesTransportTempo)
    {
        g.setColour (palette.textDim);
        g.setFont (SmallButtonLookAndFeel::regularFont (8.0f));
        g.drawText ("fallback", juce::Rectangle<int> (w - 60, 0, 48, h), juce::Justification::centredRight, false);
    }

    g.setColour (palette.border);
    g.fillRect (0, h - 1, w, 1);

    // A negative x means there is no playhead to draw.
    const double x = geometry (w).playheadX (playheadSec);
    if (x >= 0.0)
    {
        g.setColour (palette.text);
        g.drawLine ((float) x, 0.0f, (float) x, fh, 1.5f);
    }
}

void BarGridComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        showSubdivisionMenu (this);
}

void BarGridComponent::showSubdivisionMenu (juce::Component* target)
{
    juce::PopupMenu menu;
    menu.addItem (1, "Auto", true, subdivision == subdivisionAuto);
    menu.addSeparator();
    const int divisions[] = { 2, 4, 8, 16, 32, 64 };
    // Ids 2 to 7 stand for 1/2 to 1/64 and must match the cases in applyMenuChoice.
    for (int i = 0; i < 6; ++i)
        menu.addItem (2 + i, "1/" + juce::String (divisions[i]), true, subdivision == divisions[i]);
    menu.addSeparator();
    menu.addItem (9, "Straight", true, feel == straight);
    menu.addItem (10, "Triplet", true, feel == triplet);
    menu.addItem (11, "Dotted", true, feel == dotted);
    menu.addSeparator();
    menu.addItem (8, "Off (Hide Grid)", true, subdivision == subdivisionOff);

    // The menu answers later, when this strip may already be deleted; the choice is then dropped.
    juce::Component::SafePointer<BarGridComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target != nullptr ? target : this),
                        [safe] (int result)
                        {
                            if (auto* self = safe.getComponent())
                                self->applyMenuChoice (result);
                        });
}

void BarGridComponent::applyMenuChoice (int itemId)
{
    int newSubdivision = subdivision;
    int newFeel = feel;
    switch (itemId)
    {
        case 1: newSubdivision = subdivisionAuto; break;
        case 2: newSubdivision = 2; break;
        case 3: newSubdivision = 4; break;
        case 4: newSubdivision = 8; break;
        case 5: newSubdivision = 16; break;
        case 6: newSubdivision = 32; break;
        case 7: newSubdivision = 64; break;
        case 8: newSubdivision = subdivisionOff; break;
        case 9: newFeel = straight; break;
        case 10: newFeel = triplet; break;
        case 11: newFeel = dotted; break;
        default: return;
    }

    // Compare before the fields are overwritten. Picking the ticked item again repaints but
    // notifies nobody.
    const bool changed = newSubdivision != subdivision || newFeel != feel;
    subdivision = newSubdivision;
    feel = newFeel;
    repaint();
    if (changed && onGridChanged)
        onGridChanged();
}
