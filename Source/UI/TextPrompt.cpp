#include "TextPrompt.h"

void TextPrompt::show (juce::AlertWindow& window, juce::ModalComponentManager::Callback* callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // JUCE gives an alert's buttons a focus order and its fields none, so a new alert
    // focuses its first button, now and again when the window manager activates the
    // window. With the fields (text or drop-down) first, top to bottom, both land in the
    // first field.
    juce::Component* first = nullptr;
    for (auto* field : window.getChildren())
        if (dynamic_cast<juce::TextEditor*> (field) != nullptr || dynamic_cast<juce::ComboBox*> (field) != nullptr)
        {
            field->setExplicitFocusOrder (1);
            if (first == nullptr)
                first = field;
        }

    // The window went on the desktop as it was built, at the size of its title and message;
    // its fields and buttons grew it while hidden. A window manager slow to answer (a loaded
    // machine) can leave it at that first size, its buttons cut off. Made again now, its
    // native window starts at the final size.
    if (window.isOnDesktop() && ! window.isVisible())
    {
        window.removeFromDesktop();
        window.addToDesktop();
    }

    window.enterModalState (true, callback, true);

    if (first != nullptr && first->isShowing())
        first->grabKeyboardFocus();
}
