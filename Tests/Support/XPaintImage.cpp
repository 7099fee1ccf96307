// Needs JUCE's X window system, which juce_gui_basics declares only with this set; kept to
// this file so that X's macros reach no other.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Support/XPaintImage.h"

namespace velto::test
{
XPaintImage::XPaintImage (int width, int height)
{
    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating(); system != nullptr && system->getDisplay() != nullptr)
        image = std::make_unique<juce::Image> (system->createImage (false, width, height, system->canUseARGBImages()));
}

XPaintImage::~XPaintImage() = default;

bool XPaintImage::exists() const noexcept
{
    return image != nullptr && image->isValid();
}

void XPaintImage::giveUp()
{
    image.reset();
}

void syncXConnection()
{
    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating(); system != nullptr && system->getDisplay() != nullptr)
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync (system->getDisplay(), False);
    }
}
} // namespace velto::test
