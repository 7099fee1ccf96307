/*
 * Answers by climbing from the focused component through its parents, so focus on a child inside a
 * text editor counts as typing too; no focus gives false.
 */
#include "TypingFocus.h"

#include "TimeCodeEditComponent.h"

namespace TypingFocus
{
bool isTypingIn (const juce::Component* focused)
{
    for (auto* c = focused; c != nullptr; c = c->getParentComponent())
    {
        if (dynamic_cast<const juce::TextEditor*> (c) != nullptr)
            return true;
        if (auto* timeCode = dynamic_cast<const TimeCodeEditComponent*> (c); timeCode != nullptr && timeCode->editing)
            return true;
    }
    return false;
}

bool isTyping()
{
    return isTypingIn (juce::Component::getCurrentlyFocusedComponent());
}
} // namespace TypingFocus
