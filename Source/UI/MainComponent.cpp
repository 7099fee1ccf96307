#include "MainComponent.h"

MainComponent::MainComponent()
{
    setSize (880, 900);
}

MainComponent::~MainComponent() = default;

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e1e22));
}

void MainComponent::resized()
{
}
