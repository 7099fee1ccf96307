/*
 * Draws a small gain badge and turns mouse gestures, menu choices and typed numbers into gain
 * changes. A new gain goes through setDb, which stores it, ends the Auto display and calls
 * onDbChanged. mouseDown decides what a press means; for a plain press it records the starting
 * gain from which mouseDrag works, and mouseUp reports the end of the edit. The switches for
 * bypass, line and auto-on-load are flipped here first and then reported. Hooks may be left empty,
 * as each is tested before its call.
 */
#include "ClipGainHandle.h"

#include "AlertBox.h"
#include "Platform/PlatformFonts.h"

namespace
{
// Ids start at 1 because a popup menu reports 0 when it is dismissed without a choice. buildMenu
// and handleMenuResult must agree on them.
enum MenuId
{
    resetItem = 1,
    autoItem = 2,
    autoOnLoadItem = 3,
    bypassItem = 4,
    showLineItem = 5,
    clearItem = 6,
    target1Item = 20,
    target3Item = 21,
    target6Item = 22,
    target12Item = 23,
    currentAsTargetItem = 24
};

// Limits for typed and dragged values. Both callers clamp before they call setDb, which does not
// clamp.
constexpr float minDb = -96.0f, maxDb = 12.0f;
} // namespace

ClipGainHandle::ClipGainHandle()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

ClipGainHandle::~ClipGainHandle() = default;

void ClipGainHandle::setDb (float dB)
{
    // The state is updated before the hook runs, so a listener that reads displayDb or the label
    // sees the new gain. The hook is called even when dB equals the old value; callers that want
    // to avoid that test first.
    displayDb = dB;
    showsAuto = false;
    if (onDbChanged)
        onDbChanged (dB);
    repaint();
}

juce::String ClipGainHandle::getLabelText() const
{
    if (showsAuto)
        return "Auto";
    // Values within about 0.01 dB of the -96 floor are shown as minus infinity, while -95.9 is
    // still shown as a number. This affects the text alone; displayDb keeps its value.
    if (displayDb <= -95.99f)
        return juce::String::fromUTF8 ("-\xe2\x88\x9e dB");
    return (displayDb > 0.0f ? "+" : "") + juce::String (displayDb, 1) + " dB";
}

void ClipGainHandle::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The shorter side sizes the icon and places the text. A badge of 60 by 18 gives m = 18: the
    // speaker's box is 11 wide, the text starts at x = 20 and has 38 pixels.
    const float m = juce::jmin (w, h);

    g.setColour (juce::Colour (bypassed ? 0xCCEFEFEF : 0xCCFFFFFF));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    g.setColour (juce::Colour (0xFFD4D4D4));
    // The half-pixel inset puts the one-pixel stroke on whole pixels inside the bounds, and jmax
    // keeps the size from going negative on a tiny component.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 3.0f, 1.0f);

    const auto ink = juce::Colour (bypassed ? 0xFFA3A3A3 : 0xFF1A1A1A);
    g.setColour (ink);
    const float iw = juce::jmax (m - 7.0f, 0.0f), ih = juce::jmax (h - 7.0f, 0.0f);
    juce::Path speaker;
    // The points are fractions of a box inset by 3.5 pixels: 0.1 to 0.4 across is the speaker's
    // body, 0.4 to 0.7 the widening cone.
    speaker.startNewSubPath (3.5f + 0.1f * iw, 3.5f + 0.35f * ih);
    speaker.lineTo (3.5f + 0.4f * iw, 3.5f + 0.35f * ih);
    speaker.lineTo (3.5f + 0.7f * iw, 3.5f + 0.1f * ih);
    speaker.lineTo (3.5f + 0.7f * iw, 3.5f + 0.9f * ih);
    speaker.lineTo (3.5f + 0.4f * iw, 3.5f + 0.65f * ih);
    speaker.lineTo (3.5f + 0.1f * iw, 3.5f + 0.65f * ih);
    speaker.closeSubPath();
    g.fillPath (speaker);

    g.setFont (PlatformFonts::makeFont ("Arial", 10.5f, juce::Font::plain, 1.0f));
    g.drawText (getLabelText(), juce::Rectangle<float> (m + 2.0f, 0.0f, juce::jmax (w - m - 4.0f, 0.0f), h),
                juce::Justification::centredLeft, false);

    if (hasEnvelope)
    {
        // The dot tells that an envelope exists, dark while its line is shown and grey while it is
        // hidden. It is 4 pixels wide and stays 2 pixels clear of the right and top edges.
        g.setColour (juce::Colour (lineShown ? 0xFF1A1A1A : 0xFFA3A3A3));
        g.fillEllipse (w - 6.0f, 2.0f, 4.0f, 4.0f);
    }
}

//==============================================================================
juce::PopupMenu ClipGainHandle::buildMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (resetItem, "Set Clip Gain to 0 dB");
    menu.addSeparator();
    menu.addItem (autoItem, "Auto-Set From Sample");
    menu.addItem (autoOnLoadItem, "Auto-Set on First Load", true, autoOnLoad);

    juce::PopupMenu targets;
    // The tolerance absorbs float rounding. A target between the presets, such as -4.2, ticks none
    // of them.
    const auto near = [this] (float v) { return std::abs (targetDb - v) < 0.01f; };
    targets.addItem (target1Item, "-1 dB", true, near (-1.0f));
    targets.addItem (target3Item, "-3 dB", true, near (-3.0f));
    targets.addItem (target6Item, "-6 dB", true, near (-6.0f));
    targets.addItem (target12Item, "-12 dB", true, near (-12.0f));
    targets.addSeparator();
    targets.addItem (currentAsTargetItem, "Set Current as Target");
    menu.addSubMenu ("Auto Target Ceiling", targets);

    menu.addSeparator();
    menu.addItem (bypassItem, "Bypass Clip Gain", true, bypassed);
    menu.addItem (showLineItem, "Show Clip Gain Line", true, lineShown);
    menu.addSeparator();
    // The third argument enables the item, so it is greyed out without an envelope; in the items
    // above, the fourth argument sets the tick.
    menu.addItem (clearItem, "Clear Clip Gain Envelope", hasEnvelope);
    return menu;
}

void ClipGainHandle::handleMenuResult (int itemId)
{
    const auto chooseTarget = [this] (float v)
    {
        // Stored here as well as reported, so the next menu ticks the chosen ceiling.
        targetDb = v;
        if (onTargetChosen)
            onTargetChosen (v);
    };

    switch (itemId)
    {
        case resetItem:
            setDb (0.0f);
            break;
        case autoItem:
            // Remembers the gain so that an Alt-click can bring it back while Auto is shown.
            // showsAuto is not set here: this class only clears it, and whoever answers the
            // request has to set it.
            dbBeforeAuto = displayDb;
            if (onAutoRequested)
                onAutoRequested();
            break;
        case autoOnLoadItem:
            autoOnLoad = ! autoOnLoad;
            if (onAutoOnLoadToggled)
                onAutoOnLoadToggled (autoOnLoad);
            break;
        case target1Item: chooseTarget (-1.0f); break;
        case target3Item: chooseTarget (-3.0f); break;
        case target6Item: chooseTarget (-6.0f); break;
        case target12Item: chooseTarget (-12.0f); break;
        case currentAsTargetItem:
            if (onUseCurrentAsTarget)
                onUseCurrentAsTarget();
            break;
        case bypassItem:
            bypassed = ! bypassed;
            if (onBypassToggled)
                onBypassToggled (bypassed);
            repaint();
            break;
        case showLineItem:
            lineShown = ! lineShown;
            if (onShowLineToggled)
                onShowLineToggled (lineShown);
            repaint();
            break;
        case clearItem:
            // This only passes the request on; hasEnvelope keeps its value until its user changes
            // it.
            if (onClearEnvelope)
                onClearEnvelope();
            break;
        default:
            break;
    }
}

bool ClipGainHandle::applyTypedValue (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Without a digit the parser would yield 0, and a stray word would reset the gain to 0 dB.
    if (trimmed.isEmpty() || ! trimmed.containsAnyOf ("0123456789"))
        return false;
    auto p = trimmed.getCharPointer();
    // Parsing stops at the first character that does not belong to the number, so "+3.5 dB" gives
    // 3.5; "-200" is clamped to -96.
    const float v = juce::jlimit (minDb, maxDb, (float) juce::CharacterFunctions::readDoubleValue (p));
    setDb (v);
    return true;
}

void ClipGainHandle::showNumericEntry()
{
    auto* window = new juce::AlertWindow ("Clip Gain", "Enter dB (-96 to +12):", juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("db", juce::String (displayDb, 1));
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The box is answered later, when this badge may already be deleted; the safe pointer then
    // yields null and the answer is dropped. Result 1 is the OK button's value.
    juce::Component::SafePointer<ClipGainHandle> safe (this);
    AlertBox::show (*window, juce::ModalCallbackFunction::create ([safe, window] (int result)
                                                                {
                                                                    if (result == 1)
                                                                        if (auto* self = safe.getComponent())
                                                                            self->applyTypedValue (window->getTextEditorContents ("db"));
                                                                }));
}

//==============================================================================
void ClipGainHandle::mouseDown (const juce::MouseEvent& e)
{
    // The order of these tests sets the priority: the menu first, then the modifiers, then the
    // double click. An Alt double click therefore never opens the numeric entry.
    if (e.mods.isPopupMenu())
    {
        juce::Component::SafePointer<ClipGainHandle> safe (this);
        buildMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), [safe] (int result)
                                   {
                                       if (auto* self = safe.getComponent())
                                           if (result != 0)
                                               self->handleMenuResult (result);
                                   });
        return;
    }

    if (e.mods.isCommandDown())
    {
        // A gain already at 0 sends nothing, unless Auto is shown: then the reset is still needed
        // to end Auto.
        if (std::abs (displayDb) > 0.0001f || showsAuto)
            setDb (0.0f);
        return;
    }

    if (e.mods.isAltDown())
    {
        if (showsAuto)
        {
            // With a gain of -4 before the request, this puts -4 back, and setDb ends the Auto
            // display.
            setDb (dbBeforeAuto);
        }
        else
        {
            dbBeforeAuto = displayDb;
            if (onAutoRequested)
                onAutoRequested();
        }
        return;
    }

    if (e.getNumberOfClicks() >= 2)
    {
        showNumericEntry();
        return;
    }

    dragStartDb = displayDb;
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

void ClipGainHandle::mouseDrag (const juce::MouseEvent& e)
{
    if (bypassed || e.mods.isPopupMenu())
        return;
    // Screen y grows downwards, so the sign is turned to make an upward drag louder. Rounding to
    // whole pixels keeps the gain on fixed steps from its start.
    const int n = -juce::roundToInt (e.position.y - e.mouseDownPosition.y);
    const float perPixel = e.mods.isShiftDown() ? 1.0f / 8.0f : 1.0f / 2.0f;
    // The gain is worked out from the start of the drag, not added up event by event. From 0 dB, 7
    // pixels up give +3.5, or +0.875 with Shift; pressing Shift midway rescales the whole
    // distance.
    const float v = juce::jlimit (minDb, maxDb, dragStartDb + (float) n * perPixel);
    // Further movement beyond a limit, or within the same pixel, leaves the value alone and does
    // not call the hook again.
    if (std::abs (v - displayDb) >= 0.001f)
        setDb (v);
}

void ClipGainHandle::mouseUp (const juce::MouseEvent&)
{
    // Runs after each release, also when the press changed nothing, so onEditFinished does not
    // prove that the gain moved.
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    if (onEditFinished)
        onEditFinished();
}
