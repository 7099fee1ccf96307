// The main window's drag-out export: owns the DragExportController and fills its host
// callbacks with what the window has so far.
#include "MainComponent.h"

#include "Controllers/DragExportController.h"

namespace
{
// A generated square tile with rounded corners and the label, for drags without cover art.
juce::Image createDragFallbackImage (int size, const juce::String& label)
{
    const int side = juce::jmax (size, 1);
    juce::Image image (juce::Image::ARGB, side, side, true);
    juce::Graphics g (image);
    const auto bounds = image.getBounds().toFloat();
    g.setColour (juce::Colour (0xff3a6ea5));
    g.fillRoundedRectangle (bounds, (float) side * 0.18f);
    g.setColour (juce::Colours::white);
    g.setFont ((float) side * 0.22f);
    g.drawFittedText (label, image.getBounds().reduced (side / 10), juce::Justification::centred, 2, 0.7f);
    return image;
}
} // namespace

void MainComponent::createDragExport()
{
    dragExport = std::make_unique<DragExportController>();
    auto& drag = *dragExport;
    drag.workGuard = backgroundGuard;

    juce::Component::SafePointer<MainComponent> safe (this);
    drag.getDragSourceComponent = [safe] (DragExportController::DragSourceKind) -> juce::Component*
    { return safe.getComponent(); };
    drag.performDrag = [safe] (const juce::var& description, juce::Component*, const juce::ScaledImage& image,
                               bool allowExternal, std::optional<juce::Point<int>> offset)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        // The drag starts from a small hidden anchor under the mouse, whatever view asked.
        if (self->dragAnchor == nullptr)
        {
            self->dragAnchor = std::make_unique<juce::Component>();
            self->addChildComponent (*self->dragAnchor);
        }
        const auto mouse = self->getMouseXYRelative();
        const auto x = juce::jlimit (0, juce::jmax (0, self->getWidth() - 2), mouse.x);
        const auto y = juce::jlimit (0, juce::jmax (0, self->getHeight() - 2), mouse.y);
        self->dragAnchor->setBounds (x, y, 2, 2);
        const juce::Point<int> imageOffset = offset.value_or (juce::Point<int>());
        self->startDragging (description, self->dragAnchor.get(), image, allowExternal,
                             offset.has_value() ? &imageOffset : nullptr);
    };
    drag.makeFallbackImage = [] (int size, const juce::String& label) { return createDragFallbackImage (size, label); };
    drag.repaintHost = [safe]
    {
        if (auto* self = safe.getComponent())
            self->repaint();
    };
    drag.getDefaultExportFolder = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr || ! juce::File::isAbsolutePath (self->defaultExportFolder))
            return juce::File();
        const juce::File folder (self->defaultExportFolder);
        return folder.isDirectory() ? folder : juce::File();
    };
    drag.getActiveSample = [safe]() -> std::optional<DragExportController::ActiveSampleState>
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->activeSample == nullptr)
            return std::nullopt;
        const auto& a = *self->activeSample;
        return DragExportController::ActiveSampleState { a.currentFile, a.selectionStart, a.selectionEnd,
                                                         a.fadeIn, a.fadeOut, a.reverse };
    };
    drag.stopPlaybackIf = [safe] (const juce::File& file)
    {
        if (auto* self = safe.getComponent())
            self->stopPlaybackIf (file);
    };
    drag.getActiveFile = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->activeSample != nullptr ? self->activeSample->currentFile : juce::File();
    };
    drag.getRenderBitDepth = [] { return 0; };
    drag.getRenderSampleRate = [] { return 0.0; };
    drag.getRenderChannels = [] { return 0; };
    drag.suppressDropsUntil = [safe] (juce::int64 wallClockMs)
    {
        if (auto* self = safe.getComponent())
            self->dropsSuppressedUntilMs = wallClockMs;
    };
    drag.getSampleIdForFile = [safe] (const juce::File& file) -> std::optional<int>
    {
        if (auto* self = safe.getComponent())
            return self->database.getSampleIdByFilepath (file.getFullPathName());
        return std::nullopt;
    };
}

bool MainComponent::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                          juce::StringArray& files, bool& canMoveFiles)
{
    return dragExport != nullptr && dragExport->shouldDropFilesWhenDraggedExternally (details, files, canMoveFiles);
}

void MainComponent::dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&)
{
    if (dragExport != nullptr)
        dragExport->dragActive = false;
}
