#include "MainComponent.h"

#include "KeyboardShortcutController.h"

#include "Audio/AudioFileOpener.h"
#include "Controllers/CoverArtCache.h"
#include "Platform/DetachedThread.h"

#include "ThumbnailCacheStore.h"
#include "Audio/AudioRenderer.h"
#include "Controllers/DragExportController.h"
#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleActionService.h"
#include "Controllers/SampleOperationsController.h"
#include "Platform/AppPaths.h"
#include "Platform/PlatformFonts.h"
#include "Platform/StagingFolderCleaner.h"

namespace
{
constexpr float bodyScale = 0.9f;
}

MainComponent::MainComponent()
    : headerFont (PlatformFonts::makeFont ("Arial", 16.0f, juce::Font::bold, 0.88f)),
      labelFont (PlatformFonts::makeFont ("Arial", 14.5f, juce::Font::plain, bodyScale)),
      browserFont (PlatformFonts::makeFont ("Arial", 12.5f, juce::Font::plain, bodyScale)),
      smallFont (PlatformFonts::makeFont ("Arial", 11.0f, juce::Font::plain, bodyScale))
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Before any text is laid out: mapped families and a per-glyph fallback.
    PlatformFonts::installFallbacks();

    browserScroll = std::make_unique<BrowserScrollCoordinator>();
    createBrowserController();

    // The MIDI port opens on first use, not here.
    midiSync = std::make_unique<MidiTransportSyncController>();

    createDragExport();

    // Staging folders of variations a day old or more are left-overs of earlier runs.
    StagingFolderCleaner::deleteStagingFolders (AppPaths::stagingFolder(), juce::RelativeTime::days (1));

    readSettings();

    setOpaque (true);
    juce::ImageCache::setCacheTimeout (300000);
    AudioFileOpener::registerFormats (formatManager);

    createPeakManager();
    createCoverArtCache();
    createAuditionControllers();
    createFolderController();
    createBrowserViews();
    createSampleOperations();
    createSidebar();
    createTabWiring();
    createTransportControls();
    createStacks();
    layoutState.sidebarVisible = storedSettings.sidebarVisible;
    createWindowChrome();
    attachBrowserLooks();
    configureGlobalLookAndFeel();
    valueBoxLookAndFeel.applyThemeColours();
    openAudioDevice();
    createAnalysisManager();
    startRmsBackfill();
    createVariationFeature();
    createShortcuts();

    queueStartupJobs();
}

void MainComponent::queueStartupJobs()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    juce::MessageManager::callAsync ([safe]
                                     {
                                         if (auto* self = safe.getComponent())
                                             ThumbnailCacheStore::load (self->thumbnailCache, ThumbnailCacheStore::defaultFile());
                                     });
    queueAnalysisJobs();

    // Renders older than an hour are left-overs; the sweep touches only the render cache.
    launchDetachedThread ([] { AudioRenderer::sweepStaleRenderFiles(); });

    setSize (880, 900);

    browserController->shuffleSeed = juce::Random::getSystemRandom().nextInt (2147483647);
    startTimer (33);

    // Whichever comes first, this or the window's first parent, issues the start-up browse.
    juce::MessageManager::callAsync ([safe]
                                     {
                                         auto* self = safe.getComponent();
                                         if (self == nullptr || self->startupBrowseIssued
                                             || self->backgroundGuard->isShuttingDown())
                                             return;
                                         self->startupBrowseIssued = true;
                                         self->runStartupBrowse();
                                     });

    // The restored theme reaches every control and the cached palette.
    applyTheme();
}
