#include "AlertBox.h"

namespace
{
void showOptions (const juce::MessageBoxOptions& options, juce::ModalComponentManager::Callback* callback)
{
    std::unique_ptr<juce::ModalComponentManager::Callback> owned (callback);
    // As JUCE's own boxes, callable from any thread: shown from the message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        auto held = std::make_shared<std::unique_ptr<juce::ModalComponentManager::Callback>> (std::move (owned));
        juce::MessageManager::callAsync ([options, held] { showOptions (options, held->release()); });
        return;
    }
    auto* associated = options.getAssociatedComponent();
    auto& lookAndFeel = associated != nullptr ? associated->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    std::unique_ptr<juce::AlertWindow> window (lookAndFeel.createAlertWindow (
        options.getTitle(), options.getMessage(), options.getButtonText (0), options.getButtonText (1),
        options.getButtonText (2), options.getIconType(), options.getNumButtons(), associated));
    if (window == nullptr)
        return;
    AlertBox::show (*window.release(), owned.release());
}
} // namespace

void AlertBox::show (juce::AlertWindow& window, juce::ModalComponentManager::Callback* callback,
                     bool deleteWhenDismissed)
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

    window.enterModalState (true, callback, deleteWhenDismissed);

    if (first != nullptr && first->isShowing())
        first->grabKeyboardFocus();
}

void AlertBox::showAsync (const juce::MessageBoxOptions& options, std::function<void (int)> callback)
{
    showOptions (options, callback ? juce::ModalCallbackFunction::create (std::move (callback)) : nullptr);
}

void AlertBox::showMessageBoxAsync (juce::MessageBoxIconType icon, const juce::String& title,
                                    const juce::String& message, const juce::String& buttonText,
                                    juce::Component* associatedComponent,
                                    juce::ModalComponentManager::Callback* callback)
{
    showOptions (juce::MessageBoxOptions()
                     .withIconType (icon)
                     .withTitle (title)
                     .withMessage (message)
                     .withButton (buttonText.isEmpty() ? TRANS ("OK") : buttonText)
                     .withAssociatedComponent (associatedComponent),
                 callback);
}

void AlertBox::showOkCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                                const juce::String& okText, const juce::String& cancelText,
                                juce::Component* associatedComponent, juce::ModalComponentManager::Callback* callback)
{
    showOptions (juce::MessageBoxOptions()
                     .withIconType (icon)
                     .withTitle (title)
                     .withMessage (message)
                     .withButton (okText.isEmpty() ? TRANS ("OK") : okText)
                     .withButton (cancelText.isEmpty() ? TRANS ("Cancel") : cancelText)
                     .withAssociatedComponent (associatedComponent),
                 callback);
}
