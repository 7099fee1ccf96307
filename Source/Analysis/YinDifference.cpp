#include "YinDifference.h"
#include "SharedFft.h"

#include <algorithm>
#include <cmath>

namespace
{
// Zero-padding to at least twice the block keeps the circular autocorrelation free of
// wrap-around for every lag below the block size.
int fftOrderFor (int blockSize)
{
    int order = 1;
    while ((1 << order) < 2 * std::max (blockSize, 1))
        ++order;
    return order;
}
} // namespace

YinDifference::YinDifference (int maxBlock)
    : maxBlockSize (std::max (2, maxBlock)),
      fft (SharedFft::get (fftOrderFor (std::max (2, maxBlock)))),
      spectrum ((size_t) fft.getSize() * 2, 0.0f),
      energyPrefix ((size_t) std::max (2, maxBlock) + 1, 0.0)
{
}

void YinDifference::compute (const float* x, int n, int maxLag, float* out)
{
    jassert (n <= maxBlockSize && maxLag < n);
    n = std::min (n, maxBlockSize);
    maxLag = std::min (maxLag, n - 1);
    if (n <= 0 || maxLag < 0)
        return;

    std::fill (spectrum.begin(), spectrum.end(), 0.0f);
    std::copy (x, x + n, spectrum.begin());
    fft.performRealOnlyForwardTransform (spectrum.data(), true);

    const int bins = fft.getSize() / 2 + 1;
    for (int k = 0; k < bins; ++k)
    {
        const float re = spectrum[(size_t) (2 * k)], im = spectrum[(size_t) (2 * k + 1)];
        spectrum[(size_t) (2 * k)] = re * re + im * im;
        spectrum[(size_t) (2 * k + 1)] = 0.0f;
    }
    fft.performRealOnlyInverseTransform (spectrum.data());

    energyPrefix[0] = 0.0;
    for (int i = 0; i < n; ++i)
        energyPrefix[(size_t) i + 1] = energyPrefix[(size_t) i] + (double) x[i] * (double) x[i];

    // d = sum x[i]^2 over the first n - tau samples + sum x[i]^2 over the last n - tau
    // samples - 2 r(tau); rounding can push a true zero slightly negative.
    const double total = energyPrefix[(size_t) n];
    for (int tau = 0; tau <= maxLag; ++tau)
    {
        const double head = energyPrefix[(size_t) (n - tau)];
        const double tail = total - energyPrefix[(size_t) tau];
        const double d = head + tail - 2.0 * (double) spectrum[(size_t) tau];
        out[tau] = (float) std::max (0.0, d);
    }
}

void YinDifference::computeDirect (const float* x, int n, int maxLag, float* out)
{
    for (int tau = 0; tau <= maxLag && tau < n; ++tau)
    {
        double d = 0.0;
        for (int i = 0; i + tau < n; ++i)
        {
            const double diff = (double) x[i] - (double) x[i + tau];
            d += diff * diff;
        }
        out[tau] = (float) d;
    }
}
