#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velto::test
{
// Notes the areas every paint of a window covers, as the window's peer hands them to the
// renderer: what the window was asked to repaint, however it was asked. The window's own
// look is swapped for one that notes them while the recorder lives; its content keeps the
// look it had, so nothing draws differently. Changing the looks repaints the whole window
// once: clear() once that frame is out. Message thread only.
class WindowPaintRecorder
{
public:
    WindowPaintRecorder (juce::Component& topLevel, juce::Component& contentComponent)
        : window (topLevel), content (contentComponent)
    {
        look.owner = this;
        content.setLookAndFeel (&content.getLookAndFeel());
        window.setLookAndFeel (&look);
    }

    ~WindowPaintRecorder()
    {
        window.setLookAndFeel (nullptr);
        content.setLookAndFeel (nullptr);
    }

    void clear()
    {
        painted.clear();
        paints = 0;
    }

    // What was painted since the last clear(), in the coordinates of `component`.
    juce::RectangleList<int> paintedIn (juce::Component& component) const
    {
        auto out = painted;
        const auto origin = window.getLocalPoint (&component, juce::Point<int>());
        out.offsetAll (-origin.x, -origin.y);
        return out;
    }

    // Whether any paint since the last clear() covered a pixel of `area` of `component`.
    bool paintedOver (juce::Component& component, juce::Rectangle<int> area) const
    {
        return paintedIn (component).intersectsRectangle (area);
    }

    // The same, leaving out `elsewhere`, areas of the window drawn again at the asking of
    // something else than what is measured (in the window's coordinates).
    bool paintedOver (juce::Component& component, juce::Rectangle<int> area, const juce::RectangleList<int>& elsewhere) const
    {
        auto areaInWindow = window.getLocalArea (&component, area);
        juce::RectangleList<int> left (areaInWindow);
        left.subtract (elsewhere);
        return painted.intersects (left);
    }

    int paints = 0;

private:
    struct Look : juce::LookAndFeel_V4
    {
        WindowPaintRecorder* owner = nullptr;

        std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image& image, juce::Point<int> origin,
                                                                              const juce::RectangleList<int>& clip) override
        {
            auto areas = clip;
            areas.offsetAll (-origin.x, -origin.y);
            owner->painted.add (areas);
            ++owner->paints;
            return juce::LookAndFeel_V4::createGraphicsContext (image, origin, clip);
        }
    };

    juce::Component& window;
    juce::Component& content;
    juce::RectangleList<int> painted;
    Look look;
};
} // namespace velto::test
