// The main window's library browser: the browser controller it owns.
#include "MainComponent.h"

void MainComponent::createBrowserController()
{
    browserController = std::make_unique<SampleBrowserController> (*this, database, browserPool, backgroundGuard);
}
