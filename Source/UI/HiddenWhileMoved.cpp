/*
 * Hides a component in the constructor and shows it again in the destructor, provided it was
 * hidden here and still exists.
 */
#include "HiddenWhileMoved.h"

HiddenWhileMoved::HiddenWhileMoved (juce::Component& component)
{
    if (hideUnlessFocused (component))
        hidden = &component;
}

HiddenWhileMoved::~HiddenWhileMoved()
{
    if (auto* component = hidden.getComponent())
        component->setVisible (true);
}

bool HiddenWhileMoved::hideUnlessFocused (juce::Component& component)
{
    if (! component.isVisible() || component.hasKeyboardFocus (true))
        return false;
    component.setVisible (false);
    return true;
}
