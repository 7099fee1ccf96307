// The basket's side of the main window: the browser panel's basket count and the pack
// builder, which copies the basket's files into a pack folder with its manifest.
#include "MainComponent.h"

#include "Controllers/PackBuilder.h"

void MainComponent::refreshBasketBadge()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (fileBrowser == nullptr)
        return;
    const int count = database.basket.count();
    if (fileBrowser->basketButton.basketCount != count)
    {
        fileBrowser->basketButton.basketCount = count;
        fileBrowser->basketButton.repaint();
    }
}

void MainComponent::showPackBuilderDialog()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (database.basket.count() == 0)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Pack Builder",
                                                "Basket is empty. Add samples to the basket first.");
        return;
    }

    auto* alert = new juce::AlertWindow ("Pack Builder", "Enter a name for this pack:", juce::MessageBoxIconType::NoIcon);
    alert->addTextEditor ("name", {}, "Pack name");
    alert->addButton ("Choose Output Folder...", 1, juce::KeyPress (juce::KeyPress::returnKey));
    alert->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<MainComponent> safe (this);
    juce::Component::SafePointer<juce::AlertWindow> safeAlert (alert);
    alert->enterModalState (true, juce::ModalCallbackFunction::create ([safe, safeAlert] (int result)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || result != 1 || safeAlert == nullptr)
            return;
        const auto name = safeAlert->getTextEditorContents ("name").trim();
        if (name.isEmpty())
            return;

        auto onChosen = [safe, name] (const juce::File& folder)
        {
            if (auto* s = safe.getComponent(); s != nullptr && folder.isDirectory())
                s->buildPack (name, folder);
        };
        if (self->choosePackFolder)
        {
            self->choosePackFolder (std::move (onChosen));
            return;
        }
        self->packChooser = std::make_unique<juce::FileChooser> (
            "Choose output folder", juce::File::getSpecialLocation (juce::File::userDesktopDirectory), juce::String());
        self->packChooser->launchAsync (juce::FileBrowserComponent::openMode
                                            | juce::FileBrowserComponent::canSelectDirectories,
                                        [onChosen] (const juce::FileChooser& fc) { onChosen (fc.getResult()); });
    }), true);
}

void MainComponent::buildPack (const juce::String& packName, const juce::File& outputFolder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! PackBuilder::isValidPackName (packName))
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Pack Builder",
                                                "A pack name cannot be \".\" or \"..\" or contain \"/\".");
        return;
    }
    const auto result = PackBuilder::build (database.basket.getSamples(), outputFolder, packName);
    juce::AlertWindow::showMessageBoxAsync (result.ok() ? juce::MessageBoxIconType::InfoIcon
                                                        : juce::MessageBoxIconType::WarningIcon,
                                            "Pack Builder", PackBuilder::outcomeMessage (result));
}
