#include "VeltoApplication.h"
#include "UI/MainComponent.h"
#include "Platform/NativeWindowTitle.h"

#include <csignal>

void VeltoApplication::initialise (const juce::String&)
{
    // A write into a pipe whose reader has gone must fail, not end the process.
    std::signal (SIGPIPE, SIG_IGN);

    auto window = std::make_unique<MainWindow> (getApplicationName());
    window->setUsingNativeTitleBar (true);
    window->setContentOwned (new MainComponent(), true);
    window->setResizable (true, false);
    window->setResizeLimits (500, 650, 3840, 2160);

    const auto borders = window->getContentComponentBorder();
    window->centreWithSize (880 + borders.getLeftAndRight(), 900 + borders.getTopAndBottom());

    // The native window is made once, fully configured: made earlier, it would be
    // replaced by the title-bar switch while the content is still being built.
    window->addToDesktop();
    window->setVisible (true);
    NativeWindowTitle::apply (*window, window->getName());

    mainWindow = std::move (window);
}

void VeltoApplication::systemRequestedQuit()
{
    // Closed now, while the window and everything they borrow from it live; the window's
    // destructor does the same for whatever opens in between.
    MainComponent::closeOpenModalsForQuit();
    quit();
}

void VeltoApplication::shutdown()
{
    mainWindow = nullptr;
    // A window still fading out (a drag image gliding back after a drop on nothing) would
    // otherwise be destroyed after the X connection has closed, crashing the quit.
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations (false);
}

VeltoApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name, juce::Colours::white, juce::DocumentWindow::allButtons, false)
{
}

void VeltoApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
