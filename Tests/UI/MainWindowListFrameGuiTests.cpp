// The list's rows after an arrow step has scrolled it by a row: each row fills its own band
// (the list box paints nothing under them), so what the window shows is what the whole
// list paints with the list's background under every row, translucent row fills (missing
// samples) included, on the screen itself as well as in a fresh paint.
#include "RepairWindowSupport.h"

#include "Support/TableFocus.h"
#include "UI/SampleTableListBox.h"

using namespace velto::test;

namespace
{
// The pixels the X server shows for an area of the window's content, as 0xRRGGBB.
std::vector<juce::uint32> screenPixels (juce::Component& content, juce::Rectangle<int> area);

// A paint of the whole window as its peer paints a frame: onto cleared pixels.
std::vector<juce::uint32> paintedPixels (juce::Component& content, juce::Rectangle<int> area)
{
    auto& top = *content.getTopLevelComponent();
    juce::Image image (juce::Image::ARGB, top.getWidth(), top.getHeight(), true);
    {
        juce::Graphics g (image);
        top.paintEntireComponent (g, true);
    }
    const auto inWindow = top.getLocalArea (&content, area);
    std::vector<juce::uint32> out;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            out.push_back (image.getPixelAt (inWindow.getX() + x, inWindow.getY() + y).getARGB() & 0xffffffu);
    return out;
}

// The pixels whose channels differ by more than `tolerance`.
int differing (const std::vector<juce::uint32>& a, const std::vector<juce::uint32>& b, int tolerance = 0)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift : { 0, 8, 16 })
            if (std::abs ((int) ((a[i] >> shift) & 0xff) - (int) ((b[i] >> shift) & 0xff)) > tolerance)
            {
                ++n;
                break;
            }
    return n;
}

juce::String nameOf (int i)
{
    return "s" + juce::String (i).paddedLeft ('0', 2) + ".wav";
}
} // namespace

TEST (UIMainWindowListFrameGui, RowsScrolledByAStepShowWhatTheWholeListPaints)
{
    juce::StringArray names;
    for (int i = 0; i < 30; ++i)
        names.add (nameOf (i));
    LibraryWindow w (names);
    auto& m = w.ui.main();
    m.isForegroundProcess = [] { return false; };
    auto& table = w.table();
    auto& viewport = *table.getViewport();

    // The drive goes away: every row turns missing, with its translucent red over the list.
    for (int i = 0; i < 60; ++i)
        m.timerCallback();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! m.getFolderMountStates().empty(); }));
    const auto away = w.pack.getSiblingFile ("Pack-unplugged");
    ASSERT_TRUE (w.pack.moveFileTo (away));
    for (int i = 0; i < 60; ++i)
        m.timerCallback();
    ASSERT_TRUE (w.ui.waitUntil ([&]
                                 {
                                     for (const auto& name : names)
                                         if (! w.rowHas (name, [] (const SampleRecord& r) { return r.isMissing; }))
                                             return false;
                                     return true;
                                 },
                                 10000));

    // Down the list until a step scrolls it by a row.
    ASSERT_TRUE (focusTable (w.ui));
    const int rowsInView = viewport.getMaximumVisibleHeight() / table.getRowHeight();
    ASSERT_LT (rowsInView + 2, names.size()) << "the list does not scroll";
    for (int step = 0; step <= rowsInView && viewport.getViewPositionY() == 0; ++step)
    {
        w.ui.key (juce::KeyPress::downKey);
        pumpFor (40);
    }
    ASSERT_GT (viewport.getViewPositionY(), 0) << "no step scrolled the list";
    pumpFor (400);

    const auto rows = m.getLocalArea (&viewport, juce::Rectangle<int> (viewport.getMaximumVisibleWidth(),
                                                                        viewport.getMaximumVisibleHeight()));
    const auto painted = paintedPixels (m, rows);
    const auto shown = screenPixels (m, rows);
    ASSERT_EQ (shown.size(), painted.size()) << "the screen could not be read";
    // The window's frame and a paint of the whole window round some edge pixels apart by
    // one step of a channel; a row left out or blended over the wrong pixels is far more.
    EXPECT_EQ (differing (shown, painted, 1), 0) << "the screen shows rows the list does not paint";

    // The same list painted with the list box's background under every row, as a list
    // whose rows are not opaque paints it.
    auto* content = viewport.getViewedComponent();
    ASSERT_NE (content, nullptr);
    std::vector<juce::Component*> opaque;
    for (auto* row : content->getChildren())
        if (row->isOpaque())
            opaque.push_back (row);
    ASSERT_FALSE (opaque.empty()) << "no row is opaque";
    for (auto* row : opaque)
        row->setOpaque (false);
    const auto underBackground = paintedPixels (m, rows);
    for (auto* row : opaque)
        row->setOpaque (true);
    EXPECT_EQ (differing (painted, underBackground), 0) << "rows paint otherwise without the list's background under them";
    w.ui.snapshot ("scrolled");

    ASSERT_TRUE (away.moveFileTo (w.pack));
}

// Xlib's names (KeyPress among them) stay out of the code above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
std::vector<juce::uint32> screenPixels (juce::Component& content, juce::Rectangle<int> area)
{
    std::vector<juce::uint32> out;
    auto* peer = content.getPeer();
    auto* display = XOpenDisplay (nullptr);
    if (peer == nullptr || display == nullptr)
        return out;
    const auto inWindow = peer->getComponent().getLocalArea (&content, area);
    if (auto* image = XGetImage (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), inWindow.getX(),
                                 inWindow.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap))
    {
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                out.push_back ((juce::uint32) XGetPixel (image, x, y) & 0xffffffu);
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return out;
}

} // namespace
