/*
 * Builds the small panel that shows the state of the workstation connection and offers connect,
 * test, disconnect, export and spot buttons. The panel holds the controller weakly: a click locks
 * it for the length of the call, and once it is gone the buttons do nothing and the last display
 * stays. State flows one way, from the controller's snapshot through refreshFromController into
 * show, which fills the labels and asks enablingFor which buttons work. paint reads the same
 * stored snapshot, so that has to be replaced before show requests a repaint. A controller method
 * at the end opens the panel in a call-out.
 */
#include "ProToolsBridgePanel.h"

#include "Platform/PlatformFonts.h"

using namespace BridgePalette;

namespace
{
juce::Font mediumFont (float height)
{
    // The family's "Medium" face where there is one; the bold flag stands in elsewhere.
    auto font = PlatformFonts::makeFont (juce::Font::getDefaultSansSerifFontName(), height);
    if (font.getAvailableStyles().contains ("Medium"))
        font.setTypefaceStyle ("Medium");
    else
        font.setBold (true);
    return font;
}
} // namespace

ProToolsBridgePanel::ProToolsBridgePanel (std::weak_ptr<ProToolsBridgeController> c) : controller (std::move (c))
{
    // Triggers resized at once, so the labels and buttons have their bounds before they are added.
    setSize (380, 300);
    setWantsKeyboardFocus (false);

    titleLabel.setText ("Pro Tools Bridge", juce::dontSendNotification);
    titleLabel.setFont (mediumFont (17.0f));
    titleLabel.setColour (juce::Label::textColourId, kText);
    for (auto* l : { &statusLabel, &detailLabel, &sessionLabel, &trackLabel, &lastErrorLabel })
    {
        l->setFont (PlatformFonts::makeFont (juce::Font::getDefaultSansSerifFontName(), 12.5f));
        l->setColour (juce::Label::textColourId, kSecondary);
        l->setJustificationType (juce::Justification::centredLeft);
    }
    // Has to follow the loop, which gives the status and error labels the plain font and the
    // secondary colour.
    statusLabel.setFont (mediumFont (12.5f));
    statusLabel.setColour (juce::Label::textColourId, kText);
    lastErrorLabel.setColour (juce::Label::textColourId, kText);
    for (auto* l : { &titleLabel, &statusLabel, &detailLabel, &sessionLabel, &trackLabel, &lastErrorLabel })
    {
        l->setWantsKeyboardFocus (false);
        addAndMakeVisible (l);
    }

    // The buttons share one look owned by the panel, which is why the destructor detaches it from
    // the same five.
    const auto style = [this] (juce::TextButton& b, juce::Colour background, juce::Colour text)
    {
        b.setLookAndFeel (&buttonLookAndFeel);
        b.setColour (juce::TextButton::buttonColourId, background);
        b.setColour (juce::TextButton::textColourOffId, text);
        b.setWantsKeyboardFocus (false);
        addAndMakeVisible (b);
    };
    style (connectButton, kPrimary, kBg);
    style (testButton, kSurface, kText);
    style (disconnectButton, kSurface, kText);
    style (exportButton, kSurface, kText);
    style (spotButton, kSurface, kText);

    // Each button acts only while the controller still exists.
    const auto act = [this] (std::function<void (ProToolsBridgeController&)> f)
    {
        // The handler copies the weak pointer and does not capture the panel. The locked pointer
        // keeps the controller alive until f returns.
        return [weak = controller, f]
        {
            if (auto c = ProToolsBridgeController::lockLive (weak))
                f (*c);
        };
    };
    connectButton.onClick = act ([] (ProToolsBridgeController& c) { c.connectAsync(); });
    testButton.onClick = act ([] (ProToolsBridgeController& c) { c.testAsync(); });
    disconnectButton.onClick = act ([] (ProToolsBridgeController& c) { c.disconnectAsync(); });
    exportButton.onClick = act ([] (ProToolsBridgeController& c) { c.exportSelectedProToolsClips(); });
    juce::Component::SafePointer<juce::TextButton> spotAnchor (&spotButton);
    spotButton.onClick = act ([spotAnchor] (ProToolsBridgeController& c)
    {
        if (auto* anchor = spotAnchor.getComponent())
            c.showSpotDestinationMenu (*anchor);
    });

    // Filled once before the timer starts, so the panel does not open with blank labels.
    refreshFromController();
    startTimer (100);
}

ProToolsBridgePanel::~ProToolsBridgePanel()
{
    stopTimer();
    for (auto* b : { &connectButton, &testButton, &disconnectButton, &exportButton, &spotButton })
        b->setLookAndFeel (nullptr);
}

// While busy everything is off. Otherwise test is on in every state, connect outside states 1 and
// 2, disconnect in those two, and export and spot in state 2 alone. An idle state 1 thus gives
// test and disconnect.
ProToolsBridgePanel::Enabling ProToolsBridgePanel::enablingFor (bool busy, int state)
{
    Enabling e;
    e.connect = ! busy && state != 1 && state != 2;
    e.test = ! busy;
    e.disconnect = ! busy && (state == 1 || state == 2);
    e.exportClips = e.spot = ! busy && state == 2;
    return e;
}

void ProToolsBridgePanel::refreshFromController()
{
    auto c = ProToolsBridgeController::lockLive (controller);
    if (c == nullptr)
    {
        // Gone before anything was shown: show the defaults once; afterwards keep the display.
        if (! hasShown)
            show (shown);
        return;
    }
    const auto copy = c->getSnapshot();
    // Skips the label updates and the repaint when nothing changed. hasShown is needed because a
    // first snapshot may equal the default one while the labels are still empty.
    if (hasShown && copy == shown)
        return;
    shown = copy;
    show (shown);
}

void ProToolsBridgePanel::show (const ProToolsBridgeController::ReadinessSnapshot& s)
{
    hasShown = true;
    statusLabel.setText (s.busy && s.busyText.isNotEmpty() ? s.busyText : s.status, juce::dontSendNotification);
    // State 2 puts text in the background colour on the primary pill that paint draws for the same
    // state; the two tests have to change together, or the text could lose its contrast.
    statusLabel.setColour (juce::Label::textColourId, s.state == 2 ? kBg : kText);
    detailLabel.setText (s.detail, juce::dontSendNotification);
    sessionLabel.setText (s.session, juce::dontSendNotification);
    trackLabel.setText (s.track, juce::dontSendNotification);
    lastErrorLabel.setText (s.lastError.isNotEmpty() ? "Last error: " + s.lastError : juce::String(), juce::dontSendNotification);

    const auto e = enablingFor (s.busy, s.state);
    connectButton.setEnabled (e.connect);
    testButton.setEnabled (e.test);
    disconnectButton.setEnabled (e.disconnect);
    exportButton.setEnabled (e.exportClips);
    spotButton.setEnabled (e.spot);
    // The pill behind the status is drawn by the panel, not by the label, so updating the label
    // alone could leave the old colour around it.
    repaint();
}

void ProToolsBridgePanel::paint (juce::Graphics& g)
{
    g.fillAll (kBg);
    g.setColour (kBorder);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f, 12.0f, 1.0f);

    // Undoes the 10 by 3 inset from resized: a label of 118 by 28 gives a pill of 138 by 34 with a
    // radius of 17.
    const auto pill = statusLabel.getBounds().expanded (10, 3).toFloat();
    const float radius = pill.getHeight() * 0.5f;
    g.setColour (shown.state == 2 ? kPrimary : kSurface);
    g.fillRoundedRectangle (pill, radius);
    g.setColour (kBorder);
    g.drawRoundedRectangle (pill, radius, 1.0f);
}

void ProToolsBridgePanel::resized()
{
    // Rows are cut off the top in order, and calls whose result is ignored are gaps. At 380 by 300
    // the inner area is 348 by 268 and the rows use 248, which leaves 20 pixels for growth.
    auto area = getLocalBounds().reduced (16);
    const auto row = [&area] (int height) { return area.removeFromTop (juce::jmin (height, area.getHeight())); };
    const auto take = [] (juce::Rectangle<int>& r, int width) { return r.removeFromLeft (juce::jmin (width, r.getWidth())); };

    auto header = row (34);
    titleLabel.setBounds (take (header, 210));
    statusLabel.setBounds (header.removeFromRight (juce::jmin (header.getWidth(), 138)).reduced (10, 3));
    row (8);
    detailLabel.setBounds (row (36));
    sessionLabel.setBounds (row (24));
    trackLabel.setBounds (row (24));
    lastErrorLabel.setBounds (row (46));
    row (8);

    // The buttons and gaps take 104 + 8 + 82 + 8 + 112 = 314 of the 348 pixels; the second row
    // takes 338, so its buttons have 10 pixels to grow.
    auto first = row (28);
    connectButton.setBounds (take (first, 104));
    take (first, 8);
    testButton.setBounds (take (first, 82));
    take (first, 8);
    disconnectButton.setBounds (take (first, 112));
    row (10);

    auto second = row (30);
    exportButton.setBounds (take (second, 164));
    take (second, 8);
    spotButton.setBounds (take (second, 166));
}

//==============================================================================
void ProToolsBridgeController::showBridgePanel (juce::Rectangle<int> screenArea)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto panel = std::make_unique<ProToolsBridgePanel> (weak_from_this());
    // With an owner the box becomes its child, so the screen area is converted to the owner's
    // coordinates. Without one the box goes on the desktop, where screen coordinates fit as they
    // are.
    if (auto* parent = owner.getComponent())
        juce::CallOutBox::launchAsynchronously (std::move (panel), parent->getLocalArea (nullptr, screenArea), parent);
    else
        juce::CallOutBox::launchAsynchronously (std::move (panel), screenArea, nullptr);
}
