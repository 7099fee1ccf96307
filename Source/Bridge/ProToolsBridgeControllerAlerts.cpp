// Clip export from the workstation, the compact alert every bridge action reports with,
// and the export success window.
#include "ProToolsBridgeController.h"

#include "Platform/PlatformFonts.h"
#include "UI/AlertBox.h"

using namespace BridgePalette;

namespace
{
// The small call-out body of a bridge alert: an accent bar, a title, the text, OK.
class CompactAlertContent : public juce::Component
{
public:
    CompactAlertContent (juce::MessageBoxIconType iconType, juce::String titleText, juce::String messageText)
        : icon (iconType), title (std::move (titleText)), message (std::move (messageText))
    {
        // Screen readers (and tests) read the alert from these.
        setTitle (title);
        setDescription (message);
        okButton.setButtonText ("OK");
        okButton.setColour (juce::TextButton::buttonColourId, kSurface);
        okButton.setColour (juce::TextButton::textColourOffId, kText);
        okButton.setLookAndFeel (&lookAndFeel);
        okButton.setWantsKeyboardFocus (false);
        // The enclosing call-out is looked up at click time, because this component is built
        // before showSimpleAlert puts it into one. Without such a parent the click does nothing.
        okButton.onClick = [this]
        {
            if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
                box->dismiss();
        };
        addAndMakeVisible (okButton);
        setWantsKeyboardFocus (false);
    }

    // JUCE expects a look-and-feel to be out of use when it is destroyed. Detaching both here,
    // before the members go, covers the button's own look and the controller's look, which
    // sharedLook may be the last to hold.
    ~CompactAlertContent() override
    {
        okButton.setLookAndFeel (nullptr);
        setLookAndFeel (nullptr);
    }

    // The controller's call-out look: held here so it outlives the alert even when the
    // controller goes first.
    std::shared_ptr<juce::LookAndFeel> sharedLook;

    void resized() override { okButton.setBounds (getWidth() - 88, getHeight() - 38, 72, 26); }

    void paint (juce::Graphics& g) override
    {
        const float w = (float) getWidth(), h = (float) getHeight();
        // The 14 pixel margins come off with a floor of zero, so a very small component gives
        // empty areas instead of negative sizes further down.
        const float innerW = std::max (w - 28.0f, 0.0f), innerH = std::max (h - 28.0f, 0.0f);
        g.setColour (kSurface);
        g.fillRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 8.0f);

        // Bar and gap shrink before the text width can turn negative. At a width of 320, innerW is
        // 292, the bar 3 and the gap 10, so the text starts at x 27 and is 279 wide.
        const float bar = std::min (3.0f, innerW);
        const float gap = std::min (innerW - bar, 10.0f);
        g.setColour (icon == juce::MessageBoxIconType::WarningIcon ? kText : kSecondary);
        g.fillRoundedRectangle (14.0f, 14.0f, bar, std::min (0.55f * innerH, 40.0f), 1.5f);

        const int x = juce::roundToInt (14.0f + bar + gap);
        const int width = juce::roundToInt (innerW - bar - gap);
        const float titleH = std::min (innerH, 22.0f);
        g.setColour (kText);
        g.setFont (PlatformFonts::makeFont ("Helvetica", 13.0f, juce::Font::bold));
        g.drawFittedText (title, x, 14, width, juce::roundToInt (titleH), juce::Justification::centredLeft, 1);

        const float rest = innerH - titleH;
        g.setColour (kSecondary);
        g.setFont (PlatformFonts::makeFont ("Helvetica", 12.0f));
        // Up to 36 pixels at the bottom are held back for the OK button; the inner min keeps the
        // height from going below zero. The limit of 15 lines matches the row limit in
        // compactAlertSize.
        g.drawFittedText (message, x, juce::roundToInt (14.0f + titleH), width, juce::roundToInt (rest - std::min (rest, 36.0f)),
                          juce::Justification::centredLeft, 15);
    }

private:
    juce::MessageBoxIconType icon;
    juce::String title, message;
    BridgeButtonLookAndFeel lookAndFeel;
    juce::TextButton okButton;
};
} // namespace

// Swaps the whole message for one short sentence when it contains either SDK marker; the match is
// case-sensitive. Other text, an empty string included, comes back unchanged.
juce::String ProToolsBridgeController::alertText (const juce::String& message)
{
    if (message.contains ("OS_ProToolsIsNotAvailable") || message.contains ("RegisterConnection failed"))
        return "no active samples to import";
    return message;
}

// Estimates the height from the line breaks plus one row per full 48 characters, without measuring
// the font. 100 characters with no break give 1 + 2 = 3 rows and a height of 128; an empty text
// gives 1 row and 92; the cap of 15 rows gives 344.
juce::Rectangle<int> ProToolsBridgeController::compactAlertSize (const juce::String& text)
{
    const int lines = 1 + text.retainCharacters ("\n").length();
    const int characters = text.length();
    const int rows = juce::jlimit (1, 15, lines + characters / 48);
    return { 320, 18 * rows + 74 };
}

// Returns once the call-out is launched, without waiting for OK. When the owner component is gone,
// the alert is dropped silently.
void ProToolsBridgeController::showSimpleAlert (juce::MessageBoxIconType icon, const juce::String& title,
                                                const juce::String& message) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* parent = owner.getComponent();
    if (parent == nullptr)
        return;
    // Substituted before measuring, so that the size is worked out from the text that is shown.
    const auto text = alertText (message);
    auto content = std::make_unique<CompactAlertContent> (icon, title, text);
    content->setSize (compactAlertSize (text).getWidth(), compactAlertSize (text).getHeight());
    if (callOutLookAndFeel != nullptr)
    {
        content->sharedLook = callOutLookAndFeel;
        content->setLookAndFeel (callOutLookAndFeel.get());
    }

    juce::Rectangle<int> target;
    // Gives an empty rectangle for a missing or hidden button, which the checks below take as the
    // cue to try the next place: spot button, export button, then the centre. The area is in the
    // parent's coordinates, as the call-out is placed inside that parent.
    auto showingIn = [parent] (juce::Component* b) { return b != nullptr && b->isShowing() ? parent->getLocalArea (b, b->getLocalBounds()) : juce::Rectangle<int>(); };
    target = showingIn (spotButton.getComponent());
    if (target.isEmpty())
        target = showingIn (exportButton.getComponent());
    if (target.isEmpty())
        target = { (parent->getWidth() - 1) / 2, (parent->getHeight() - 1) / 2, 1, 1 };

    // The call-out takes over the content and deletes itself when dismissed, so this reference is
    // for immediate setup and must not be kept.
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (content), target, parent);
    if (callOutLookAndFeel != nullptr)
        box.setLookAndFeel (callOutLookAndFeel.get());
    box.setArrowSize (0.0f);
}

// The worker lambda makes the slow SDK call and returns a second function for the interface part,
// which has to run on the message thread because the alert methods assert it. If beginBusy
// refuses, nothing starts and nothing is reported.
void ProToolsBridgeController::exportSelectedProToolsClips()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! beginBusy ("Exporting"))
        return;
    launchWorker ([] (ProToolsBridgeController& c) -> std::function<void()>
    {
        juce::StringArray written;
        juce::String error, exportPath, notice;
        ReadinessSnapshot result;
        bool success = false;
        {
            // One lock spans the export and the readiness probe, so other users of this mutex
            // cannot get in between the two.
            std::lock_guard<std::mutex> lock (c.sdkMutex);
            success = c.sdk.exportSelectedClips (written, error);
            result = success ? c.probeReadinessLocked() : c.makeErrorSnapshot (error);
        }
        if (success && ! written.isEmpty())
            exportPath = juce::File (written[0]).getParentDirectory().getFullPathName();
        const int filesWritten = written.size();
        return [&c, result, success, error, exportPath, notice, filesWritten]
        {
            c.applyResult (result);
            const juce::String title = success ? "Export Success" : "Export Failed";
            juce::String message;
            if (success)
                message = notice.isNotEmpty() ? notice + "\n\nFiles are in:\n" + exportPath
                                              : "Clip exported successfully to:\n" + exportPath;
            else
                message = error.isNotEmpty() ? error
                                             : juce::String ("Export Failed: 0 files written.\n\nEnsure clips are highlighted in the Clip List, "
                                                             "or go to the Pro Tools 'Options' menu and enable 'Clip List Selection "
                                                             "Follows Edit Selection'.");
            // Exports report through the same callback as spotting, and do so before the window or
            // alert opens.
            if (c.onSpotFinished)
                c.onSpotFinished ({ success, title, message, filesWritten });
            if (success)
                c.showExportSuccess (message, juce::File (exportPath));
            else
                c.showSimpleAlert (juce::MessageBoxIconType::WarningIcon, "Export Failed", message);
        };
    });
}

void ProToolsBridgeController::showExportSuccess (const juce::String& message, const juce::File& folder) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (owner == nullptr)
        return;
    auto* window = new juce::AlertWindow ("Export Success", message, juce::MessageBoxIconType::InfoIcon);
    window->setColour (juce::AlertWindow::backgroundColourId, kBg);
    window->setColour (juce::AlertWindow::textColourId, kText);
    window->setColour (juce::AlertWindow::outlineColourId, juce::Colours::black);
    window->setDropShadowEnabled (false);
    window->addButton ("Done", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Show in File Manager", 2);

    // The callback holds copies of the folder and the function instead of the controller, so it
    // does not depend on the controller still existing when a button is pressed.
    auto reveal = desktop.reveal;
    AlertBox::show (*window, juce::ModalCallbackFunction::create ([folder, reveal] (int result)
    {
        if (result != 2 || ! reveal)
            return;
        // Looks in the folder itself, not in subfolders. With no WAV file there, the folder is
        // revealed instead.
        auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav", juce::File::FollowSymlinks::yes);
        if (files.isEmpty())
        {
            reveal (folder);
            return;
        }
        // Newest first, so the first entry is the one to reveal. Equal times keep the order in
        // which the files were found: times 1000, 3000, 3000 reveal the second file found.
        std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                    { return a.getLastModificationTime().toMilliseconds() > b.getLastModificationTime().toMilliseconds(); });
        reveal (files.getFirst());
    }), true);
}
