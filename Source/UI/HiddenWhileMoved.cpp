#include "HiddenWhileMoved.h"

HiddenWhileMoved::HiddenWhileMoved (juce::Component& component)
{
    if (! component.isVisible() || component.hasKeyboardFocus (true))
        return;
    hidden = &component;
    component.setVisible (false);
}

HiddenWhileMoved::~HiddenWhileMoved()
{
    if (auto* component = hidden.getComponent())
        component->setVisible (true);
}
