#include "MainComponent.h"

#include "CreateVariationDialog.h"
#include "Controllers/GeneratorHelperLocator.h"

#include <cmath>

void MainComponent::createVariationFeature()
{
    JUCE_ASSERT_MESSAGE_THREAD
    generatorBridge = std::make_unique<GeneratorHelperBridge>();

    if (const auto config = GeneratorHelperLocator::startupConfiguration (GeneratorHelperLocator::currentPlaces()))
    {
        generatorBridge->workingDirectory = config->workingDirectory;
        generatorBridge->pythonPath = config->python;
        generatorBridge->scriptPath = config->script;
        generatorBridge->scriptArgs.clear();
    }
    // The helper's diagnostics are not shown anywhere.
    generatorBridge->onStderrLine = [] (juce::String) {};

    variationController = std::make_unique<CreateVariationController> (database, *generatorBridge, formatManager,
                                                                       browserPool, backgroundGuard);
    loadGeneratorSetupSettings();

    auto& controller = *variationController;
    controller.ensureHelperAvailable = [this] { return ensureGeneratorHelperAvailable(); };
    controller.getEditorState = [this] { return currentEditorState(); };
    controller.getExportFormat = [this]
    {
        return CreateVariationController::exportFormatFrom (exportSampleRate, exportBitDepth, exportChannels,
                                                            audioEngine.deviceSampleRate.load());
    };
    controller.getExportFolder = [this]
    {
        return juce::File::isAbsolutePath (defaultExportFolder) ? juce::File (defaultExportFolder) : juce::File();
    };
    controller.onNeedExportFolder = [this] (int sampleId, VariationParams params)
    {
        chooseExportFolderThenRequest (sampleId, std::move (params));
    };
    // A job that goes on but left a file outside the library says where it is.
    controller.onJobWarning = [] (juce::String code, juce::String message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Variation Files Kept",
                                                code + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + message, "OK");
    };

    variationOverlay = std::make_unique<VariationProgressOverlay>();
    addChildComponent (*variationOverlay);
    layoutVariationOverlay();
}

void MainComponent::layoutVariationOverlay()
{
    if (variationOverlay == nullptr)
        return;
    variationOverlay->setBounds (getLocalBounds());
    if (variationOverlay->isVisible())
        variationOverlay->toFront (false);
}

void MainComponent::stopVariationFeature()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (variationController != nullptr)
        variationController->requestCancel();
    if (generatorBridge != nullptr)
        generatorBridge->stop();
    variationController.reset();
}

juce::File MainComponent::resolveGeneratorHelperDir() const
{
    return GeneratorHelperLocator::resolveHelperDir (GeneratorHelperLocator::currentPlaces());
}

void MainComponent::loadGeneratorSetupSettings()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (generatorBridge == nullptr)
        return;

    if (auto* file = properties.getFile())
    {
        GeneratorHelperLocator::Settings settings;
        settings.script = file->getValue ("generatorHelperScript");
        settings.python = file->getValue ("generatorPython");
        settings.modelCache = file->getValue ("generatorModelCache");
        if (const auto config = GeneratorHelperLocator::settingsConfiguration (settings, GeneratorHelperLocator::currentPlaces()))
        {
            generatorBridge->pythonPath = config->python;
            generatorBridge->scriptPath = config->script;
            generatorBridge->scriptArgs = config->args;
            generatorBridge->workingDirectory = juce::File();
        }
    }

    // Whatever chose it, a helper is available when the bridge has something to run.
    generatorHelperConfigured = generatorBridge->scriptPath.existsAsFile() && generatorBridge->pythonPath.existsAsFile();
}

bool MainComponent::ensureGeneratorHelperAvailable()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (generatorHelperConfigured)
        return true;
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Create Variation Unavailable",
                                            "Create Variation requires the Velto generator helper (Python). See the Setup Guide.",
                                            "OK");
    return false;
}

bool MainComponent::isVariationBusy() const
{
    return variationController != nullptr && variationController->getState() != CreateVariationController::Idle;
}

VariationRequest::EditorState MainComponent::currentEditorState() const
{
    VariationRequest::EditorState editor;
    if (activeSample != nullptr)
    {
        editor.loadedSampleId = activeSample->currentSampleId;
        editor.loadedPath = activeSample->currentFile.getFullPathName();
        editor.reverse = activeSample->reverse;
        editor.gain = activeSample->gain;
        editor.selectionStart = activeSample->selectionStart;
        editor.selectionEnd = activeSample->selectionEnd;
        editor.fadeIn = activeSample->fadeIn;
        editor.fadeOut = activeSample->fadeOut;
    }
    // The engine holds what the playback settings set: a tempo ratio when stretching,
    // otherwise a pitch ratio.
    const auto mode = audioEngine.playbackMode.load();
    const double ratio = audioEngine.pitchRatio.load();
    editor.mode = (int) mode;
    if (mode != PlaybackMode::TimeStretch && ratio > 0.0)
        editor.semitones = 12.0 * std::log2 (ratio);
    return editor;
}

void MainComponent::chooseExportFolderThenRequest (int sampleId, VariationParams params)
{
    JUCE_ASSERT_MESSAGE_THREAD
    variationFolderChooser = std::make_unique<juce::FileChooser> ("Choose Default Export Folder for Generated Variations",
                                                                  juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                                  juce::String(), true, false, nullptr);
    juce::Component::SafePointer<MainComponent> safe (this);
    variationFolderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                         [safe, sampleId, params] (const juce::FileChooser& chooser)
                                         {
                                             auto* self = safe.getComponent();
                                             const auto folder = chooser.getResult();
                                             if (self == nullptr || ! folder.isDirectory())
                                                 return;
                                             self->defaultExportFolder = folder.getFullPathName();
                                             self->saveSettings();
                                             if (self->variationController != nullptr)
                                                 self->variationController->requestVariation (sampleId, params);
                                         });
}

//==============================================================================
void MainComponent::showCreateVariationDialog (int sampleId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (variationController == nullptr || ! ensureGeneratorHelperAvailable())
        return;

    // A sample without a row still opens the dialog; the request then says what is wrong.
    const auto record = database.getSampleFullRecord (sampleId);
    const bool isLoop = record.has_value() && record->isLoop;
    const int bpm = record.has_value() ? (int) record->bpm : 0;
    const int keyCode = record.has_value() ? (int) record->key : -1;
    const auto storedRouting = record.has_value() ? record->variationRoutingCategory : juce::String();
    const auto baseClass = record.has_value() ? CreateVariationDialog::computeAutoBaseClass (*record) : juce::String();

    int amount = GeneratorSetupDialogs::defaultAmount, count = GeneratorSetupDialogs::defaultCount;
    if (auto* file = properties.getFile())
    {
        amount = file->getIntValue ("varAmount", amount);
        count = file->getIntValue ("varCount", count);
    }

    juce::Component::SafePointer<MainComponent> safe (this);
    CreateVariationDialog::launch (this, amount, count, isLoop, variationController->getQueueLength(), -1, keyCode,
                                   storedRouting, baseClass,
                                   [safe, sampleId, bpm] (int chosenAmount, int chosenCount, juce::String prompt,
                                                          bool chosenLoop, int targetKey, juce::String routing)
                                   {
                                       auto* self = safe.getComponent();
                                       if (self == nullptr || self->variationController == nullptr)
                                           return;
                                       // Offered again the next time this sample is varied.
                                       self->database.setVariationRoutingCategory (sampleId, routing);

                                       VariationParams params;
                                       params.amount = chosenAmount;
                                       params.count = chosenCount;
                                       params.prompt = prompt;
                                       params.promptIsAuto = prompt.isEmpty();
                                       params.modelPreset = "vampnet";
                                       params.device = "auto";
                                       params.isLoop = chosenLoop;
                                       params.bpm = bpm;
                                       params.targetKey = targetKey;
                                       self->variationController->requestVariation (sampleId, params);
                                   });
}

void MainComponent::showGeneratorSetupDialog()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* settings = properties.getFile();
    if (settings == nullptr)
        return;

    auto* window = GeneratorSetupDialogs::createSettingsWindow (*settings).release();
    juce::Component::SafePointer<MainComponent> safe (this);
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safe, safeWindow] (int result)
                             {
                                 auto* self = safe.getComponent();
                                 if (self == nullptr || result == GeneratorSetupDialogs::cancelResult)
                                     return;
                                 if (result == GeneratorSetupDialogs::technicalResult)
                                 {
                                     self->showVariationTechnicalSetupDialog();
                                     return;
                                 }
                                 if (auto* file = self->properties.getFile(); file != nullptr && safeWindow != nullptr)
                                     GeneratorSetupDialogs::saveSettingsWindow (*safeWindow, *file);
                             }),
                             true);
}

void MainComponent::showVariationTechnicalSetupDialog()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* settings = properties.getFile();
    if (settings == nullptr)
        return;

    const auto paths = GeneratorSetupDialogs::findPaths (resolveGeneratorHelperDir(),
                                                         settings->getValue ("generatorHelperScript"),
                                                         settings->getValue ("generatorPython"));
    const auto stateText = GeneratorSetupDialogs::helperStateText (generatorBridge != nullptr,
                                                                   generatorBridge != nullptr ? generatorBridge->getState() : 0);
    auto* window = GeneratorSetupDialogs::createTechnicalWindow (*settings, GeneratorSetupDialogs::technicalMessage (stateText, paths),
                                                                 paths).release();
    juce::Component::SafePointer<MainComponent> safe (this);
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safe, safeWindow, paths] (int result)
                             {
                                 auto* self = safe.getComponent();
                                 if (self == nullptr || result == GeneratorSetupDialogs::cancelResult || safeWindow == nullptr)
                                     return;
                                 auto* file = self->properties.getFile();
                                 if (file == nullptr)
                                     return;
                                 const auto entries = GeneratorSetupDialogs::saveTechnicalWindow (*safeWindow, *file);
                                 if (self->generatorBridge == nullptr)
                                     return;
                                 // The next start uses the new settings.
                                 self->generatorBridge->stop();
                                 self->loadGeneratorSetupSettings();
                                 if (result == GeneratorSetupDialogs::testResult)
                                     self->testGeneratorSetup (entries, paths);
                             }),
                             true);
}

void MainComponent::testGeneratorSetup (const GeneratorSetupDialogs::TechnicalEntries& entries,
                                        const GeneratorSetupDialogs::HelperPaths& paths)
{
    const auto outcome = GeneratorSetupDialogs::testPaths (entries, paths);
    juce::String startError;
    if (outcome.passed)
    {
        if (generatorBridge->getState() == GeneratorHelperBridge::stopped)
            if (const auto started = generatorBridge->start(); started.failed())
                startError = started.getErrorMessage();
        if (startError.isEmpty())
            generatorBridge->requestSetupStatus();
    }
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon,
                                            "Variation Setup " + juce::String::fromUTF8 ("\xe2\x80\x94") + " Test",
                                            GeneratorSetupDialogs::testMessage (outcome, startError), "OK");
}
