/*
 * Turns a pushed position and length into editable groups of digits and back into seconds. Times
 * are stored as seconds, segmentsIn splits them for a timebase and joinSegments makes the text;
 * paint and segmentRects place that text by the same measurements, so a click lands on the digits
 * drawn. An edit works on editValues, a copy taken by enterEdit, and while it lasts pushed
 * positions are ignored but lengths are still taken. commitEdit converts the copy and hands it to
 * onSeek; cancelEdit drops it. The copy fits just the timebase it was split for, so changing
 * timebase ends the edit.
 */
#include "TimeCodeEditComponent.h"

#include "SmallButtonLookAndFeel.h"
#include "ThemeManager.h"
#include "UiSymbols.h"

#include <cmath>

namespace
{
// Optional leading blanks, an optional sign and the digits up to the first other
// character; no digits read as 0.
juce::int64 integerAtStart (const juce::String& text)
{
    auto t = text.trimStart();
    bool negative = false;
    if (t.startsWithChar ('-') || t.startsWithChar ('+'))
    {
        negative = t[0] == '-';
        t = t.substring (1);
    }
    // Once the value reaches 1e14 further digits are skipped, so a very long run of digits cannot
    // overflow the 64-bit integer.
    juce::int64 value = 0;
    for (int i = 0; i < t.length() && juce::CharacterFunctions::isDigit (t[i]); ++i)
        if (value < 100000000000000LL)
            value = value * 10 + (t[i] - '0');
    return negative ? -value : value;
}

// Kept as text because leading zeros count in a fraction: "05" has to become 0.05, which an
// integer 5 could no longer tell.
juce::String leadingDigits (const juce::String& text)
{
    int n = 0;
    while (n < text.length() && juce::CharacterFunctions::isDigit (text[n]))
        ++n;
    return text.substring (0, n);
}

// Pads but does not cut: 7 gives "07" and 123 stays "123".
juce::String twoDigits (juce::int64 v)
{
    return juce::String::formatted ("%02d", (int) v);
}
} // namespace

TimeCodeEditComponent::TimeCodeEditComponent()
{
    // Without the focus wish below, the grab in enterEdit would not bring the keys to keyPressed.
    setName ("TimeCode");
    setWantsKeyboardFocus (true);
}

TimeCodeEditComponent::~TimeCodeEditComponent() = default;

//==============================================================================
std::vector<TimeCodeEditComponent::SegSpec> TimeCodeEditComponent::segSpecsForTimebase() const
{
    // Each entry is pad width, digits accepted before typing moves on, lowest and highest value.
    // The order and number of entries must match what segmentsIn returns, since handleDigit,
    // nudgeSeg and formatSegValue use one index for both.
    switch (timebase)
    {
        case BarsBeatsTicks: return { { 0, 4, 1, 9999 }, { 1, 1, 1, 4 }, { 3, 3, 0, 959 } };
        case Samples:        return { { 0, 10, 0, 2000000000 } };
        case Timecode:
            // The last frame follows the rounded rate: 23 at 24 fps, and 29 at 29.97 fps because
            // that rounds to 30.
            return { { 2, 2, 0, 99 }, { 2, 2, 0, 59 }, { 2, 2, 0, 59 }, { 2, 2, 0, (juce::int64) std::round (fps) - 1 } };
        case Time:
        default:             return { { 0, 4, 0, 9999 }, { 2, 2, 0, 59 }, { 3, 3, 0, 999 } };
    }
}

// Takes the timebase as an argument so that the sub counter can split the same position
// differently from the main line. Negative seconds count as 0.
std::vector<juce::int64> TimeCodeEditComponent::segmentsIn (Timebase tb, double seconds) const
{
    const double s = juce::jmax (seconds, 0.0);
    const double frac = s - std::floor (s);
    switch (tb)
    {
        case BarsBeatsTicks:
        {
            // Without a tempo the first position stands in, so the list still has three entries;
            // joinSegments shows a dash in its place.
            if (bpm <= 0.0)
                return { 1, 1, 0 };
            // Counted in whole ticks: dividing the seconds by a bar and then by a beat puts a
            // position on a beat (a typed 2.2.000) a hair before it at most tempos, shown
            // as 2.1.959.
            const auto ticks = (juce::int64) std::llround (s * bpm / 60.0 * 960.0);
            // A beat is 960 ticks and a bar four beats, 3840 ticks; bars and beats count from 1.
            // At 120 bpm, 2.5 s is 4800 ticks: bar 4800 / 3840 + 1 = 2, beat 5 % 4 + 1 = 2, tick
            // 0.
            return { ticks / 3840 + 1, (ticks / 960) % 4 + 1, ticks % 960 };
        }
        case Samples:
            if (sampleRate <= 0.0)
                return { 0 };
            return { (juce::int64) std::round (s * sampleRate) };
        case Timecode:
        {
            // The floor of 1 keeps a zero or negative rate from giving no frames at all;
            // segsToSeconds divides by the same floored rate.
            const double f = juce::jmax (fps, 1.0);
            const auto whole = (juce::int64) s;
            // A frame's own start (a typed frame) lands a hair below it in binary; it is
            // still that frame, not the one before.
            return { (juce::int64) (s / 3600.0), ((juce::int64) (s / 60.0)) % 60, whole % 60,
                     juce::jmin ((juce::int64) std::floor (frac * f + 1.0e-6), (juce::int64) std::round (f) - 1) };
        }
        case Time:
        default:
            // The seconds are cut, not rounded, so milliseconds that round up to 1000 are held at
            // 999: 1.9996 s reads 0:01.999 rather than showing four digits.
            return { (juce::int64) (s / 60.0), ((juce::int64) s) % 60,
                     juce::jmin ((juce::int64) std::round (frac * 1000.0), (juce::int64) 999) };
    }
}

std::vector<juce::int64> TimeCodeEditComponent::secondsToSegs (double seconds) const
{
    return segmentsIn (timebase, seconds);
}

// The inverse of secondsToSegs for the current timebase. Segments absent from the list read as 0.
double TimeCodeEditComponent::segsToSeconds (const std::vector<juce::int64>& v) const
{
    auto at = [&v] (size_t i) { return i < v.size() ? (double) v[i] : 0.0; };
    switch (timebase)
    {
        case BarsBeatsTicks:
            // No tempo means no conversion, so the present position is returned and a commit
            // leaves the time where it was. The sample rate case below does the same.
            if (bpm <= 0.0)
                return positionSeconds;
            // Bars and beats lose their 1 before counting: 2.2.000 is 4 + 1 + 0 = 5 beats, at 120
            // bpm 5 * 60 / 120 = 2.5 s.
            return ((at (0) - 1.0) * 4.0 + (at (1) - 1.0) + at (2) / 960.0) * 60.0 / bpm;
        case Samples:
            if (sampleRate <= 0.0)
                return positionSeconds;
            return at (0) / sampleRate;
        case Timecode:
            return at (0) * 3600.0 + at (1) * 60.0 + at (2) + at (3) / juce::jmax (fps, 1.0);
        case Time:
        default:
            return at (0) * 60.0 + at (1) + at (2) * 0.001;
    }
}

juce::String TimeCodeEditComponent::formatSegValue (int segment, juce::int64 value) const
{
    const auto specs = segSpecsForTimebase();
    const int pad = juce::isPositiveAndBelow (segment, (int) specs.size()) ? specs[(size_t) segment].padDigits : 0;
    if (pad <= 0)
        return juce::String (value);
    // Padding is applied to the digits without the sign, so a minus stays in front of the zeros.
    const auto digits = juce::String (value < 0 ? -value : value).paddedLeft ('0', pad);
    return value < 0 ? "-" + digits : digits;
}

juce::String TimeCodeEditComponent::joinSegments (const std::vector<juce::int64>& values, bool isLength) const
{
    const auto dash = UiSymbols::emDash();
    // A missing tempo or sample rate is named once, on the position side; the length side shows
    // the bare dash.
    if (timebase == BarsBeatsTicks && bpm <= 0.0)
        return isLength ? dash : dash + " bpm";
    if (timebase == Samples && sampleRate <= 0.0)
        return isLength ? dash : dash + " sr";

    // Character i - 1 goes before segment i, so the string needs one character fewer than there
    // are segments. segmentRects counts on these separators being a single character wide.
    const juce::String separators = timebase == Time ? ":." : timebase == BarsBeatsTicks ? ".." : ":::";
    juce::String text;
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0 && (int) i - 1 < separators.length())
            text << separators[(int) i - 1];
        text << formatSegValue ((int) i, values[i]);
    }
    return text;
}

juce::String TimeCodeEditComponent::currentText() const
{
    // During an edit the left half shows the values being typed while the length goes on following
    // the pushes.
    const auto values = editing ? editValues : secondsToSegs (positionSeconds);
    return joinSegments (values, false) + "  /  " + joinSegments (secondsToSegs (lengthSeconds), true);
}

juce::String TimeCodeEditComponent::subCounterText() const
{
    // Follows positionSeconds and not editValues, so the second line stays put until an edit is
    // committed. An empty result makes paint leave the line out.
    const double p = juce::jmax (positionSeconds, 0.0);
    switch (subCounter)
    {
        case SubCounter::Time:
        {
            const auto v = segmentsIn (Time, p);
            return juce::String (v[0]) + ":" + twoDigits (v[1]) + "." + juce::String::formatted ("%03d", (int) v[2]);
        }
        case SubCounter::Bars:
        {
            if (bpm <= 0.0)
                return {};
            const auto v = segmentsIn (BarsBeatsTicks, p);
            return juce::String (v[0]) + "." + juce::String (v[1]) + "." + juce::String::formatted ("%03d", (int) v[2]);
        }
        case SubCounter::Samples:
            return sampleRate > 0.0 ? juce::String (segmentsIn (Samples, p)[0]) : juce::String();
        case SubCounter::Timecode:
        {
            const auto v = segmentsIn (Timecode, p);
            return twoDigits (v[0]) + ":" + twoDigits (v[1]) + ":" + twoDigits (v[2]) + ":" + twoDigits (v[3]);
        }
        default:
            return {};
    }
}

juce::Font TimeCodeEditComponent::getFont() const
{
    // The main line shrinks when a second line has to fit below it. paint and segmentRects both
    // take the font from here, which keeps the hit areas on the digits.
    return SmallButtonLookAndFeel::regularFont (subCounter == SubCounter::Off ? 24.0f : 19.0f, true);
}

juce::Font TimeCodeEditComponent::subCounterFont()
{
    return SmallButtonLookAndFeel::regularFont (11.0f);
}

int TimeCodeEditComponent::measuredWidth (const juce::Font& font, const juce::String& text) const
{
    // Rounded up so that a whole-pixel width is not narrower than the text.
    return (int) std::ceil ((double) measureText (font, text));
}

std::vector<juce::Rectangle<int>> TimeCodeEditComponent::segmentRects() const
{
    const auto text = currentText();
    const auto font = getFont();
    const int H = getHeight(), W = getWidth();
    const float fh = font.getHeight();
    // Must stay the same centring as in paint, or the highlight and the clicks drift away from the
    // text.
    const int x0 = (W - measuredWidth (font, text)) / 2;
    const int top = (int) ((float) (H / 2 + textOffsetY()) - fh / 2.0f);
    const int height = (int) fh + 2;

    std::vector<juce::Rectangle<int>> rects;
    const auto values = editing ? editValues : secondsToSegs (positionSeconds);
    int p = 0;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const int n = formatSegValue ((int) i, values[i]).length();
        // Both edges are measured as prefixes of the whole text, so rounding does not add up from
        // one segment to the next.
        const int a = measuredWidth (font, text.substring (0, p));
        const int b = measuredWidth (font, text.substring (0, p + n));
        rects.emplace_back (x0 + a, top, b - a, height);
        // Steps over the digits and one separator. In "1:05.250" the segments start at characters
        // 0, 2 and 5.
        p += n + 1;
    }
    return rects;
}

int TimeCodeEditComponent::segmentAt (int x) const
{
    // Compares x alone, so the full height of the component is clickable. The separators and the
    // length are no segments and give -1, unless x is exactly on an edge, which counts as inside.
    const auto rects = segmentRects();
    for (size_t i = 0; i < rects.size(); ++i)
        if (rects[i].getX() <= x && x <= rects[i].getRight())
            return (int) i;
    return -1;
}

//==============================================================================
void TimeCodeEditComponent::paint (juce::Graphics& g)
{
    const auto& palette = ThemeManager::current();
    g.fillAll (palette.snow);

    const auto font = getFont();
    if (showingMessage)
    {
        g.setColour (palette.text);
        g.setFont (font);
        g.drawText (messageText, getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    const auto text = currentText();
    const int H = getHeight(), W = getWidth();
    const int y = textOffsetY();
    if (editing)
    {
        // Filled before the text is drawn, so the digits stay on top of the highlight.
        const auto rects = segmentRects();
        if (juce::isPositiveAndBelow (activeSegment, (int) rects.size()))
        {
            g.setColour (palette.border);
            g.fillRect (rects[(size_t) activeSegment].expanded (1));
        }
    }

    g.setColour (palette.text);
    g.setFont (font);
    const int baseline = H / 2 + y + (int) font.getAscent() / 2 - 1;
    g.drawSingleLineText (text, (W - measuredWidth (font, text)) / 2, baseline);

    if (subCounter != SubCounter::Off)
    {
        const auto sub = subCounterText();
        if (sub.isNotEmpty())
        {
            const auto subFont = subCounterFont();
            g.setColour (palette.textDim);
            g.setFont (subFont);
            g.drawSingleLineText (sub, (W - measuredWidth (subFont, sub)) / 2, baseline + (int) subFont.getHeight() + 2);
        }
    }
}

//==============================================================================
void TimeCodeEditComponent::setTimeText (const juce::String& text)
{
    // The same text again must not be parsed: it would put the hundredths back over the finer
    // times stored by setExactTimes.
    if (text == lastText)
        return;
    lastText = text;

    // A message replaces the counter, so a running edit is dropped without a seek. Because
    // lastText holds the message too, the next ordinary text counts as a change and clears it.
    if (text.startsWithChar ('['))
    {
        showingMessage = true;
        messageText = text;
        if (editing)
            cancelEdit();
        repaint();
        return;
    }

    showingMessage = false;
    const int slash = text.indexOfChar ('/');
    if (slash < 0)
    {
        if (! editing)
            positionSeconds = 0.0;
        lengthSeconds = 0.0;
    }
    else
    {
        if (! editing)
            positionSeconds = parseMSmmm (text.substring (0, slash).trim());
        lengthSeconds = parseMSmmm (text.substring (slash + 1).trim());
    }
    repaint();
}

void TimeCodeEditComponent::setExactTimes (double position, double length)
{
    if (showingMessage)
        return;
    // The length is taken even during an edit, as commitEdit limits the result to it.
    bool changed = PushedValue::set (lengthSeconds, juce::jmax (0.0, length), 1.0e-9);
    // The |= evaluates its right side whatever the length gave, so a changed length does not keep
    // the position from being stored.
    if (! editing)
        changed |= PushedValue::set (positionSeconds, juce::jmax (0.0, position), 1.0e-9);
    if (changed)
        repaint();
}

void TimeCodeEditComponent::setBpm (double newBpm)
{
    if (PushedValue::set (bpm, newBpm, 1.0e-6))
        repaint();
}

void TimeCodeEditComponent::setSampleRate (double newRate)
{
    if (PushedValue::set (sampleRate, newRate, 1.0e-6))
        repaint();
}

void TimeCodeEditComponent::setTimebase (Timebase newTimebase)
{
    // The edit ends before the switch, because its values are segments of the old timebase.
    // onTimebaseChanged is not called from here, unlike a choice from the menu.
    if (editing)
        cancelEdit();
    timebase = newTimebase;
    repaint();
}

double TimeCodeEditComponent::parseMSmmm (const juce::String& s)
{
    const int colon = s.indexOfChar (':');
    if (colon < 0)
        return s.getDoubleValue();

    // "01:05.25" gives minutes 1, seconds 5 and digits "25", so 60 + 5 + 0.25 = 65.25.
    const auto minutes = integerAtStart (s.substring (0, colon));
    const auto rest = s.substring (colon + 1);
    const int dot = rest.indexOfChar ('.');
    const auto seconds = integerAtStart (dot < 0 ? rest : rest.substring (0, dot));
    double fraction = 0.0;
    if (dot >= 0)
    {
        const auto digits = leadingDigits (rest.substring (dot + 1));
        if (digits.isNotEmpty())
            fraction = ("0." + digits).getDoubleValue();
    }
    return (double) minutes * 60.0 + (double) seconds + fraction;
}

//==============================================================================
void TimeCodeEditComponent::showTimebaseMenu()
{
    juce::PopupMenu timecode;
    // The item ids here and below have to agree with the cases in applyMenuChoice. The tolerance
    // of 0.01 used for the tick mark is small enough to tell 29.97 from 30.
    const std::pair<int, double> rates[] = { { 101, 24.0 }, { 102, 25.0 }, { 103, 29.97 }, { 104, 30.0 } };
    const char* rateNames[] = { "24 fps", "25 fps", "29.97 fps ND", "30 fps ND" };
    for (int i = 0; i < 4; ++i)
        timecode.addItem (rates[i].first, rateNames[i], true, timebase == Timecode && std::abs (fps - rates[i].second) < 0.01);

    juce::PopupMenu sub;
    sub.addItem (201, "Off", true, subCounter == SubCounter::Off);
    sub.addSeparator();
    sub.addItem (202, "Time", true, subCounter == SubCounter::Time);
    sub.addItem (203, "Bars", true, subCounter == SubCounter::Bars);
    sub.addItem (204, "Samples", true, subCounter == SubCounter::Samples);
    sub.addItem (205, "Timecode", true, subCounter == SubCounter::Timecode);

    juce::PopupMenu menu;
    menu.addItem (1, "Time (M:SS.mmm)", true, timebase == Time);
    menu.addItem (2, "Bars|Beats|Ticks", true, timebase == BarsBeatsTicks);
    menu.addItem (3, "Samples", true, timebase == Samples);
    menu.addSubMenu ("Timecode (HH:MM:SS:FF)", timecode, true, nullptr, timebase == Timecode);
    menu.addSeparator();
    menu.addSubMenu ("Sub Counter", sub, true);

    // The menu returns at once and answers later, when the component may be gone; the safe pointer
    // is then null and the answer is dropped.
    juce::Component::SafePointer<TimeCodeEditComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [safe] (int result)
                        {
                            if (auto* self = safe.getComponent())
                                self->applyMenuChoice (result);
                        });
}

void TimeCodeEditComponent::applyMenuChoice (int itemId)
{
    const auto before = timebase;
    switch (itemId)
    {
        case 1: timebase = Time; break;
        case 2: timebase = BarsBeatsTicks; break;
        case 3: timebase = Samples; break;
        case 101: timebase = Timecode; fps = 24.0; break;
        case 102: timebase = Timecode; fps = 25.0; break;
        case 103: timebase = Timecode; fps = 29.97; break;
        case 104: timebase = Timecode; fps = 30.0; break;
        // The ids run in the order of the SubCounter values, so 201 gives Off (0) and 205 gives
        // Timecode (4).
        case 201: case 202: case 203: case 204: case 205: subCounter = itemId - 201; break;
        // Closing the menu without a choice gives 0, which ends here and leaves a running edit
        // alone.
        default: return;
    }

    if (editing)
        cancelEdit();
    repaint();
    // A new frame rate within Timecode, or a new sub counter, repaints without calling this.
    if (timebase != before && onTimebaseChanged)
        onTimebaseChanged (timebase);
}

//==============================================================================
void TimeCodeEditComponent::enterEdit (int index)
{
    // The copy is taken on the first entry alone. Clicking another segment during an edit just
    // moves the highlight and keeps what was typed.
    if (! editing)
    {
        editValues = secondsToSegs (positionSeconds);
        valuesAtEditStart = editValues;
    }
    editing = true;
    activeSegment = juce::jlimit (0, juce::jmax (0, (int) editValues.size() - 1), index);
    digitsTyped = 0;
    grabKeyboardFocus();
    repaint();
}

void TimeCodeEditComponent::handleDigit (int digit)
{
    const auto specs = segSpecsForTimebase();
    if (! juce::isPositiveAndBelow (activeSegment, (int) juce::jmin (specs.size(), editValues.size())))
        return;
    const auto& spec = specs[(size_t) activeSegment];
    auto& value = editValues[(size_t) activeSegment];
    // The first digit replaces the old value and later ones append, with the limits applied after
    // each. In the seconds segment, 7 then 5 gives 7, then 75 held at 59.
    const juce::int64 v = digitsTyped == 0 ? (juce::int64) digit : value * 10 + digit;
    ++digitsTyped;
    value = juce::jlimit (spec.minValue, spec.maxValue, v);
    if (digitsTyped >= spec.maxDigits)
    {
        // A full segment passes the typing on to the next. The last one stays active, and the
        // reset count makes the next digit start it afresh.
        if (activeSegment < (int) editValues.size() - 1)
            ++activeSegment;
        digitsTyped = 0;
    }
    repaint();
}

void TimeCodeEditComponent::nudgeSeg (int step)
{
    const auto specs = segSpecsForTimebase();
    if (! juce::isPositiveAndBelow (activeSegment, (int) juce::jmin (specs.size(), editValues.size())))
        return;
    const auto& spec = specs[(size_t) activeSegment];
    auto& value = editValues[(size_t) activeSegment];
    // Stops at the limits with no carry: seconds at 59 stay 59 and the minutes do not move.
    value = juce::jlimit (spec.minValue, spec.maxValue, value + step);
    digitsTyped = 0;
    repaint();
}

void TimeCodeEditComponent::moveSegment (int step)
{
    activeSegment = juce::jlimit (0, juce::jmax (0, (int) editValues.size() - 1), activeSegment + step);
    digitsTyped = 0;
    repaint();
}

void TimeCodeEditComponent::commitEdit()
{
    // Cleared before onSeek runs, so losing focus during that call does not commit a second time
    // through focusLost.
    editing = false;
    digitsTyped = 0;
    double s = segsToSeconds (editValues);
    // A length of 0 means none is known, and the time is then passed on without an upper limit.
    if (lengthSeconds > 0.0)
        s = juce::jlimit (0.0, lengthSeconds, s);
    positionSeconds = s;
    if (onSeek)
        onSeek (s);
    repaint();
}

void TimeCodeEditComponent::cancelEdit()
{
    // positionSeconds and onSeek are left alone, so the counter falls back to the position it held
    // when the edit began.
    editing = false;
    digitsTyped = 0;
    editValues = valuesAtEditStart;
    repaint();
}

//==============================================================================
void TimeCodeEditComponent::mouseDown (const juce::MouseEvent& e)
{
    // Tested before the message check, so the timebase can be changed while a message shows.
    if (e.mods.isRightButtonDown())
    {
        showTimebaseMenu();
        return;
    }
    if (showingMessage)
        return;

    // A click beside the segments gives up the edit, whereas losing focus commits it.
    const int index = segmentAt (e.x);
    if (index >= 0)
        enterEdit (index);
    else if (editing)
        cancelEdit();
}

void TimeCodeEditComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (showingMessage)
        return;
    // The pointer chooses the segment just for the first turn. After that the wheel steps the
    // active segment wherever the pointer is.
    if (! editing)
    {
        const int index = segmentAt (e.x);
        if (index < 0)
            return;
        enterEdit (index);
    }
    const int step = wheel.deltaY > 0.0f ? 1 : wheel.deltaY < 0.0f ? -1 : 0;
    if (step != 0)
        nudgeSeg (step);
    else
        repaint();
}

bool TimeCodeEditComponent::keyPressed (const juce::KeyPress& key)
{
    // Returning false lets the key travel on to other handlers, so shortcuts keep working outside
    // an edit.
    if (! editing)
        return false;

    const bool plain = ! key.getModifiers().isAnyModifierKeyDown();
    const auto c = key.getTextCharacter();
    const int code = key.getKeyCode();

    // Plus and minus are tested without the plain condition because typing "+" or "_" can need
    // Shift.
    if (plain && code == juce::KeyPress::tabKey)
        moveSegment (+1);
    else if (plain && code == juce::KeyPress::returnKey)
        commitEdit();
    else if (plain && code == juce::KeyPress::escapeKey)
        cancelEdit();
    else if (c == '+' || c == '=' || code == '+' || code == '=')
        nudgeSeg (+1);
    else if (c == '-' || c == '_' || code == '-' || code == '_')
        nudgeSeg (-1);
    else if (plain && code == juce::KeyPress::leftKey)
        moveSegment (-1);
    else if (plain && code == juce::KeyPress::rightKey)
        moveSegment (+1);
    else
    {
        // A modifier adds its name to the description, so a digit pressed with Ctrl is longer than
        // one character and is not typed in.
        const auto description = key.getTextDescription();
        if (description.length() != 1 || ! juce::CharacterFunctions::isDigit (description[0]))
            return false;
        handleDigit (description[0] - '0');
    }
    return true;
}

void TimeCodeEditComponent::focusLost (FocusChangeType)
{
    // Return and Escape have already cleared editing, so the focus loss that may follow them does
    // nothing.
    if (editing)
        commitEdit();
}
