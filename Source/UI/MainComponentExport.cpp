// The main window's drag-out: owns the DragExportController and fills its host callbacks,
// starts every drag from a hidden proxy under the pointer, makes the drag images from
// the folder's cover art, and resets the drag state when a drag ends.
#include "MainComponent.h"

#include "Controllers/CoverArtCache.h"
#include "Controllers/DragExportController.h"

namespace
{
// The radius is an eighth of the side from 40 px up and a fixed 4 px below that, in whole pixels:
// 39 gives 4, 40 gives 5 and 70 gives 8. The fallback tile and the cover tile both use it, so
// their corners match at the same size.
int cornerRadiusFor (int size)
{
    return size >= 40 ? size / 8 : 4;
}

// A square tile with the label, for drags without any image.
juce::Image createDragFallbackImage (int size, const juce::String& label)
{
    // At least one pixel, since a JUCE image needs a positive width and height.
    const int side = juce::jmax (size, 1);
    juce::Image image (juce::Image::ARGB, side, side, true);
    juce::Graphics g (image);
    const auto& palette = ThemeManager::current();
    g.setColour (palette.midGray);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) side, (float) side, (float) cornerRadiusFor (side));
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font ((float) side * 0.18f, juce::Font::bold));
    // The text keeps 4 px clear on each side and may take two lines. A side of 8 px or less leaves
    // no room for it, and the tile is drawn without text.
    g.drawFittedText (label.isEmpty() ? juce::String ("WAV") : label, 4, 4, side - 8, side - 8,
                      juce::Justification::centred, 2);
    return image;
}

// A polynomial hash over the path exactly as spelled: "ab" gives 97 * 101 + 98 = 9895, and an
// empty path gives 0. The lookup in makeDragCoverImage and the store in fetchDragCover must both
// use it, or a fetched cover is not found again.
juce::int64 coverCacheKey (const juce::String& folderPath)
{
    // Wrapping 64-bit arithmetic, so the key is the same on every run.
    juce::uint64 h = 0;
    // Steps through whole Unicode characters, not bytes.
    for (auto p = folderPath.getCharPointer(); ! p.isEmpty(); ++p)
        h = h * 101u + (juce::uint64) *p;
    return (juce::int64) h;
}

// Returns the first match, nearest folder first, or an empty File when there is none or the path
// is not absolute. It works from its argument and the disk alone, so it can run on a pool thread.
juce::File findCoverFile (const juce::String& folderPath)
{
    // The order is the priority within one folder: a Cover.jpg wins over a folder.png beside it.
    // Both capitalisations are listed because some file systems tell them apart.
    static const char* const names[] { "Cover.jpg", "cover.jpg", "Cover.jpeg", "cover.jpeg", "Cover.png",
                                       "cover.png", "Cover.webp", "cover.webp", "folder.jpg", "folder.png",
                                       "folder.jpeg", "artwork.jpg", "Artwork.jpg", "front.jpg", "Front.jpg" };
    static const char* const nested[] { "Cover/Cover.jpg", "cover/cover.jpg", "Artwork/Artwork.jpg" };

    // A juce::File needs an absolute path, and the climb through the parents below has no meaning
    // without one.
    if (! juce::File::isAbsolutePath (folderPath))
        return {};
    juce::File dir (folderPath);
    // The folder itself and up to five folders above it, each searched completely first.
    for (int level = 0; level < 6; ++level)
    {
        for (auto* name : names)
            if (auto f = dir.getChildFile (name); f.existsAsFile())
                return f;
        for (auto* path : nested)
            if (auto f = dir.getChildFile (path); f.existsAsFile())
                return f;
        const auto parent = dir.getParentDirectory();
        // A root folder is its own parent in JUCE. From /a/b the search covers /a/b, /a and /,
        // then stops here rather than testing the root again up to the last level.
        if (parent.getFullPathName().equalsIgnoreCase (dir.getFullPathName()))
            break;
        dir = parent;
    }
    return {};
}

// Drawn at a fixed 70 px; makeDragCoverImage scales it to the requested size like any other cover.
juce::Image placeholderCover()
{
    juce::Image image (juce::Image::ARGB, 70, 70, true);
    juce::Graphics g (image);
    g.setColour (ThemeManager::current().midGray);
    g.fillRoundedRectangle (0.0f, 0.0f, 70.0f, 70.0f, 12.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (16.0f, juce::Font::bold));
    g.drawText ("WAV", image.getBounds(), juce::Justification::centred, true);
    return image;
}
} // namespace

// Tries the cover art cache first, then JUCE's image cache under the folder's key, then the
// placeholder. No disk search happens in this call itself. The label appears only on the fallback
// tile, never over a cover.
juce::Image MainComponent::makeDragCoverImage (const juce::String& folderPath, int size, const juce::String& label)
{
    JUCE_ASSERT_MESSAGE_THREAD
    size = juce::jmax (size, 1);

    juce::Image cover;
    // Images under 2 px either way count as no cover, so the search goes on to the next source.
    if (coverArt != nullptr)
        if (auto art = coverArt->get (folderPath); art.isValid() && art.getWidth() >= 2 && art.getHeight() >= 2)
            cover = art;

    const auto key = coverCacheKey (folderPath);
    if (! cover.isValid())
        if (auto cached = juce::ImageCache::getFromHashCode (key); cached.getWidth() > 1)
            cover = cached;

    if (! cover.isValid())
    {
        // Up to 108 file tests and a decode, on a slow or network folder: the press-and-drag
        // does not wait for them. This drag has the placeholder, the folder's next one its cover.
        fetchDragCover (folderPath);
        cover = placeholderCover();
    }

    // The image cache test above looks at the width alone, so a cached image that is wide enough
    // but one pixel high ends up here.
    if (cover.getWidth() < 2 || cover.getHeight() < 2)
        return createDragFallbackImage (size, label);

    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto radius = (float) cornerRadiusFor (size);
    // The dark base shows through wherever a cover is transparent.
    g.setColour (ThemeManager::current().nearBlack);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) size, (float) size, radius);
    juce::Path clip;
    clip.addRoundedRectangle (0.0f, 0.0f, (float) size, (float) size, radius);
    g.reduceClipRegion (clip);
    // The cover keeps its proportions and is centred, with the excess cut off: a 200 x 100 cover
    // on a 64 px tile is scaled to 128 x 64 and loses 32 px at the left and right. The clip set
    // just before rounds its corners.
    g.drawImage (cover, juce::Rectangle<float> (0.0f, 0.0f, (float) size, (float) size),
                 juce::RectanglePlacement (juce::RectanglePlacement::fillDestination));
    return image;
}

// Starts at most one search per folder at a time: the path stays in dragCoversInFlight until the
// job hands back, and further drags from that folder meanwhile return at once. resetAfterRemoveAll
// empties the set when it takes queued jobs off the pool.
void MainComponent::fetchDragCover (const juce::String& folderPath)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! dragCoversInFlight.insert (folderPath).second)
        return;
    // Copied here so that the job does not read the member from its pool thread.
    auto searchHook = dragCoverSearchTestHook;
    // The job captures only its own copies. The window's members are touched solely in the
    // function it hands back, which receives the window as self.
    GuardedJob::launch<MainComponent> (coverArtPool, backgroundGuard, this,
                                       [folderPath, searchHook] (const BackgroundWorkGuard&) -> GuardedJob::HandBack<MainComponent>
    {
        if (searchHook)
            searchHook();
        juce::Image cover;
        if (const auto file = findCoverFile (folderPath); file != juce::File())
            if (auto decoded = CoverArtCache::decodeCover (file); decoded.getWidth() >= 2 && decoded.getHeight() >= 2)
                cover = decoded.rescaled (256, 256, juce::Graphics::highResamplingQuality);
        return [folderPath, cover] (MainComponent& self)
        {
            // Erased whether or not a cover was found. A folder without one stores nothing, so its
            // next drag searches again.
            self.dragCoversInFlight.erase (folderPath);
            if (cover.isValid())
                juce::ImageCache::addImageToCache (cover, coverCacheKey (folderPath));
        };
    });
}

// Falls back to the window itself when the panel asked for is not built or the kind is not listed,
// so the result is never null.
juce::Component* MainComponent::dragSourceFor (int kind)
{
    switch (kind)
    {
        case DragExportController::Galaxy:
            if (auto* panel = getGalaxyPanel())
                return &panel->view;
            break;
        case DragExportController::Table:
            if (sampleTable != nullptr)
                return sampleTable;
            break;
        case DragExportController::Waveform:
            if (waveformPanel != nullptr)
                return waveformPanel.get();
            break;
        default:
            break;
    }
    return this;
}

// Uses the pointer's position at the time of the call, which may be well after the press. A null
// imageOffset leaves the placing of the image to JUCE.
void MainComponent::startDragFromProxy (const juce::var& description, const juce::ScaledImage& image,
                                        bool allowExternal, const juce::Point<int>* imageOffset)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // A drag that can no longer start (the button came up while the files were being
    // rendered) must not leave the drag state armed.
    if (juce::Desktop::getInstance().getNumDraggingMouseSources() == 0)
    {
        // No drag starts on this path, so dragOperationEnded will not come to do this.
        resetDragState();
        return;
    }

    const auto mouse = getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition())
                           .roundToInt();
    // Added on the first drag and kept as a child from then on. addChildComponent, unlike
    // addAndMakeVisible, leaves it hidden.
    if (dragProxy.getParentComponent() != this)
        addChildComponent (dragProxy);
    // The proxy's 2 x 2 px square ends at the pointer; it is never shown.
    dragProxy.setBounds (juce::jlimit (0, getWidth(), mouse.x) - 1, juce::jlimit (0, getHeight(), mouse.y) - 1, 2, 2);
    startDragging (description, &dragProxy, image, allowExternal, imageOffset);
}

// Except for the fallback image and the fixed render values, the callbacks hold the window through
// a SafePointer and test it on each call. Once the window is gone they do nothing or return an
// empty result. A new callback that uses the window needs the same test.
void MainComponent::createDragExport()
{
    dragExport = std::make_unique<DragExportController>();
    auto& drag = *dragExport;
    drag.workGuard = backgroundGuard;

    juce::Component::SafePointer<MainComponent> safe (this);
    drag.getDragSourceComponent = [safe] (DragExportController::DragSourceKind kind) -> juce::Component*
    {
        auto* self = safe.getComponent();
        return self != nullptr ? self->dragSourceFor (kind) : nullptr;
    };
    drag.getWaveformComponent = [safe]() -> juce::Component*
    {
        auto* self = safe.getComponent();
        return self != nullptr ? self->waveformPanel.get() : nullptr;
    };
    // The source component handed in is ignored, because the proxy stands in for it whatever the
    // drag came from.
    drag.performDrag = [safe] (const juce::var& description, juce::Component*, const juce::ScaledImage& image,
                               bool allowExternal, std::optional<juce::Point<int>> offset)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        // A local copy gives the offset an address to pass on, valid for the length of the call.
        // An absent offset goes on as null, which is not the same as an offset of (0, 0).
        const juce::Point<int> imageOffset = offset.value_or (juce::Point<int>());
        self->startDragFromProxy (description, image, allowExternal, offset.has_value() ? &imageOffset : nullptr);
    };
    drag.makeCoverImage = [safe] (const juce::String& folder, int size, const juce::String& label)
    {
        auto* self = safe.getComponent();
        return self != nullptr ? self->makeDragCoverImage (folder, size, label) : juce::Image();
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
        // An unset or relative folder setting comes back as an empty File.
        if (self == nullptr || ! juce::File::isAbsolutePath (self->defaultExportFolder))
            return juce::File();
        return juce::File (self->defaultExportFolder);
    };
    drag.getActiveSample = [safe]() -> std::optional<DragExportController::ActiveSampleState>
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->activeSample == nullptr)
            return std::nullopt;
        const auto& a = *self->activeSample;
        // Filled by position: the order here must follow that of ActiveSampleState's members. The
        // start and end, like the two fades, could be swapped without a compile error.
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
    // These three report fixed zeros and read nothing from the window, so they need no
    // SafePointer.
    drag.getRenderBitDepth = [] { return 0; };
    drag.getRenderSampleRate = [] { return 0.0; };
    drag.getRenderChannels = [] { return 0; };
    // Stores a point in time, not a duration, and each call replaces the previous one, even with
    // an earlier time.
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

// JUCE asks this when a drag started with allowExternal leaves the application's windows. False
// means no file drag; without a controller, files and canMoveFiles stay as they were passed in.
bool MainComponent::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                          juce::StringArray& files, bool& canMoveFiles)
{
    return dragExport != nullptr && dragExport->shouldDropFilesWhenDraggedExternally (details, files, canMoveFiles);
}

void MainComponent::dragOperationStarted (const juce::DragAndDropTarget::SourceDetails&) {}

void MainComponent::dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&)
{
    resetDragState();
}

// Reached when a drag ends and when one could not start. Each part is tested for null on its own
// and running it twice does no harm, so it may be called with no drag under way.
void MainComponent::resetDragState()
{
    if (dragExport != nullptr)
    {
        dragExport->dragActive = false;
        // The click that ends a drag must not load the row under the pointer.
        if (tableModel != nullptr)
        {
            // Drops a load that is already waiting; the countdown is set after it, for the click
            // that is still to come.
            tableModel->selectionLoad.cancel();
            tableModel->selectionLoad.selectionLoadSuppressCountdown = 4;
        }
        dragExport->dragImage = juce::Image();
    }
    // The proxy stays a child of the window with an empty area until startDragFromProxy places it
    // again.
    dragProxy.setBounds (0, 0, 0, 0);
    dragProxy.setVisible (false);
    if (sampleTable != nullptr)
        sampleTable->repaint();
}
