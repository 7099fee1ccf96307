#pragma once

#include "BridgeLookAndFeel.h"
#include "ProToolsSDKBridge.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AppSettings;
#include "Controllers/SharedPaths.h"
#include "UI/SmallButtonLookAndFeel.h"

// The outcome of a spot or a clip export, for the onSpotFinished listener.
struct BridgeActionResult
{
    bool success = false;
    juce::String title;
    juce::String message;
    int count = 0;
};

// The hub of the bridge to the Pro Tools workstation: owns the scripting layer, publishes
// the bridge's condition as a readiness snapshot, runs every workstation operation on a
// short-lived worker and hands the result back to the message thread. Always held in a
// shared pointer; workers and hand-backs hold weak or strong references, and the last
// strong reference is released on the message thread.
// Message thread for everything but the workers; the snapshot is guarded by stateMutex,
// the scripting layer by sdkMutex, and the two are never held together.
class ProToolsBridgeController : public juce::MouseListener,
                                 public std::enable_shared_from_this<ProToolsBridgeController>
{
public:
    enum SpotMode
    {
        Raw = 0,
        Slices = 1
    };

    enum SpotDestination
    {
        NewTrack = 1,
        SelectedTrack = 2
    };

    struct RenderSettings
    {
        double startSec = 0.0;
        double endSec = 0.0;
        double semitones = 0.0;
        float gain = 1.0f;
        int bitDepth = 0;
        double sampleRate = 0.0;
        int channels = 0;
        int mode = 0; // PlaybackMode
        bool reverse = false;
        double fadeInSec = 0.0;
        double fadeOutSec = 0.0;
        bool transientsEdited = false;
        juce::String activePath;
        std::vector<double> transientTimes;
    };

    struct ReadinessSnapshot
    {
        int state = 0; // 0 not connected, 1 connected, 2 ready, 3 error
        bool busy = false;
        juce::String busyText;
        juce::String status { "Not Connected" };
        juce::String detail { "Connect from the Pro Tools Bridge panel." };
        juce::String line;
        juce::String session { "Session: -" };
        juce::String track { "Track: -" };
        juce::String lastError;

        bool operator== (const ReadinessSnapshot&) const;
        bool operator!= (const ReadinessSnapshot& o) const { return ! operator== (o); }
    };

    struct Callbacks
    {
        // Hands the files to spot to `done` on the message thread: at once when they are
        // known, later when they must be read first, never when they cannot be told. A list
        // read for thousands of rows comes built and shared, as the spots hold it.
        std::function<void (std::function<void (SharedPaths)> done)> getSelectedPaths;
        std::function<RenderSettings (const juce::StringArray&)> getRenderSettings;
        std::function<void (std::vector<juce::File>)> onFilesSpotted;
        std::function<bool()> isPlaying;
    };

    // What the bridge asks of the desktop. Defaults: the desktop launcher and JUCE's file
    // chooser; tests put recorders in their place.
    struct Desktop
    {
        std::function<juce::Result (const juce::File&)> openDocument;
        std::function<juce::Result (const juce::File&)> reveal;
        // Asks for one file (folders false) or one folder; done gets the choice, or an
        // empty File when cancelled.
        std::function<void (const juce::String& title, const juce::File& start, const juce::String& pattern,
                            bool folders, std::function<void (juce::File)> done)>
            chooseFile;
    };

    // The owner's pointer. When the owner lets go of it, results still on their way are
    // dropped, and the controller is destroyed once its last worker has handed back, on the
    // message thread.
    static std::shared_ptr<ProToolsBridgeController> create (juce::Component& owner, AppSettings& settings, Callbacks callbacks);
    ~ProToolsBridgeController() override;

    std::function<void (const ReadinessSnapshot&)> onReadinessChanged;
    std::function<void (const BridgeActionResult&)> onSpotFinished;
    Desktop desktop;

    // Connect, Test and Disconnect, each by the busy protocol.
    void connectAsync();
    void testAsync();
    void disconnectAsync();
    void notifyReadinessChanged();
    ReadinessSnapshot makeNotConnectedSnapshot() const;
    ReadinessSnapshot makeErrorSnapshot (const juce::String& message) const;
    // The caller holds sdkMutex.
    ReadinessSnapshot probeReadinessLocked();
    ReadinessSnapshot getSnapshot() const;

    // The main window's DAW row: spot, export-clips and open-session buttons.
    void attachButtons (juce::TextButton& spotButton, juce::TextButton& exportButton, juce::TextButton& openButton);
    void detachButtons();

    // Transport follow, timeline, session, custom export folder.
    void syncDawTransportToPlayState (bool enabled);
    void fetchTimelinePositionAsync (std::function<void (bool ok, double seconds)> callback);
    void chooseAndOpenPtProject();
    void mouseDown (const juce::MouseEvent&) override;
    void showCustomExportFolderMenu (juce::Component& button);
    void chooseCustomExportFolder();
    juce::File getCustomExportFolder() const;
    bool isTransportCommandInFlight() const noexcept { return transportBusy.load(); }

    // Opens the bridge panel in a call-out pointing at an area given in screen coordinates.
    void showBridgePanel (juce::Rectangle<int> screenArea);

    // Later work (a menu, chooser, panel or hand-back) acts only while this gives a controller.
    static std::shared_ptr<ProToolsBridgeController> lockLive (const std::weak_ptr<ProToolsBridgeController>&);

    // Spotting. The menu opens once the files to spot are known. The list is held shared to
    // the spot's worker, never copied on the message thread (a select-all's is a million).
    void showSpotDestinationMenu (juce::Component& anchor);
    void runSpotAction (SharedPaths paths, SpotMode mode, SpotDestination destination);
    void spotRaw (SharedPaths paths, SpotDestination destination) { runSpotAction (std::move (paths), Raw, destination); }
    void spotSlices (SharedPaths paths, SpotDestination destination) { runSpotAction (std::move (paths), Slices, destination); }
    void spotVeltoSamplesToProTools (SharedPaths paths, int destination);

    // Clip export and the bridge's alerts.
    void exportSelectedProToolsClips();
    void showSimpleAlert (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message) const;
    void showExportSuccess (const juce::String& message, const juce::File& folder) const;

    // The compact alert's text (the layer's not-available messages read as a plain
    // sentence) and its size.
    static juce::String alertText (const juce::String& message);
    static juce::Rectangle<int> compactAlertSize (const juce::String& text);

    // Slice ranges from transient markers, seconds.
    static std::vector<std::pair<double, double>> buildTransientSliceRanges (std::vector<double> markers, double durationSeconds);

    static juce::File stagingFolder();
    // Tests: sees the files of every spot asked for, before it is checked.
    static inline std::function<void (const juce::StringArray&)> testHookSpotRequested;
    static constexpr const char* customExportFolderKey = "customExportFolder";

private:
    ProToolsBridgeController (juce::Component& owner, AppSettings& settings, Callbacks callbacks);

    // Sets busy with the text under stateMutex; false when something else is running.
    bool beginBusy (const juce::String& busyText);
    // Replaces the snapshot (busy cleared) and tells the listener.
    void applyResult (ReadinessSnapshot result);
    bool ownerAlive() const { return ! released.load() && owner != nullptr; }
    // Runs on a detached worker holding a strong reference, which the hand-back releases
    // on the message thread.
    void launchWorker (std::function<std::function<void()> (ProToolsBridgeController&)> work);
    void startConnectLike (const juce::String& busyText);
    void showSpotMenuFor (SharedPaths paths, juce::Component& anchor);
    // The spot's worker, once every refusal has been made.
    void startSpot (SharedPaths paths, const RenderSettings& settings, SpotMode mode, SpotDestination destination,
                    const juce::String& title);

    // Shared with every open alert, which keeps it alive while the alert is open.
    std::shared_ptr<CallOutBoxLookAndFeel> callOutLookAndFeel;
    juce::Component::SafePointer<juce::Component> owner;
    AppSettings& settings;
    Callbacks callbacks;
    ProToolsSDKBridge sdk;
    mutable std::mutex stateMutex;
    ReadinessSnapshot snapshot;
    std::mutex sdkMutex;
    std::atomic<bool> transportBusy { false };
    std::atomic<bool> released { false };
    bool lastSentPlaying = false;
    juce::Component::SafePointer<juce::TextButton> spotButton, exportButton, openButton;
    bool exportPressWasMenu = false;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::SharedResourcePointer<SmallButtonLookAndFeel> menuLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProToolsBridgeController)
};
