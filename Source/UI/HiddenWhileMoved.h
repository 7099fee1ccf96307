#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Hides a component while it lives, for a layout that moves or resizes many of its
// children at once. On X, JUCE asks the server whether the window is minimised for every
// component moved while it shows: a round trip each, tens of milliseconds for a strip of
// chips on a busy machine. Hidden, the children ask nothing; the component is drawn once,
// whole, when it shows again. What holds the keyboard focus stays showing, since hiding
// would move the focus. Message thread only.
class HiddenWhileMoved
{
public:
    explicit HiddenWhileMoved (juce::Component& component);
    ~HiddenWhileMoved();

    // Hides the component as above, but leaves showing it again to whatever decides that;
    // true when it was hidden here.
    static bool hideUnlessFocused (juce::Component& component);

private:
    juce::Component::SafePointer<juce::Component> hidden;

    JUCE_DECLARE_NON_COPYABLE (HiddenWhileMoved)
};
