/*
 * Runs the bridge's workstation operations from the main window. A message-thread method claims
 * the operation, a detached worker talks to the scripting layer under sdkMutex, and the closure it
 * returns goes back to the message thread to publish the outcome. Connect, test and disconnect
 * claim the snapshot's busy flag; transport commands have a flag of their own, and the timeline
 * query claims none. Button, menu and chooser handlers hold weak references and pass through
 * lockLive, so one that answers after the owner has let go does nothing.
 */
#include "ProToolsBridgeController.h"

#include "Platform/DesktopLauncher.h"
#include "Platform/DetachedThread.h"
#include "UI/AppSettings.h"

// Compares every field of the snapshot; a field added to the struct must be added here, or a
// change in it alone would pass as equal.
bool ProToolsBridgeController::ReadinessSnapshot::operator== (const ReadinessSnapshot& o) const
{
    return state == o.state && busy == o.busy && busyText == o.busyText && status == o.status && detail == o.detail
           && line == o.line && session == o.session && track == o.track && lastError == o.lastError;
}

std::shared_ptr<ProToolsBridgeController> ProToolsBridgeController::create (juce::Component& owner, AppSettings& settings,
                                                                            Callbacks callbacks)
{
    // The first shared pointer to the controller must exist before any worker or button is set up,
    // as weak_from_this gives an empty reference until then.
    std::shared_ptr<ProToolsBridgeController> controller (new ProToolsBridgeController (owner, settings, std::move (callbacks)));
    std::weak_ptr<ProToolsBridgeController> weak = controller;

    // The owner holds a handle beside the controller: letting go of it marks the controller
    // released, so workers still running hand back nothing and release it afterwards.
    struct OwnerHandle
    {
        std::shared_ptr<ProToolsBridgeController> controller;
        // The body runs before the member is destroyed, so the flag is set while the controller
        // still exists; only then is the owner's reference dropped.
        ~OwnerHandle() { controller->released = true; }
    };
    auto handle = std::make_shared<OwnerHandle>();
    handle->controller = controller;
    controller->desktop.openDocument = [] (const juce::File& f) { return DesktopLauncher::openWithDefaultApp (f); };
    controller->desktop.reveal = [] (const juce::File& f) { return DesktopLauncher::revealInFileManager (f); };
    // The function is stored inside the controller, so it captures a weak reference; a strong one
    // would form a cycle and the controller would never be destroyed.
    controller->desktop.chooseFile = [weak] (const juce::String& title, const juce::File& start, const juce::String& pattern,
                                             bool folders, std::function<void (juce::File)> done)
    {
        auto self = lockLive (weak);
        if (self == nullptr)
            return;
        // Opening another chooser replaces and destroys the one before.
        self->chooser = std::make_unique<juce::FileChooser> (title, start, pattern, true);
        const int flags = juce::FileBrowserComponent::openMode
                          | (folders ? juce::FileBrowserComponent::canSelectDirectories : juce::FileBrowserComponent::canSelectFiles);
        self->chooser->launchAsync (flags, [done] (const juce::FileChooser& fc) { done (fc.getResult()); });
    };
    // Points at the controller but counts references on the handle. Workers lock the controller's
    // own count, so they can't keep the handle alive and delay the released mark.
    return std::shared_ptr<ProToolsBridgeController> (handle, controller.get());
}

// Locking alone isn't enough: a running worker may keep the controller alive after the owner has
// gone, so the released flag is tested as well.
std::shared_ptr<ProToolsBridgeController> ProToolsBridgeController::lockLive (const std::weak_ptr<ProToolsBridgeController>& weak)
{
    auto self = weak.lock();
    return self != nullptr && ! self->released.load() ? self : nullptr;
}

ProToolsBridgeController::ProToolsBridgeController (juce::Component& ownerComponent, AppSettings& appSettings, Callbacks cb)
    : callOutLookAndFeel (std::make_shared<CallOutBoxLookAndFeel>()),
      owner (&ownerComponent),
      settings (appSettings),
      callbacks (std::move (cb))
{
    snapshot = makeNotConnectedSnapshot();
}

ProToolsBridgeController::~ProToolsBridgeController()
{
    // The button may outlive the controller and would otherwise call a dead listener; if the
    // button went first, the safe pointer gives null.
    if (auto* button = exportButton.getComponent())
        button->removeMouseListener (this);
    // Destroyed here, while the other members still exist.
    chooser.reset();
}

//==============================================================================
ProToolsBridgeController::ReadinessSnapshot ProToolsBridgeController::makeNotConnectedSnapshot() const
{
    ReadinessSnapshot s;
    s.detail = "Pro Tools has not been contacted. Connect explicitly.";
    return s;
}

// Session and track keep the struct's placeholders, so an error never shows names from an earlier
// connection.
ProToolsBridgeController::ReadinessSnapshot ProToolsBridgeController::makeErrorSnapshot (const juce::String& message) const
{
    ReadinessSnapshot s;
    s.state = 3;
    s.status = "Error";
    s.detail = "Bridge command failed. Test or reconnect.";
    s.lastError = message;
    return s;
}

// Only asks the layer and builds a snapshot; publishing is left to applyResult on the message
// thread, so stateMutex isn't taken while sdkMutex is held.
ProToolsBridgeController::ReadinessSnapshot ProToolsBridgeController::probeReadinessLocked()
{
    if (! sdk.isConnected())
        return makeNotConnectedSnapshot();
    juce::String session, track, error;
    if (! sdk.queryReadiness (session, track, error))
        return makeErrorSnapshot (error);
    ReadinessSnapshot s;
    s.state = 2;
    s.status = "Ready";
    s.detail = "Pro Tools is ready.";
    s.session = "Session: " + session;
    s.track = "Track: " + track;
    return s;
}

ProToolsBridgeController::ReadinessSnapshot ProToolsBridgeController::getSnapshot() const
{
    std::lock_guard<std::mutex> lock (stateMutex);
    return snapshot;
}

void ProToolsBridgeController::notifyReadinessChanged()
{
    if (! onReadinessChanged)
        return;
    // The copy is taken and the lock released before the listener runs, so the listener may call
    // getSnapshot or start an operation without deadlocking on stateMutex.
    const auto copy = getSnapshot();
    onReadinessChanged (copy);
}

// Tests and sets the flag under one lock, so two operations can't both start. After true, the
// caller must see to it that applyResult runs, or every later operation is refused.
bool ProToolsBridgeController::beginBusy (const juce::String& busyText)
{
    {
        std::lock_guard<std::mutex> lock (stateMutex);
        if (snapshot.busy)
            return false;
        snapshot.busy = true;
        snapshot.busyText = busyText;
    }
    // Called outside the scope above because it takes stateMutex itself, which isn't recursive.
    notifyReadinessChanged();
    return true;
}

// The whole snapshot is replaced, so a good result also wipes the last error, and busy is cleared
// whatever the result carried.
void ProToolsBridgeController::applyResult (ReadinessSnapshot result)
{
    result.busy = false;
    result.busyText = {};
    {
        std::lock_guard<std::mutex> lock (stateMutex);
        snapshot = std::move (result);
    }
    notifyReadinessChanged();
}

// The work runs on the worker and returns what is to run on the message thread, or an empty
// function for nothing. If the owner has let go before the thread gets going, the work is skipped.
void ProToolsBridgeController::launchWorker (std::function<std::function<void()> (ProToolsBridgeController&)> work)
{
    std::weak_ptr<ProToolsBridgeController> weak = weak_from_this();
    const bool started = launchDetachedThread ([weak, work = std::move (work)]() mutable
    {
        auto self = lockLive (weak);
        if (self == nullptr)
            return;
        auto handBack = work (*self);
        // The hand-back owns the strong reference, so the controller is released on the
        // message thread, never on this worker. The reference rides in a holder of its
        // own: when the message loop has already stopped, the message is dropped here,
        // and the holder (with the controller) is left for the ending process rather than
        // destroyed on this thread.
        auto* holder = new std::shared_ptr<ProToolsBridgeController> (std::move (self));
        const bool posted = juce::MessageManager::callAsync ([holder, handBack = std::move (handBack)]
        {
            // Taken over first, so the reference is released on this thread even when the
            // hand-back is skipped. It also outlives the call below, which is why hand-backs may
            // capture the controller by plain reference.
            std::unique_ptr<std::shared_ptr<ProToolsBridgeController>> owned (holder);
            if ((*owned)->ownerAlive() && handBack)
                handBack();
        });
        juce::ignoreUnused (posted);
    });
    // No hand-back will come, so the error is published from here, which also clears the busy flag
    // the caller had set.
    if (! started)
        applyResult (makeErrorSnapshot ("Could not start a worker thread."));
}

//==============================================================================
void ProToolsBridgeController::startConnectLike (const juce::String& busyText)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! beginBusy (busyText))
        return;
    launchWorker ([] (ProToolsBridgeController& c) -> std::function<void()>
    {
        ReadinessSnapshot result;
        {
            // Held over both the connect and the probe, as probeReadinessLocked requires, so no
            // other operation can get between them.
            std::lock_guard<std::mutex> lock (c.sdkMutex);
            juce::String error;
            result = c.sdk.connect (error) ? c.probeReadinessLocked() : c.makeErrorSnapshot (error);
        }
        return [&c, result] { c.applyResult (result); };
    });
}

void ProToolsBridgeController::connectAsync() { startConnectLike ("Connecting"); }

// Differs from connecting only in the busy text: it too calls connect before it probes.
void ProToolsBridgeController::testAsync() { startConnectLike ("Testing"); }

void ProToolsBridgeController::disconnectAsync()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! beginBusy ("Disconnecting"))
        return;
    launchWorker ([] (ProToolsBridgeController& c) -> std::function<void()>
    {
        {
            std::lock_guard<std::mutex> lock (c.sdkMutex);
            c.sdk.disconnect();
        }
        // The snapshot is built on the worker without a lock, since it reads no shared state; it
        // is published on the message thread.
        return [&c, result = c.makeNotConnectedSnapshot()] { c.applyResult (result); };
    });
}

//==============================================================================
void ProToolsBridgeController::attachButtons (juce::TextButton& spot, juce::TextButton& exportClips, juce::TextButton& open)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* old = exportButton.getComponent())
        old->removeMouseListener (this);
    // Safe pointers turn null when a button is deleted, so later handlers and detachButtons can
    // check before touching it.
    spotButton = &spot;
    exportButton = &exportClips;
    openButton = &open;

    std::weak_ptr<ProToolsBridgeController> weak = weak_from_this();
    spot.onClick = [weak]
    {
        if (auto self = lockLive (weak))
            if (auto* button = self->spotButton.getComponent())
                self->showSpotDestinationMenu (*button);
    };
    exportClips.onClick = [weak]
    {
        if (auto self = lockLive (weak))
        {
            // JUCE's buttons click with any mouse button: a right click only opens the menu.
            if (self->exportPressWasMenu)
                return;
            self->exportSelectedProToolsClips();
        }
    };
    // The press reaches mouseDown before the click that follows it, so exportPressWasMenu is
    // already set when the handler above reads it. The false leaves out events of child
    // components.
    exportClips.addMouseListener (this, false);
    open.onClick = [weak]
    {
        if (auto self = lockLive (weak))
            self->chooseAndOpenPtProject();
    };
}

void ProToolsBridgeController::detachButtons()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* b = spotButton.getComponent())
        b->onClick = nullptr;
    if (auto* b = exportButton.getComponent())
    {
        b->removeMouseListener (this);
        b->onClick = nullptr;
    }
    if (auto* b = openButton.getComponent())
        b->onClick = nullptr;
    // With the pointer cleared, mouseDown also ignores any press still to come.
    spotButton = nullptr;
    exportButton = nullptr;
    openButton = nullptr;
}

//==============================================================================
void ProToolsBridgeController::syncDawTransportToPlayState (bool enabled)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const bool playing = callbacks.isPlaying ? callbacks.isPlaying() : false;
    // Only a change is sent, so this may be called as often as the caller likes.
    if (playing == lastSentPlaying)
        return;
    if (! enabled)
    {
        // The state is followed even while the sync is off. If playback starts then and the sync
        // is turned on midway, nothing is sent until playback next changes.
        lastSentPlaying = playing;
        return;
    }
    // One command in flight; a newer state goes out on a later call.
    if (transportBusy.exchange (true))
        return;
    // Noted only once the in-flight flag is won, so a change turned away above still differs on
    // the next call and is sent then. A command that fails is reported, not repeated.
    lastSentPlaying = playing;

    launchWorker ([playing] (ProToolsBridgeController& c) -> std::function<void()>
    {
        bool ok = false;
        ReadinessSnapshot result;
        {
            std::lock_guard<std::mutex> lock (c.sdkMutex);
            juce::String error;
            ok = playing ? c.sdk.play (error) : c.sdk.stop (error);
            if (! ok)
                result = c.makeErrorSnapshot (error);
        }
        return [&c, ok, result]
        {
            // Cleared before any return; left set, it would block every later transport command.
            c.transportBusy = false;
            if (ok)
                return;
            {
                std::lock_guard<std::mutex> lock (c.stateMutex);
                // Another operation in flight will replace the snapshot itself.
                if (c.snapshot.busy)
                    return;
                // Transport commands don't claim the busy flag, so a failure may be written only
                // while no other operation holds it.
                c.snapshot = result;
            }
            c.notifyReadinessChanged();
        };
    });
}

// The callback runs on the message thread. Without a connection it is called before this returns,
// so the caller must be ready for it; otherwise it comes later, or not at all once the owner has
// let go.
void ProToolsBridgeController::fetchTimelinePositionAsync (std::function<void (bool, double)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! callback)
        return;
    if (! sdk.isConnected())
    {
        callback (false, 0.0);
        return;
    }
    launchWorker ([callback] (ProToolsBridgeController& c) -> std::function<void()>
    {
        double seconds = 0.0;
        bool ok = false;
        {
            std::lock_guard<std::mutex> lock (c.sdkMutex);
            juce::String error;
            ok = c.sdk.getTimelinePosition (seconds, error);
        }
        // A failed query reports 0, whatever the layer may have left in the variable.
        if (! ok)
            seconds = 0.0;
        return [callback, ok, seconds] { callback (ok, seconds); };
    });
}

void ProToolsBridgeController::chooseAndOpenPtProject()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! desktop.chooseFile)
        return;
    std::weak_ptr<ProToolsBridgeController> weak = weak_from_this();
    desktop.chooseFile ("Open Pro Tools Session", juce::File(), "*.ptx", false, [weak] (juce::File chosen)
    {
        auto self = lockLive (weak);
        // Cancelling gives an empty File, which doesn't exist as a file, so it ends here without
        // an alert.
        if (self == nullptr || ! self->ownerAlive() || ! chosen.existsAsFile())
            return;
        // The session is opened through the desktop, not the scripting layer, so no connection is
        // needed. A missing launcher counts as a failure and leads to the alert.
        const auto opened = self->desktop.openDocument ? self->desktop.openDocument (chosen) : juce::Result::fail ("no launcher");
        if (opened.failed())
            self->showSimpleAlert (juce::MessageBoxIconType::WarningIcon, "Open Pro Tools Project",
                                   "Failed to launch Pro Tools with:\n" + chosen.getFullPathName());
    });
}

void ProToolsBridgeController::mouseDown (const juce::MouseEvent& e)
{
    auto* button = exportButton.getComponent();
    if (button == nullptr || e.eventComponent != button)
        return;
    // Set anew on each press, so a left press after a right one exports again. Besides the right
    // button, isPopupMenu covers a ctrl-click on macOS.
    exportPressWasMenu = e.mods.isPopupMenu();
    if (exportPressWasMenu)
        showCustomExportFolderMenu (*button);
}

void ProToolsBridgeController::showCustomExportFolderMenu (juce::Component& button)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto folder = getCustomExportFolder();
    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLookAndFeel.getObject());
    menu.addItem (1, "Set Custom Export Folder...");
    if (folder != juce::File())
        menu.addItem (2, "Clear Custom Folder (use Bounced Files)");
    menu.addSeparator();
    // Disabled, so it only shows where exports go and its id never comes back as a result.
    menu.addItem (3, "Current: " + (folder != juce::File() ? folder.getFullPathName() : juce::String ("<session>/Bounced Files/")), false);

    std::weak_ptr<ProToolsBridgeController> weak = weak_from_this();
    // The menu holds only a raw pointer to its look. The captured copy keeps that look alive while
    // the menu is open, even if the controller goes first. A dismissed menu returns 0 and changes
    // nothing.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&button),
                        [weak, keepLook = menuLookAndFeel] (int result)
                        {
                            auto self = lockLive (weak);
                            if (self == nullptr)
                                return;
                            if (result == 1)
                                self->chooseCustomExportFolder();
                            else if (result == 2)
                            {
                                if (auto* file = self->settings.getFile())
                                {
                                    file->removeValue (customExportFolderKey);
                                    // Saved at once, not left for a later save of the settings.
                                    self->settings.saveIfNeeded();
                                }
                            }
                        });
}

void ProToolsBridgeController::chooseCustomExportFolder()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! desktop.chooseFile)
        return;
    const auto current = getCustomExportFolder();
    // A saved folder that has since gone would be no place to start, so the chooser then opens in
    // the user's documents.
    const auto start = current.isDirectory() ? current : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    std::weak_ptr<ProToolsBridgeController> weak = weak_from_this();
    desktop.chooseFile ("Set Custom Export Folder", start, {}, true, [weak] (juce::File chosen)
    {
        auto self = lockLive (weak);
        // Turns away a cancelled choice and a folder that no longer exists, so the earlier setting
        // stays.
        if (self == nullptr || ! self->ownerAlive() || chosen == juce::File() || ! chosen.isDirectory())
            return;
        if (auto* file = self->settings.getFile())
        {
            file->setValue (customExportFolderKey, chosen.getFullPathName());
            self->settings.saveIfNeeded();
        }
        self->showSimpleAlert (juce::MessageBoxIconType::InfoIcon, "Custom Export Folder Set",
                               "Pro Tools exports will be moved to:\n" + chosen.getFullPathName());
    });
}

// An empty File means no custom folder. Existence isn't checked here, so the menu can still show a
// folder that has gone.
juce::File ProToolsBridgeController::getCustomExportFolder() const
{
    auto* file = settings.getFile();
    const auto path = file != nullptr ? file->getValue (customExportFolderKey) : juce::String();
    // Only an absolute path names a folder; anything else in the file counts as none.
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// Takes the destination as a plain number: 2 is the selected track, and any other value falls back
// to a new track. The files go raw, not as slices.
void ProToolsBridgeController::spotVeltoSamplesToProTools (SharedPaths paths, int destination)
{
    runSpotAction (std::move (paths), Raw, destination == 2 ? SelectedTrack : NewTrack);
}
