#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Shows the app's alert windows (messages, questions, prompts) at their full size. JUCE's
// own alert boxes put their native window on the desktop before their buttons are in, and
// a window manager slow to answer can leave them at that first size, buttons cut off; every
// alert goes through here instead. Message thread only.
namespace AlertBox
{
// Shows a window built by hand, once complete. Its first field (a text field or a
// drop-down), if any, takes the keys the moment the window shows, so a name typed straight
// after the click that opened it is not lost.
void show (juce::AlertWindow& window, juce::ModalComponentManager::Callback* callback,
           bool deleteWhenDismissed = true);

// As JUCE's functions of the same names, always asynchronous: the same window from the
// look-and-feel, the same buttons, keys and results.
void showAsync (const juce::MessageBoxOptions& options, std::function<void (int)> callback);

void showMessageBoxAsync (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                          const juce::String& buttonText = {}, juce::Component* associatedComponent = nullptr,
                          juce::ModalComponentManager::Callback* callback = nullptr);

void showOkCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                      const juce::String& okText, const juce::String& cancelText,
                      juce::Component* associatedComponent, juce::ModalComponentManager::Callback* callback);
} // namespace AlertBox
