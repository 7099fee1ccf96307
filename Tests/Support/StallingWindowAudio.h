#pragma once

// The main window's audio callback pulled at real time by a fake device that can stall as
// a real one does (still prepared, but no more callbacks) and come back. Made after the
// window opens and gone before it closes.
#include "Audio/FakeAudioDevice.h"
#include "Support/TestSupport.h"
#include "UI/MainComponent.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace velto::test
{
class StallingWindowAudio
{
public:
    explicit StallingWindowAudio (MainComponent& m, double maxSeconds = 60.0) : main (m), device (m, 512, 2, maxSeconds, 44100.0)
    {
        main.shutdownAudio();
        main.prepareToPlay (512, 44100.0);
        device.start (1.0, [this]
        {
            // Between two callbacks, none of them in flight.
            while (stalled.load())
            {
                parked = true;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            parked = false;
        });
    }

    ~StallingWindowAudio()
    {
        stalled = false;
        device.stop();
        main.releaseResources();
    }

    // Returns once the device has stopped calling back.
    bool stall()
    {
        stalled = true;
        return pumpUntil ([this] { return parked.load(); }, 5000);
    }
    void resume() { stalled = false; }

    FakeAudioDevice& recorder() { return device; }

private:
    MainComponent& main;
    std::atomic<bool> stalled { false }, parked { false };
    FakeAudioDevice device;
};
} // namespace velto::test
