#include "WindowDriver.h"

#include "RealPointer.h"

#include "Audio/FakeAudioDevice.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace velto::test
{
namespace
{
// With VELTO_TRACE_MESSAGE_SQL naming a file, every statement the message thread runs on the
// window's library connections is appended to it as "<test>\t<sql>": a survey of what user
// actions read or write on the message thread. With VELTO_TRACE_MESSAGE_SQL_STACKS set too, a
// third column holds the caller's frames as offsets into their binaries (for addr2line), which
// names the action that ran it. A MessageThreadStatements in a test replaces the trace until
// it goes.
std::string callerFrames()
{
    void* frames[64];
    const int depth = backtrace (frames, 64);
    std::string out;
    for (int i = 1; i < depth; ++i)
    {
        Dl_info where {};
        if (dladdr (frames[i], &where) == 0 || where.dli_fname == nullptr)
            continue;
        // A return address points past its call: one byte back names the calling line.
        const auto offset = reinterpret_cast<std::uintptr_t> (frames[i]) - reinterpret_cast<std::uintptr_t> (where.dli_fbase) - 1;
        char frame[64];
        std::snprintf (frame, sizeof (frame), "%s0x%zx@%s", out.empty() ? "" : " ", static_cast<size_t> (offset),
                       std::strrchr (where.dli_fname, '/') != nullptr ? std::strrchr (where.dli_fname, '/') + 1 : where.dli_fname);
        out += frame;
    }
    return out;
}

int traceMessageThreadStatement (unsigned, void* context, void* statement, void*)
{
    const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement));
    if (sql == nullptr || ! juce::MessageManager::existsAndIsCurrentThread())
        return 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string line = info != nullptr ? std::string (info->test_suite_name()) + "." + info->name() : "-";
    std::string text (sql);
    for (auto& c : text)
        if (c == '\n' || c == '\t')
            c = ' ';
    line += "\t" + text;
    if (std::getenv ("VELTO_TRACE_MESSAGE_SQL_STACKS") != nullptr)
        line += "\t" + callerFrames();
    line += "\n";
    // One append per line: test processes running side by side share the file.
    const int file = ::open (static_cast<const char*> (context), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (file >= 0)
    {
        [[maybe_unused]] const auto written = ::write (file, line.data(), line.size());
        ::close (file);
    }
    return 0;
}

// Traces the window's connections, and those the library opens later ("Remove ALL" opens a
// new one), looked for on each timer tick. A connection once traced is left alone, so a
// MessageThreadStatements that replaced its trace keeps it.
struct MessageStatementTrace : juce::Timer
{
    MessageStatementTrace (DatabaseManager& d, const char* file) : database (d), path (file)
    {
        traceNewHandles();
        startTimer (5);
    }
    ~MessageStatementTrace() override { stopTimer(); }
    void timerCallback() override { traceNewHandles(); }
    void traceNewHandles()
    {
        auto& connection = database.connection;
        for (auto& slot : connection.readers)
            trace (slot.handle.load());
        trace (connection.writer.load());
    }
    void trace (sqlite3* handle)
    {
        if (handle != nullptr && traced.insert (handle).second)
            sqlite3_trace_v2 (handle, SQLITE_TRACE_STMT, traceMessageThreadStatement, const_cast<char*> (path));
    }
    DatabaseManager& database;
    const char* path;
    std::set<sqlite3*> traced;
};
std::unique_ptr<MessageStatementTrace> messageStatementTrace;

void traceMessageThreadStatements (DatabaseManager& database)
{
    auto* path = std::getenv ("VELTO_TRACE_MESSAGE_SQL");
    if (path == nullptr || *path == 0)
        return;
    messageStatementTrace = std::make_unique<MessageStatementTrace> (database, path);
}

struct TestWindow : juce::DocumentWindow
{
    TestWindow (juce::Component& content, int width, int height, bool nativeTitleBar = true)
        : juce::DocumentWindow ("Velto", juce::Colours::white, juce::DocumentWindow::allButtons, false)
    {
        setUsingNativeTitleBar (nativeTitleBar);
        setContentNonOwned (&content, true);
        setResizable (true, false);
        const auto borders = getContentComponentBorder();
        centreWithSize (width + borders.getLeftAndRight(), height + borders.getTopAndBottom());
        addToDesktop();
        setVisible (true);
        toFront (true);
    }
};

// The driver presses mouse buttons through the peer, never on the X server, whose pointer
// therefore has no button down. JUCE's realtime query (a file drag asks it whenever its own
// drag image lies under the pointer) reads that, clears the pressed button from JUCE's state
// and marks it stale; the next real pointer event (a warp's motion, dispatched late) then
// re-reads the server and ends a driven press mid-drag. The query here still answers what
// the server knows, but leaves the driver's press alone. Every new native window installs
// JUCE's own query again, so this is re-applied before each driven event.
struct DrivenModifiers : juce::ComponentPeer
{
    static void install()
    {
        getNativeRealtimeModifiers = [] { return juce::ModifierKeys::currentModifiers.withoutMouseButtons(); };
    }
};

juce::AccessibilityHandler* handlerOf (juce::Component& c) { return c.getAccessibilityHandler(); }

bool isMenuWindow (juce::Component& c)
{
    if (! c.isShowing())
        return false;
    auto* h = handlerOf (c);
    return h != nullptr && h->getRole() == juce::AccessibilityRole::popupMenu;
}

juce::Component* newestMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c != nullptr && isMenuWindow (*c))
            return c;
    return nullptr;
}

// Item components of one menu window, in their order on screen.
std::vector<juce::Component*> itemComponents (juce::Component& menu)
{
    std::vector<juce::Component*> items;
    for (auto* child : menu.getChildren())
        if (auto* h = handlerOf (*child); h != nullptr && h->getTitle().isNotEmpty())
            items.push_back (child);
    std::stable_sort (items.begin(), items.end(), [] (auto* a, auto* b) { return a->getY() < b->getY(); });
    return items;
}

WindowDriver::MenuItem describe (juce::Component& item)
{
    auto* h = handlerOf (item);
    WindowDriver::MenuItem out;
    out.text = h->getTitle();
    const auto state = h->getCurrentState();
    out.ticked = state.isChecked();
    out.hasSubMenu = state.isExpandable();
    out.enabled = h->getActions().contains (juce::AccessibilityActionType::press);
    return out;
}

juce::Component* itemNamed (juce::Component& menu, const juce::String& text)
{
    for (auto* item : itemComponents (menu))
        if (handlerOf (*item)->getTitle() == text)
            return item;
    return nullptr;
}

// Waits until the window manager has answered everything asked of it so far (a window
// shown, resized, raised): its late answers would otherwise arrive while the gesture's menu
// is open and close it. Any window it manages can carry the question.
void waitForWindowManagerOf (juce::Component& c)
{
    const auto isManaged = [] (juce::ComponentPeer* peer)
    {
        return peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0
               && peer->getComponent().isVisible();
    };
    // A new window's first paint asks for its position again (JUCE does so against a
    // default the X server may report meanwhile); painting now makes that request now.
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        juce::ComponentPeer::getPeer (i)->performAnyPendingRepaintsNow();
    // A round trip on JUCE's own connection sends what JUCE still holds back, so the
    // question comes after it.
    juce::Desktop::getMousePosition();
    auto* peer = c.getPeer();
    for (int i = juce::ComponentPeer::getNumPeers(); ! isManaged (peer) && --i >= 0;)
        peer = juce::ComponentPeer::getPeer (i);
    if (isManaged (peer))
    {
        MessageThreadWatchdog::Scope scope (WindowDriver::pointerScope);
        waitForWindowManager ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), 3000);
    }
}

juce::String testName()
{
    if (auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        return juce::String (info->test_suite_name()) + "-" + info->name();
    return "window";
}
} // namespace

WindowDriver::WindowDriver() : WindowDriver (Options {}) {}

WindowDriver::WindowDriver (Options o) : options (o) { open(); }

WindowDriver::WindowDriver (juce::Component& c) : hosted (&c)
{
    options.waitForStartup = false;
    options.width = c.getWidth();
    options.height = c.getHeight();
    open();
}

WindowDriver::~WindowDriver()
{
    for (const auto& key : juce::StringArray (serverKeysDown))
        serverKey (key, false);
    dismissMenus();
    close();
}

void WindowDriver::open()
{
    // A test process that ended while it held a key on the server (a crash) left it down;
    // this test is not the one at fault, so it is said, not failed.
    for (const auto& key : keysDownOnTheServer())
    {
        std::cerr << "note: the X server still held " << key << " from an earlier test; released\n";
        serverKey (key, false);
    }
    if (hosted != nullptr)
    {
        // Without a native title bar the window manager's late moves of the new window
        // do not close the popup menus it opens (JUCE closes them on any configure event
        // of a window with a native title bar).
        documentWindow = std::make_unique<TestWindow> (*hosted, options.width, options.height, false);
        auto* window = documentWindow.get();
        EXPECT_TRUE (bringToFront (*window)) << "the window did not get the focus";
        EXPECT_TRUE (pumpUntil ([this] { return hosted->getWidth() == options.width && hosted->getHeight() == options.height; }))
            << "the window did not get its size";
        DrivenModifiers::install();

        return;
    }
    if (! options.openMainWindow)
        return;
    content = std::make_unique<MainComponent>();
    documentWindow = std::make_unique<TestWindow> (*content, options.width, options.height);
    bringToFront (*documentWindow);
    if (options.waitForStartup)
        EXPECT_TRUE (pumpUntil ([this] { return content->getStartupBrowseCount() >= 1; }, 5000))
            << "the start-up browse did not run";
    traceMessageThreadStatements (content->getDatabase());
    DrivenModifiers::install();
}

void WindowDriver::close()
{
    messageStatementTrace.reset();
    stopFakeAudio();
    // Modal dialogs left open by a failed test would outlive the window they point at.
    while (auto* modal = juce::Component::getCurrentlyModalComponent())
        modal->exitModalState (0);
    if (documentWindow != nullptr && hosted != nullptr)
        documentWindow->clearContentComponent();
    documentWindow.reset();
    content.reset();
}

void WindowDriver::quit()
{
    messageStatementTrace.reset();
    stopFakeAudio();
    documentWindow.reset();
    content.reset();
}

void WindowDriver::startFakeAudio (double speed)
{
    stopFakeAudio();
    auto& mainWindow = main();
    mainWindow.shutdownAudio();
    mainWindow.prepareToPlay (512, 44100.0);
    fakeAudio = std::make_unique<FakeAudioDevice> (mainWindow, 512, 2, 2.0, 44100.0);
    fakeAudio->start (speed);
}

void WindowDriver::stopFakeAudio()
{
    if (fakeAudio == nullptr)
        return;
    fakeAudio->stop();
    fakeAudio.reset();
    if (content != nullptr)
        content->releaseResources();
}

void WindowDriver::reopen()
{
    jassert (hosted == nullptr);
    close();
    open();
}

MainComponent& WindowDriver::main()
{
    jassert (content != nullptr);
    return *content;
}

juce::DocumentWindow& WindowDriver::window() { return *documentWindow; }

bool WindowDriver::bringToFront (juce::Component& topLevel, int timeoutMs)
{
    // A dialog can close itself while we wait (its owner went away, a modal loop ended).
    juce::Component::SafePointer<juce::Component> window (&topLevel);
    auto inFront = [&window]
    {
        auto* peer = window != nullptr ? window->getPeer() : nullptr;
        return peer != nullptr && peer->isFocused() && juce::Process::isForegroundProcess();
    };
    // JUCE learns that the application is active only from a focus-in event. When the
    // window manager focused the window before that event could reach it, the X server
    // says focused while JUCE says inactive, and every popup menu closes at once: the
    // focus goes elsewhere and comes back, which brings a focus-in event. (Hiding the
    // window would do too, but dismisses a modal dialog.)
    for (int attempt = 0; attempt < 3 && window != nullptr; ++attempt)
    {
        window->toFront (true);
        if (pumpUntil ([&] { return window == nullptr || inFront(); }, timeoutMs / 3))
            return window != nullptr;
        if (window != nullptr)
            regainForeground (*window);
    }
    return inFront();
}

bool WindowDriver::waitUntilActive (juce::Component& topLevel, int timeoutMs)
{
    juce::Component::SafePointer<juce::Component> window (&topLevel);
    const auto active = [&window]
    {
        auto* peer = window != nullptr ? window->getPeer() : nullptr;
        return peer != nullptr && peer->isFocused() && window->hasKeyboardFocus (true);
    };
    // When X gave the window the focus but JUCE missed the focus-in event (a menu's grab
    // ending as the window appeared), the focus comes again as in regainForeground; JUCE
    // then puts it where a window's own focus-in puts it.
    if (! pumpUntil (active, timeoutMs / 2)
        && (window == nullptr || ! regainForeground (*window) || ! pumpUntil (active, timeoutMs / 2)))
        return false;
    waitForWindowManagerOf (*window);
    if (window == nullptr || window->getPeer() == nullptr)
        return false;
    {
        // The manager's focus changes are queued for JUCE by now; a wake-up message sent
        // after them has the loop take them in.
        MessageThreadWatchdog::Scope scope (pointerScope);
        const auto at = juce::Desktop::getMousePosition();
        settleRealPointer (at.x, at.y, (unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle());
    }
    pumpFor (20);
    return pumpUntil (active, timeoutMs);
}

bool WindowDriver::regainForeground (juce::Component& topLevel)
{
    juce::Component::SafePointer<juce::Component> window (&topLevel);
    // Never destroyed: an X window destroyed while the window manager still handles it
    // brings a fatal BadWindow error; a hidden one is harmless.
    // Its peer is kept here too: once the desktop's own list of peers is gone at exit,
    // nothing else points at it and a leak checker would report the window as lost.
    static juce::ComponentPeer* volatile scratchPeer = nullptr;
    static auto* scratch = []
    {
        auto* c = new juce::Component ("focus scratch");
        c->setBounds (0, 0, 8, 8);
        c->setWantsKeyboardFocus (true);
        c->addToDesktop (0);
        scratchPeer = c->getPeer();
        return c;
    }();
    scratch->setVisible (true);
    scratch->toFront (true);
    // Event waits; their limits only end a run whose window manager never answers, and a
    // loaded machine (sanitizer builds beside other work) can take seconds to.
    pumpUntil ([] { return scratch->getPeer() != nullptr && scratch->getPeer()->isFocused(); }, 2000);
    scratch->setVisible (false);
    pumpFor (20);
    if (window == nullptr)
        return false;
    window->toFront (true);
    return pumpUntil ([&]
                      {
                          auto* peer = window != nullptr ? window->getPeer() : nullptr;
                          return peer != nullptr && peer->isFocused() && juce::Process::isForegroundProcess();
                      },
                      3000);
}

//==============================================================================
juce::Component* WindowDriver::findNamed (juce::Component& root, const juce::String& name)
{
    return find<juce::Component> (root, [&] (juce::Component& c)
                                  { return c.getName() == name || c.getComponentID() == name; });
}

juce::Button* WindowDriver::findButton (juce::Component& root, const juce::String& text)
{
    return find<juce::Button> (root, [&] (juce::Button& b)
                               {
                                   return b.isShowing()
                                          && (b.getButtonText() == text || b.getName() == text
                                              || b.getComponentID() == text || b.getTooltip() == text);
                               });
}

juce::Component* WindowDriver::findNamedAnywhere (const juce::String& name)
{
    if (content != nullptr)
        if (auto* c = findNamed (*content, name))
            return c;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* top = desktop.getComponent (i); top != nullptr && top->isShowing())
            if (auto* c = findNamed (*top, name))
                return c;
    return nullptr;
}

juce::Button* WindowDriver::findButtonAnywhere (const juce::String& text)
{
    if (content != nullptr)
        if (auto* b = findButton (*content, text))
            return b;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* top = desktop.getComponent (i); top != nullptr && top->isShowing())
            if (auto* b = findButton (*top, text))
                return b;
    return nullptr;
}

juce::Component* WindowDriver::findWindow (const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* top = desktop.getComponent (i);
        if (top == nullptr || ! top->isShowing())
            continue;
        if (top->getName() == title)
            return top;
        if (auto* tlw = dynamic_cast<juce::TopLevelWindow*> (top); tlw != nullptr && tlw->getName() == title)
            return top;
    }
    return nullptr;
}

juce::Component* WindowDriver::waitForWindow (const juce::String& title, int timeoutMs)
{
    juce::Component* found = nullptr;
    pumpUntil ([&] { return (found = findWindow (title)) != nullptr; }, timeoutMs);
    return found;
}

//==============================================================================
juce::Point<int> WindowDriver::pointIn (juce::Component& c, std::optional<juce::Point<int>> pos)
{
    return pos.has_value() ? *pos : c.getLocalBounds().getCentre();
}

void WindowDriver::mouseEvent (juce::Component& c, juce::Point<int> local, juce::ModifierKeys mods, bool rightAfter)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
    {
        ADD_FAILURE() << "component '" << c.getName() << "' is not on screen";
        return;
    }
    const auto inPeer = peer->getComponent().getLocalPoint (&c, local.toFloat());
    DrivenModifiers::install();
    // Components that ask for the modifiers read the shared state, as after a real event.
    juce::ModifierKeys::currentModifiers = mods;
    // Strictly increasing times: JUCE derives double clicks and drags from them. The server
    // stamps an event when the hand makes it, not when the window takes it: a press the
    // window took 300 ms over would otherwise count as held, and its click be lost.
    lastEventTime = rightAfter ? lastEventTime + 1 : std::max (lastEventTime + 1, juce::Time::currentTimeMillis());
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            lastEventTime);
}

void WindowDriver::keepDrivenPress() { DrivenModifiers::install(); }

void WindowDriver::beginGesture (juce::Component& c, juce::Point<int> local)
{
    waitForWindowManagerOf (c);
    // A window that has just appeared may still be at a passing size the window manager
    // gave it (an alert a third of its height): its point would fall outside, and a press
    // there reaches nothing. On a loaded machine the real size can take seconds to come.
    const auto pointInside = [&c, local]
    {
        auto* top = c.getTopLevelComponent();
        return top->getLocalBounds().contains (top->getLocalPoint (&c, local));
    };
    const bool wasInside = pumpUntil (pointInside, 5000);
    if (! wasInside)
        ADD_FAILURE() << "the point " << local.toString() << " of '" << c.getName()
                      << "' stayed outside its window, whose size is " << c.getTopLevelComponent()->getBounds().toString();
    // A tooltip left up by the resting pointer would close at the press; the crossing event
    // of its window carries the real pointer's state (no button) and ends the press. It is
    // closed first.
    auto& desktop = juce::Desktop::getInstance();
    bool hidTip = false;
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)); tip != nullptr && tip->isVisible())
        {
            tip->hideTip();
            hidTip = true;
        }
    if (hidTip)
        pumpFor (20);
    // A window still gliding away (a drag image going back after a drop) sits above the
    // point and takes the press, as it would take a hand's; a hand would wait for it.
    pumpUntil ([] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 1000);
    DrivenModifiers::install();
    // The real pointer follows, for code that asks where the mouse is.
    warpPointer (c.localPointToGlobal (local));
    // The warp let JUCE handle what the window manager sent meanwhile; on a loaded machine
    // that can be a late passing size of a new window, which the press must wait out.
    if (wasInside && ! pointInside() && pumpUntil (pointInside, 5000))
        warpPointer (c.localPointToGlobal (local));
}

void WindowDriver::warpPointer (juce::Point<int> target)
{
    // The motion must have been handled before a button goes down: handled later, it would
    // move the press back to where the pointer was warped. JUCE's repaints and position
    // queries read the X connection and leave other events in Xlib's queue, which JUCE reads
    // only when more data arrives, so its loop is woken until the motion has come through.
    // The pointer first goes beside the target, so the last motion shows even when JUCE
    // had the pointer at the target already. Asking where the pointer is also flushes
    // JUCE's own pending requests (a window destroyed), so their crossings come first.
    struct LastEvent : juce::MouseListener
    {
        void mouseMove (const juce::MouseEvent& e) override { at = e.getScreenPosition(); }
        void mouseDrag (const juce::MouseEvent& e) override { at = e.getScreenPosition(); }
        void mouseEnter (const juce::MouseEvent& e) override { at = e.getScreenPosition(); }
        std::optional<juce::Point<int>> at;
    } last;
    auto& desktop = juce::Desktop::getInstance();
    // Adding and removing the listener ask the server where the pointer is, too.
    const auto real = [&]
    {
        MessageThreadWatchdog::Scope scope (pointerScope);
        desktop.addGlobalMouseListener (&last);
        return juce::Desktop::getMousePosition();
    }();
    auto beside = target.translated (1, 1);
    for (auto d : { juce::Point<int> (1, 0), juce::Point<int> (0, 1), juce::Point<int> (-1, 0) })
        if (target + d != real)
        {
            beside = target + d;
            break;
        }
    const auto juceWindow = []
    {
        auto* peer = juce::ComponentPeer::getNumPeers() > 0 ? juce::ComponentPeer::getPeer (0) : nullptr;
        return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0ul;
    };
    const auto settle = [&] (juce::Point<int> p)
    {
        MessageThreadWatchdog::Scope scope (pointerScope);
        return settleRealPointer (p.x, p.y, juceWindow());
    };
    for (auto p : { beside, target })
    {
        if (! settle (p))
            break;
        // Settling again at the same point only wakes the loop.
        for (int i = 0; i < 20 && ! pumpUntil ([&] { return last.at == p; }, 10); ++i)
            settle (p);
    }
    MessageThreadWatchdog::Scope scope (pointerScope);
    desktop.removeGlobalMouseListener (&last);
}

void WindowDriver::moveTo (juce::Component& c, std::optional<juce::Point<int>> pos, juce::ModifierKeys mods)
{
    const auto p = pointIn (c, pos);
    beginGesture (c, p);
    mouseEvent (c, p, mods.withoutMouseButtons());
}

void WindowDriver::press (juce::Component& c, std::optional<juce::Point<int>> pos, juce::ModifierKeys mods)
{
    if (! pressIfStillThere (c, pos, mods))
        ADD_FAILURE() << "the component went away before it could be pressed";
}

bool WindowDriver::pressIfStillThere (juce::Component& c, std::optional<juce::Point<int>> pos, juce::ModifierKeys mods)
{
    juce::Component::SafePointer<juce::Component> safe (&c);
    const auto p = pointIn (c, pos);
    beginGesture (c, p);
    // The message loop ran meanwhile: a window that closed by itself took it along.
    if (safe == nullptr)
        return false;
    mouseEvent (c, p, mods.withoutMouseButtons());
    const auto button = mods.isAnyMouseButtonDown() ? mods : mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    mouseEvent (c, p, button);
    return true;
}

void WindowDriver::release (juce::Component& c, std::optional<juce::Point<int>> pos, juce::ModifierKeys mods)
{
    mouseEvent (c, pointIn (c, pos), mods.withoutMouseButtons());
    juce::ModifierKeys::currentModifiers = {};
}

void WindowDriver::click (juce::Component& c, std::optional<juce::Point<int>> pos, juce::ModifierKeys mods)
{
    if (! tryClick (c, pos, mods))
        ADD_FAILURE() << "the component went away before it could be pressed";
}

bool WindowDriver::tryClick (juce::Component& c, std::optional<juce::Point<int>> pos, juce::ModifierKeys mods)
{
    juce::Component::SafePointer<juce::Component> safe (&c);
    const auto p = pointIn (c, pos);
    juce::Component::SafePointer<juce::Component> top (c.getTopLevelComponent());
    const auto inTop = top->getLocalPoint (&c, p);
    if (! pressIfStillThere (c, p, mods))
    {
        juce::ModifierKeys::currentModifiers = {};
        return false;
    }
    // A press can delete or hide what was pressed (a menu item, a dialog button, a row
    // rebuilt by its own press). The button still comes up, where the pointer is.
    if (safe != nullptr && safe->getPeer() != nullptr)
        mouseEvent (c, p, mods.withoutMouseButtons(), true);
    else if (top != nullptr && top->getPeer() != nullptr)
        mouseEvent (*top, inTop, mods.withoutMouseButtons(), true);
    juce::ModifierKeys::currentModifiers = {};
    pumpFor (10);
    return true;
}

void WindowDriver::rightClick (juce::Component& c, std::optional<juce::Point<int>> pos, juce::ModifierKeys mods)
{
    click (c, pos, mods.withFlags (juce::ModifierKeys::rightButtonModifier));
}

void WindowDriver::doubleClick (juce::Component& c, std::optional<juce::Point<int>> pos, juce::ModifierKeys mods)
{
    const auto p = pointIn (c, pos);
    beginGesture (c, p);
    const auto up = mods.withoutMouseButtons();
    const auto down = up.withFlags (juce::ModifierKeys::leftButtonModifier);
    mouseEvent (c, p, down);
    mouseEvent (c, p, up, true);
    mouseEvent (c, p, down, true);
    mouseEvent (c, p, up, true);
    juce::ModifierKeys::currentModifiers = {};
    pumpFor (10);
}

void WindowDriver::drag (juce::Component& c, juce::Point<int> from, juce::Point<int> to, juce::ModifierKeys mods,
                         int steps)
{
    dragThrough (c, { from, to }, mods, steps);
}

void WindowDriver::dragThrough (juce::Component& c, const std::vector<juce::Point<int>>& path, juce::ModifierKeys mods,
                                int stepsPerLeg)
{
    if (path.empty())
        return;
    juce::Component::SafePointer<juce::Component> safe (&c);
    press (c, path.front(), mods);
    for (size_t leg = 1; leg < path.size() && safe != nullptr; ++leg)
        moveHeld (c, path[leg - 1], path[leg], mods, stepsPerLeg);
    if (safe != nullptr)
        release (c, path.back(), mods);
    juce::ModifierKeys::currentModifiers = {};
    pumpFor (10);
}

void WindowDriver::moveHeld (juce::Component& c, juce::Point<int> from, juce::Point<int> to, juce::ModifierKeys mods,
                             int steps)
{
    juce::Component::SafePointer<juce::Component> safe (&c);
    const auto button = mods.isAnyMouseButtonDown() ? mods : mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    steps = std::max (1, steps);
    for (int i = 1; i <= steps && safe != nullptr; ++i)
    {
        const auto p = from + (to - from) * i / steps;
        mouseEvent (c, p, button);
        pumpFor (5);
    }
}

void WindowDriver::wheel (juce::Component& c, std::optional<juce::Point<int>> pos, float deltaX, float deltaY,
                          juce::ModifierKeys mods, bool smooth)
{
    const auto p = pointIn (c, pos);
    moveTo (c, p, mods);
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return;
    juce::MouseWheelDetails details;
    details.deltaX = deltaX;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = smooth;
    details.isInertial = false;
    juce::ModifierKeys::currentModifiers = mods;
    lastEventTime = std::max (lastEventTime + 1, juce::Time::currentTimeMillis());
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                            peer->getComponent().getLocalPoint (&c, p.toFloat()), lastEventTime, details);
    juce::ModifierKeys::currentModifiers = {};
    pumpFor (10);
}

void WindowDriver::magnify (juce::Component& c, std::optional<juce::Point<int>> pos, float scaleFactor)
{
    const auto p = pointIn (c, pos);
    moveTo (c, p);
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return;
    lastEventTime = std::max (lastEventTime + 1, juce::Time::currentTimeMillis());
    peer->handleMagnifyGesture (juce::MouseInputSource::InputSourceType::mouse,
                                peer->getComponent().getLocalPoint (&c, p.toFloat()), lastEventTime, scaleFactor);
    pumpFor (10);
}

//==============================================================================
bool WindowDriver::keyWithoutPumping (const juce::KeyPress& k)
{
    juce::ComponentPeer* peer = nullptr;
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        peer = focused->getPeer();
    if (peer == nullptr && (content != nullptr || hosted != nullptr))
        peer = content != nullptr ? content->getPeer() : hosted->getPeer();
    if (peer == nullptr)
        return false;
    juce::ModifierKeys::currentModifiers = k.getModifiers();
    peer->handleKeyUpOrDown (true);
    const bool used = peer->handleKeyPress (k);
    peer->handleKeyUpOrDown (false);
    juce::ModifierKeys::currentModifiers = {};
    return used;
}

bool WindowDriver::key (const juce::KeyPress& k)
{
    const bool used = keyWithoutPumping (k);
    pumpFor (5);
    return used;
}

bool WindowDriver::key (int keyCode, juce::ModifierKeys mods) { return key (juce::KeyPress (keyCode, mods, 0)); }

void WindowDriver::type (const juce::String& text)
{
    for (auto t = text.getCharPointer(); ! t.isEmpty(); ++t)
    {
        const auto ch = *t;
        const bool upper = juce::CharacterFunctions::isUpperCase (ch);
        key (juce::KeyPress ((int) ch, upper ? juce::ModifierKeys::shiftModifier : 0, ch));
    }
}

bool WindowDriver::serverKey (const juce::String& keyName, bool down)
{
    // xdotool drives the server's test extension; no shell is involved.
    juce::ChildProcess xdotool;
    if (! xdotool.start (juce::StringArray { "xdotool", down ? "keydown" : "keyup", keyName }, 0))
        return false;
    if (! xdotool.waitForProcessToFinish (5000) || xdotool.getExitCode() != 0)
        return false;
    if (down)
        serverKeysDown.addIfNotAlreadyThere (keyName);
    else
        serverKeysDown.removeString (keyName);
    pumpFor (5);
    return true;
}

void WindowDriver::typeInto (juce::TextEditor& editor, const juce::String& text)
{
    click (editor);
    // A window that has just appeared gets the focus only once the window manager gives it.
    pumpUntil ([&editor]
               {
                   if (! editor.hasKeyboardFocus (false))
                       editor.grabKeyboardFocus();
                   return editor.hasKeyboardFocus (false);
               },
               3000);
    key ('a', juce::ModifierKeys::ctrlModifier);
    key (juce::KeyPress::deleteKey);
    type (text);
}

//==============================================================================
bool WindowDriver::isMenuShowing() { return newestMenuWindow() != nullptr; }

std::vector<WindowDriver::MenuItem> WindowDriver::waitForMenu (int timeoutMs)
{
    std::vector<MenuItem> items;
    // Whether a window shows is a round trip to the server each time it is asked.
    if (! pumpUntil ([]
                     {
                         MessageThreadWatchdog::Scope scope (pointerScope);
                         return newestMenuWindow() != nullptr;
                     },
                     timeoutMs))
        return items;
    for (auto* item : itemComponents (*newestMenuWindow()))
        items.push_back (describe (*item));
    return items;
}

std::vector<WindowDriver::MenuItem> WindowDriver::openMenu (const std::function<void()>& gesture, int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        gesture();
        auto items = waitForMenu (1500);
        // The menu's own check of the focus runs on its first timer tick, 50 ms in.
        if (! items.empty() && ! pumpUntil ([]
                                            {
                                                MessageThreadWatchdog::Scope scope (pointerScope);
                                                return ! isMenuShowing();
                                            },
                                            120))
            return items;
        dismissMenus();
        if (! juce::Process::isForegroundProcess())
        {
            // The window X has focused is the one the user was working in.
            juce::Component* focusedWindow = documentWindow.get();
            auto& desktop = juce::Desktop::getInstance();
            for (int i = desktop.getNumComponents(); --i >= 0;)
                if (auto* top = desktop.getComponent (i); top != nullptr && top->getPeer() != nullptr && top->getPeer()->isFocused())
                    focusedWindow = top;
            if (focusedWindow != nullptr)
                regainForeground (*focusedWindow);
        }
    }
    return {};
}

std::optional<WindowDriver::MenuItem> WindowDriver::findMenuItem (const juce::String& text)
{
    if (auto* menu = newestMenuWindow())
        if (auto* item = itemNamed (*menu, text))
            return describe (*item);
    return std::nullopt;
}

bool WindowDriver::chooseMenuItem (const juce::String& text, int timeoutMs)
{
    return chooseMenuPath (juce::StringArray { text }, timeoutMs);
}

bool WindowDriver::chooseMenuPath (const juce::StringArray& path, int timeoutMs)
{
    juce::Component* menu = nullptr;
    for (int level = 0; level < path.size(); ++level)
    {
        juce::Component* item = nullptr;
        pumpUntil ([&]
                   {
                       menu = newestMenuWindow();
                       item = menu != nullptr ? itemNamed (*menu, path[level]) : nullptr;
                       return item != nullptr;
                   },
                   timeoutMs);
        if (item == nullptr)
        {
            ADD_FAILURE() << "no menu item '" << path[level] << "'";
            return false;
        }
        const auto described = describe (*item);
        if (! described.enabled)
        {
            ADD_FAILURE() << "menu item '" << path[level] << "' is disabled";
            return false;
        }
        // The pointer goes over the item, then the menu's own item is pressed: the road a
        // click takes inside the menu, without racing its mouse-tracking timer.
        warpPointer (item->getScreenBounds().getCentre());
        // The warp runs the message loop: a loaded machine can rebuild or close the menu
        // meanwhile, so the item is found again rather than pressed through a stale pointer.
        pumpUntil ([&]
                   {
                       menu = newestMenuWindow();
                       item = menu != nullptr ? itemNamed (*menu, path[level]) : nullptr;
                       return item != nullptr;
                   },
                   timeoutMs);
        auto* handler = item != nullptr ? handlerOf (*item) : nullptr;
        if (handler == nullptr)
        {
            ADD_FAILURE() << "menu item '" << path[level] << "' went away under the pointer";
            return false;
        }
        handler->getActions().invoke (juce::AccessibilityActionType::press);
        pumpFor (20);
    }
    return true;
}

void WindowDriver::dismissMenus()
{
    juce::PopupMenu::dismissAllActiveMenus();
    pumpUntil ([] { return newestMenuWindow() == nullptr; }, 1000);
}

//==============================================================================
juce::AlertWindow* WindowDriver::currentAlert()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)); alert != nullptr && alert->isShowing())
            return alert;
    return nullptr;
}

juce::String WindowDriver::alertMessage (juce::AlertWindow& alert)
{
    return alert.getDescription().fromFirstOccurrenceOf (alert.getName() + ". ", false, false);
}

juce::AlertWindow* WindowDriver::waitForAlert (int timeoutMs)
{
    juce::AlertWindow* alert = nullptr;
    pumpUntil ([&] { return (alert = currentAlert()) != nullptr; }, timeoutMs);
    // A button pressed before the window manager has focused the new window may not
    // take the click.
    if (alert != nullptr)
        pumpUntil ([&alert]
                   {
                       alert = currentAlert();
                       return alert == nullptr || (alert->getPeer() != nullptr && alert->getPeer()->isFocused());
                   },
                   timeoutMs);
    return alert;
}

juce::String WindowDriver::alertMessage (const juce::AlertWindow& alert)
{
    return alert.getDescription().fromFirstOccurrenceOf (alert.getName() + ". ", false, false);
}

bool WindowDriver::pressButton (juce::Component& root, const juce::String& text)
{
    auto* button = findButton (root, text);
    if (button == nullptr)
        return false;
    click (*button);
    return true;
}

bool WindowDriver::pressAlertButton (const juce::String& text, int timeoutMs)
{
    auto* alert = waitForAlert (timeoutMs);
    if (alert == nullptr)
    {
        ADD_FAILURE() << "no alert window appeared";
        return false;
    }
    if (! pressButton (*alert, text))
    {
        ADD_FAILURE() << "the alert has no button '" << text << "'";
        return false;
    }
    return true;
}

//==============================================================================
bool WindowDriver::dropFiles (const juce::StringArray& paths, std::optional<juce::Point<int>> posInMain)
{
    auto& m = main();
    auto* peer = m.getPeer();
    if (peer == nullptr)
        return false;
    const auto p = peer->getComponent().getLocalPoint (&m, pointIn (m, posInMain));
    juce::ComponentPeer::DragInfo info;
    info.files = paths;
    info.position = p;
    peer->handleDragMove (info);
    const bool taken = peer->handleDragDrop (info);
    pumpFor (10);
    return taken;
}

//==============================================================================
juce::Image WindowDriver::snapshotOf (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds()); }

juce::Colour WindowDriver::pixelAt (juce::Component& c, juce::Point<int> p)
{
    // A little margin around the pixel: paths filled into a one-pixel clip come out a
    // shade short of opaque.
    const auto area = juce::Rectangle<int> (p.x - 2, p.y - 2, 5, 5).getIntersection (c.getLocalBounds());
    if (! area.contains (p))
        return {};
    return c.createComponentSnapshot (area).getPixelAt (p.x - area.getX(), p.y - area.getY());
}

juce::Image WindowDriver::snapshot (const juce::String& name)
{
    return snapshot (name, hosted != nullptr ? *hosted : static_cast<juce::Component&> (main()));
}

juce::Image WindowDriver::snapshot (const juce::String& name, juce::Component& component)
{
    auto image = snapshotOf (component);
    auto file = artefactFolder().getChildFile (testName() + "-" + name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}
} // namespace velto::test
