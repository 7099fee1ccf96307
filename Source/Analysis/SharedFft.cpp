#include "SharedFft.h"

#include <map>
#include <memory>
#include <mutex>

namespace SharedFft
{
namespace
{
std::mutex& tableMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

const juce::dsp::FFT& get (int order)
{
    // Never destroyed: a plan's destructor takes JUCE's own plan lock, a static that may
    // already be gone when this table's destructor would run at exit.
    static auto* ffts = new std::map<int, std::unique_ptr<juce::dsp::FFT>>();
    const std::lock_guard<std::mutex> lock (tableMutex());
    auto& fft = (*ffts)[order];
    if (fft == nullptr)
        fft = std::make_unique<juce::dsp::FFT> (order);
    return *fft;
}

const std::vector<float>& hannWindow (int size)
{
    static std::map<int, std::vector<float>> windows;
    const std::lock_guard<std::mutex> lock (tableMutex());
    auto& window = windows[size];
    if (window.empty() && size > 1)
    {
        window.resize ((size_t) size);
        for (int i = 0; i < size; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (size - 1)));
    }
    return window;
}
} // namespace SharedFft
