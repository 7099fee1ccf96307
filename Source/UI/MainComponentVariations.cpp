#include "MainComponent.h"

#include "Controllers/GeneratorHelperBridge.h"

void MainComponent::createVariationFeature()
{
    JUCE_ASSERT_MESSAGE_THREAD
    generatorBridge = std::make_unique<GeneratorHelperBridge>();
    // The helper's diagnostics are not shown anywhere.
    generatorBridge->onStderrLine = [] (juce::String) {};
}

void MainComponent::stopVariationFeature()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (generatorBridge != nullptr)
        generatorBridge->stop();
}
