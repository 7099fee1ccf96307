/*
 * Draws waveforms as alpha-only images on CPU worker threads. A render call on the message thread
 * checks its arguments, packs them into a parameter block and queues a shared command on the pool.
 * The first worker to run it fills the input entries, then all its jobs take bands of columns from
 * an atomic counter, and the last one out copies the pixels into an image and posts it to the
 * message thread. Each column combines a filled min/max envelope with a thin line through the
 * interpolated peaks. Entries lie lane after lane, peakCount to a lane, and the filling code and
 * the parameters must agree on that count.
 */
#include "WaveformMetalRenderer.h"

#include "WaveformLaneLayout.h"
#include "Platform/ThreadStopping.h"
#include "Platform/UsableCores.h"
#include "Platform/WorkerPriority.h"
#include "Platform/PoolJobs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

static_assert (sizeof (WaveformMetalRenderer::WaveformParams) == 56, "the parameter block is 56 bytes");
static_assert (sizeof (WaveformMetalRenderer::Entry) == 12, "entries are packed float triples");

namespace
{
using Entry = WaveformMetalRenderer::Entry;
using Params = WaveformMetalRenderer::WaveformParams;

constexpr float pi = 3.14159265358979f;
constexpr int maxLinePoints = 96;
// With more entries per column than this the line is left out and the envelope alone is drawn.
constexpr float maxLineSamplesPerColumn = 32.0f;
constexpr int columnsPerBand = 32;
// The line's reach (squared): a pixel 1.5 px or more from it gets none of it.
constexpr float lineReach2 = 1.5f * 1.5f;
// Squared distances computed here are off by far less than this (coordinates of a few
// thousand pixels): a segment is skipped only when it is surely further than this more.
constexpr float skipMargin2 = 0.01f;

std::atomic<bool> deviceDisabledForTesting { false };

// A gate that tests can close to keep workers from starting on a render. The flag is changed and
// read under the mutex, and the wait tests it again after every wake-up.
struct DeviceHold
{
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;

    void waitWhileHeld()
    {
        std::unique_lock<std::mutex> lock (mutex);
        released.wait (lock, [this] { return ! held; });
    }
};

DeviceHold& deviceHold()
{
    static DeviceHold hold;
    return hold;
}

// The edges must differ, as their distance is the divisor; the callers here pass edges one apart.
float smoothstep (float e0, float e1, float v) noexcept
{
    const float t = std::clamp ((v - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// A sinc windowed by a sinc four times as wide, both folded into one fraction. At 0 that fraction
// is 0/0, so its limit 1 is returned directly; from 4 outwards the window has closed.
float lanczosWeight (float t) noexcept
{
    if (t == 0.0f)
        return 1.0f;
    if (std::abs (t) >= 4.0f)
        return 0.0f;
    const float pt = pi * t;
    return 4.0f * std::sin (pt) * std::sin (pt * 0.25f) / (pt * pt);
}

struct MinMax
{
    float mn = 0.0f, mx = 0.0f;
};

// The kernel's interpolation of a lane's min and max curves at a fractional entry position.
MinMax lanczosMinMax (const Entry* lane, std::uint32_t peakCount, float pos) noexcept
{
    const float c = std::floor (pos);
    const float f = pos - c;
    const int last = (int) peakCount - 1;
    MinMax r;
    for (int i = -3; i <= 4; ++i)
    {
        const float w = lanczosWeight (f - (float) i);
        const auto& e = lane[std::clamp ((int) c + i, 0, last)];
        r.mn += w * e.min;
        r.mx += w * e.max;
    }
    return r;
}

// The same interpolation with the eight weights from one sine and cosine: sin (pi (f - i))
// is +-sin (pi f), and sin (pi (f - i) / 4) follows from the sine and cosine of pi f / 4.
MinMax lanczosMinMaxFast (const Entry* lane, std::uint32_t peakCount, float pos) noexcept
{
    static const float cosQuarter[8] = { -0.70710678f, 0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f };
    static const float sinQuarter[8] = { -0.70710678f, -1.0f, -0.70710678f, 0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f };

    const float c = std::floor (pos);
    const float f = pos - c;
    const int base = (int) c;
    const int last = (int) peakCount - 1;
    MinMax r;

    // On a whole entry the tap at that entry has t = 0, which would divide by zero below; the
    // entry itself is the answer.
    if (f == 0.0f)
    {
        const auto& e = lane[std::clamp (base, 0, last)];
        return { e.min, e.max };
    }

    // sin (pi f) is sin (4 theta) with theta = pi f / 4: two sines and cosines suffice.
    const float sQ = std::sin (pi * f * 0.25f), cQ = std::cos (pi * f * 0.25f);
    // This is sin 4a = 4 sin a cos a (cos² a - sin² a). For f = 0.5 the sine and cosine are 0.3827
    // and 0.9239, giving 4 * 0.3536 * 0.7071 = 1, which is sin (pi / 2).
    const float sPi = 4.0f * sQ * cQ * (cQ * cQ - sQ * sQ);
    for (int k = 0; k < 8; ++k)
    {
        const int i = k - 3;
        const float t = f - (float) i;
        // Shifting by a whole i flips the sign of the sine when i is odd; the bit test holds for
        // negative i too, -3 included.
        const float sinPt = (i & 1) != 0 ? -sPi : sPi;
        const float sinPt4 = sQ * cosQuarter[k] - cQ * sinQuarter[k];
        const float pt = pi * t;
        const float w = std::abs (t) >= 4.0f ? 0.0f : 4.0f * sinPt * sinPt4 / (pt * pt);
        const auto& e = lane[std::clamp (base + i, 0, last)];
        r.mn += w * e.min;
        r.mx += w * e.max;
    }
    return r;
}

// The polyline's points step from a whole entry by the same amount in every column, so
// where each falls between two entries, and its eight weights, are the same in all of
// them: one table per step, kept per thread (a render's columns share one step).
struct LineWeights
{
    // No real step is negative, so the first lookup on a thread fills the table.
    float step = -1.0f;
    int whole[maxLinePoints] {};
    float weights[maxLinePoints][8] {};
};

// Returns this thread's table, refilled when the step differs from the last one asked for. Being
// thread_local it needs no lock, but the reference holds its contents only until the same thread
// asks for another step.
const LineWeights& lineWeightsFor (float step) noexcept
{
    thread_local LineWeights table;
    if (table.step == step)
        return table;
    table.step = step;
    for (int k = 0; k < maxLinePoints; ++k)
    {
        const float along = (float) k * step;
        const float whole = std::floor (along);
        const float f = along - whole;
        table.whole[k] = (int) whole;
        // Tap 3 is the entry at the point itself. A point on a whole entry takes that entry
        // exactly, without the small rounding residue the sine would leave in the other weights.
        for (int t = 0; t < 8; ++t)
            table.weights[k][t] = f == 0.0f ? (t == 3 ? 1.0f : 0.0f) : lanczosWeight (f - (float) (t - 3));
    }
    return table;
}

MinMax weightedMinMax (const Entry* lane, std::uint32_t peakCount, int base, const float* weights) noexcept
{
    const int last = (int) peakCount - 1;
    MinMax r;
    if (base - 3 >= 0 && base + 4 <= last)
    {
        // Away from the ends no tap needs clamping: the same sums, in the same order.
        const Entry* e = lane + base - 3;
        for (int t = 0; t < 8; ++t)
        {
            r.mn += weights[t] * e[t].min;
            r.mx += weights[t] * e[t].max;
        }
        return r;
    }
    for (int t = 0; t < 8; ++t)
    {
        const auto& e = lane[std::clamp (base + t - 3, 0, last)];
        r.mn += weights[t] * e.min;
        r.mx += weights[t] * e.max;
    }
    return r;
}

// The square of the distance: the nearest of many segments needs one square root, and
// sqrt being monotonic, the root of the least square is the least distance, bit for bit.
float squaredDistPointToSegment (float px, float py, float ax, float ay, float bx, float by) noexcept
{
    const float dx = bx - ax, dy = by - ay;
    // The floor keeps a segment of no length from dividing by zero: t becomes 0 and the distance
    // is the one to point a.
    const float len2 = std::max (dx * dx + dy * dy, 1.0e-6f);
    const float t = std::clamp (((px - ax) * dx + (py - ay) * dy) / len2, 0.0f, 1.0f);
    const float cx = ax + t * dx - px, cy = ay + t * dy - py;
    return cx * cx + cy * cy;
}

float distPointToSegment (float px, float py, float ax, float ay, float bx, float by) noexcept
{
    return std::sqrt (squaredDistPointToSegment (px, py, ax, ay, bx, by));
}

struct LaneGeometry
{
    std::uint32_t y = 0, h = 0;
    float centre = 0.0f, maxReach = 0.0f;
};

// The reach is 90 % of half the lane, so a lane of 100 rows from row 0 has its centre at 50 and a
// full-scale peak 45 rows from it, leaving 5 rows free above and below.
LaneGeometry laneGeometry (const Params& p, int lane) noexcept
{
    LaneGeometry g;
    g.y = lane == 0 ? p.lane0Y : p.lane1Y;
    g.h = lane == 0 ? p.lane0H : p.lane1H;
    g.centre = (float) g.y + (float) g.h * 0.5f;
    g.maxReach = (float) g.h * 0.90f * 0.5f;
    return g;
}

// Spreads the columns over the entries so that the first column meets the first entry and the last
// column the last: with 800 columns and 3200 entries, column 799 lands on 3199. A single column
// divides by 1 instead of 0 and takes entry 0.
float binPosition (const Params& p, std::uint32_t x) noexcept
{
    return p.peakCount > 1 ? (float) x * (float) (p.peakCount - 1) / (float) std::max ((int) p.width - 1, 1) : 0.0f;
}

// The step of binPosition from one column to the next, counted in entries, which are audio samples
// only in a raw render. The 1 for a single entry keeps later divisions by it valid.
float samplesPerColumn (const Params& p) noexcept
{
    return p.peakCount > 1 ? (float) (p.peakCount - 1) / (float) std::max ((int) p.width - 1, 1) : 1.0f;
}

struct LineWindow
{
    float start = 0.0f, end = 0.0f, step = 1.0f;
};

// Chooses the stretch of entries whose polyline can touch this column: half a column to each side,
// rounded outwards, plus one entry. At binF 100 with 4 entries per column it runs from 97 to 103
// in steps of 0.25, which makes 25 points. The start is a whole number, and the weight table of
// lineWeightsFor depends on that.
LineWindow lineWindow (const Params& p, float binF, float spc) noexcept
{
    const float halfStep = 0.5f * spc;
    LineWindow w;
    w.start = std::max (0.0f, std::floor (binF - halfStep) - 1.0f);
    w.end = std::min ((float) p.peakCount - 1.0f, std::ceil (binF + halfStep) + 1.0f);
    w.step = std::clamp (spc / 16.0f, 0.125f, 1.0f);
    if ((w.end - w.start) / w.step > (float) maxLinePoints)
        w.step = (w.end - w.start) / (float) maxLinePoints;
    return w;
}

// Keeps whichever extreme lies further from zero, sign included: -0.8 and 0.3 give -0.8. On a tie
// the maximum wins.
float signedDominant (const MinMax& m) noexcept
{
    return std::abs (m.mx) >= std::abs (m.mn) ? m.mx : m.mn;
}

struct Envelope
{
    float top = 0.0f, bottom = 0.0f;
};

// Turns a min/max pair into the rows between which the column is filled. The raw values are
// clamped before the gain, so interpolation overshoot is not scaled along with the signal. With
// centre 50, reach 45 and gain 1, a range of -0.5 to 0.8 gives top 14 and bottom 72.5. The final
// min and max keep top above bottom even where interpolation has crossed the two curves.
Envelope envelopeRows (const MinMax& raw, const LaneGeometry& g, float gain) noexcept
{
    const float mn = std::clamp (raw.mn, -1.0f, 1.0f), mx = std::clamp (raw.mx, -1.0f, 1.0f);
    const float ampMax = std::clamp (mx * gain, -1.0f, 1.0f), ampMin = std::clamp (mn * gain, -1.0f, 1.0f);
    const float yMax = g.centre - ampMax * g.maxReach, yMin = g.centre - ampMin * g.maxReach;
    return { std::min (yMax, yMin), std::max (yMax, yMin) };
}

// Coverage rises from 0 to 1 over one row around the top and falls again around the bottom. An
// envelope of no height at row 50 gets 0 in rows 49 and 50 alike, so only the line can show it.
float envelopeFill (const Envelope& e, float yf) noexcept
{
    return smoothstep (e.top - 0.5f, e.top + 0.5f, yf) * (1.0f - smoothstep (e.bottom - 0.5f, e.bottom + 0.5f, yf));
}

// Stores coverage in the alpha byte and leaves the colour bytes 0; 0.5 becomes 127, as the
// fraction is cut off.
std::uint32_t toWord (float alpha) noexcept
{
    return (std::uint32_t) (std::clamp (alpha, 0.0f, 1.0f) * 255.0f) << 24;
}
} // namespace

//==============================================================================
std::uint32_t WaveformMetalRenderer::kernelPixel (const Entry* entries, const WaveformParams& p, std::uint32_t x,
                                                  std::uint32_t y) noexcept
{
    if (x >= p.width || y >= p.height || p.peakCount == 0)
        return 0;

    int lane = -1;
    if (y >= p.lane0Y && y < p.lane0Y + p.lane0H)
        lane = 0;
    else if (p.numLanes > 1 && y >= p.lane1Y && y < p.lane1Y + p.lane1H)
        lane = 1;
    // A row in no lane, such as the odd middle row between two lanes, stays empty.
    if (lane < 0)
        return 0;

    const auto g = laneGeometry (p, lane);
    const Entry* e = entries + (size_t) lane * p.peakCount;
    const float yf = (float) y + 0.5f;

    const float binF = binPosition (p, x);
    const float envFill = envelopeFill (envelopeRows (lanczosMinMax (e, p.peakCount, binF), g, p.displayGain), yf);

    const float spc = samplesPerColumn (p);
    float lineDist = 1.0e6f;
    if (spc <= maxLineSamplesPerColumn)
    {
        const auto w = lineWindow (p, binF, spc);
        float prevX = 0.0f, prevY = 0.0f;
        int count = 0;
        // Each position is computed from the start rather than added up, so rounding does not
        // accumulate. The small allowance keeps the point at the very end of the window.
        for (float pos = w.start; pos <= w.end + 0.0001f && count < maxLinePoints; pos = w.start + (float) ++count * w.step)
        {
            const float s = signedDominant (lanczosMinMax (e, p.peakCount, pos));
            // Dividing by the entries per column turns an entry position back into pixels; the
            // half puts a column's own position at its centre, where x + 0.5 is measured.
            const float px = pos / spc + 0.5f;
            const float py = g.centre - std::clamp (s * p.displayGain, -1.0f, 1.0f) * g.maxReach;
            if (count > 0)
                lineDist = std::min (lineDist, distPointToSegment ((float) x + 0.5f, yf, prevX, prevY, px, py));
            prevX = px;
            prevY = py;
        }
    }
    // The line is solid up to half a pixel from its path and fades to nothing at 1.5 pixels.
    const float lineAlpha = 1.0f - smoothstep (0.5f, 1.5f, lineDist);
    return toWord (p.flattenGradient != 0 ? envFill : std::max (lineAlpha, envFill));
}

void WaveformMetalRenderer::kernelColumn (const Entry* entries, const WaveformParams& p, std::uint32_t x,
                                          std::uint32_t* pixels) noexcept
{
    if (x >= p.width)
        return;
    const size_t stride = p.width;
    // The whole column is cleared first because pixel buffers are reused between renders and the
    // loops below write only the rows that may show something.
    for (std::uint32_t y = 0; y < p.height; ++y)
        pixels[y * stride + x] = 0;
    if (p.peakCount == 0)
        return;

    const float binF = binPosition (p, x);
    const float spc = samplesPerColumn (p);
    // A flattened picture outputs the envelope alone, so the polyline need not be worked out for
    // it.
    const bool drawLine = spc <= maxLineSamplesPerColumn && p.flattenGradient == 0;
    const float cx = (float) x + 0.5f;

    // Per lane: what depends on the column only (envelope rows, polyline points), then
    // per pixel the coverage. Points further than 1.5 px from a pixel give no line.
    float pointX[maxLinePoints], pointY[maxLinePoints];
    // One distance per row, on the stack. Taller lanes are worked through in slabs of this many
    // rows, so 10000 rows take three; the slab loop below uses the same number and both must
    // change together.
    float lineDist[4096];

    for (int lane = 0; lane < (int) std::min<std::uint32_t> (p.numLanes, 2); ++lane)
    {
        auto g = laneGeometry (p, lane);
        // Rows of lane 0 win where the rectangles overlap, as in the per-pixel lane test.
        std::uint32_t rowBegin = g.y, rowEnd = std::min (g.y + g.h, p.height);
        if (lane == 1 && rowBegin < p.lane0Y + p.lane0H && rowEnd > p.lane0Y)
            rowBegin = std::max (rowBegin, p.lane0Y + p.lane0H);
        if (rowBegin >= rowEnd)
            continue;

        const Entry* e = entries + (size_t) lane * p.peakCount;
        const auto env = envelopeRows (lanczosMinMaxFast (e, p.peakCount, binF), g, p.displayGain);

        int points = 0;
        if (drawLine)
        {
            const auto w = lineWindow (p, binF, spc);
            const auto& table = lineWeightsFor (w.step);
            for (float pos = w.start; pos <= w.end + 0.0001f && points < maxLinePoints; pos = w.start + (float) ++points * w.step)
            {
                // The window starts on a whole entry, so adding the table's whole part gives the
                // entry left of the point, and the fraction is already contained in the weights.
                const auto base = (int) w.start + table.whole[points];
                const float s = signedDominant (weightedMinMax (e, p.peakCount, base, table.weights[points]));
                pointX[points] = pos / spc + 0.5f;
                pointY[points] = g.centre - std::clamp (s * p.displayGain, -1.0f, 1.0f) * g.maxReach;
            }
        }

        // Rows the envelope covers fully are solid whatever the line does.
        const auto solid = [&env] (int y)
        {
            const float yf = (float) y + 0.5f;
            return yf >= env.top + 0.5f && yf <= env.bottom - 0.5f;
        };
        // The search starts a row or more outside the envelope and moves both ends inwards until
        // the row test holds. With top 14 and bottom 72.5 the solid rows are 14 to 71. If no row
        // is solid, the first ends up past the last and the range is empty.
        int solidFirst = (int) std::ceil (env.top) - 1, solidLast = (int) std::floor (env.bottom) + 1;
        while (solidFirst <= solidLast && ! solid (solidFirst))
            ++solidFirst;
        while (solidLast >= solidFirst && ! solid (solidLast))
            --solidLast;

        for (std::uint32_t y0 = rowBegin; y0 < rowEnd; y0 += 4096)
        {
            const std::uint32_t y1 = std::min (rowEnd, y0 + 4096);
            // Squared distances first, the nearest's root taken once per pixel below.
            std::fill (lineDist, lineDist + (y1 - y0), 1.0e12f);

            // The segments nearest the column first (the points run left to right): a
            // segment whose box lies further from a pixel than the nearest found so far,
            // or 1.5 px or more away (no line there), cannot change what the pixel shows,
            // and most of a column's segments are skipped on that test alone. The margin is
            // far above the float error of a distance, so no pixel the full search would
            // draw differently is skipped.
            int lineFirst = std::numeric_limits<int>::max(), lineLast = std::numeric_limits<int>::min();
            // Finds the segment around the column's centre, or the last one if every point lies to
            // the left. With fewer than two points it stays 1 and neither loop below runs.
            int nearest = 1;
            while (nearest + 1 < points && pointX[nearest] < cx)
                ++nearest;
            const auto segment = [&] (int k)
            {
                const float ax = pointX[k - 1], ay = pointY[k - 1], bx = pointX[k], by = pointY[k];
                const float minX = std::min (ax, bx), maxX = std::max (ax, bx);
                if (cx < minX - 1.5f || cx > maxX + 1.5f)
                    return;
                const float gapX = std::max (0.0f, std::max (minX - cx, cx - maxX));
                const float gapX2 = gapX * gapX;
                const float minY = std::min (ay, by), maxY = std::max (ay, by);
                // A row's centre is at y + 0.5, so only rows between minY - 2 and maxY + 1 can
                // have theirs within 1.5 px of the segment's box. Rounding outwards keeps the
                // border rows, and the slab limits keep the index inside lineDist.
                const int from = std::max ((int) y0, (int) std::floor (minY - 2.0f));
                const int to = std::min ((int) y1 - 1, (int) std::ceil (maxY + 1.0f));
                for (int y = from; y <= to; ++y)
                {
                    if (y >= solidFirst && y <= solidLast)
                    {
                        // Jumps to the end of the solid rows; the loop's own increment then moves
                        // past them. Their distance stays at the initial value, which does no harm
                        // as the envelope already gives them full coverage.
                        y = solidLast;
                        continue;
                    }
                    const float yf = (float) y + 0.5f;
                    const float gapY = std::max (0.0f, std::max (minY - yf, yf - maxY));
                    auto& d = lineDist[y - (int) y0];
                    // The box distance is a lower bound for the segment's distance, so a box
                    // beyond the nearest hit or the line's reach settles the row without the exact
                    // calculation.
                    if (gapX2 + gapY * gapY > std::min (d, lineReach2) + skipMargin2)
                        continue;
                    d = std::min (d, squaredDistPointToSegment (cx, yf, ax, ay, bx, by));
                    lineFirst = std::min (lineFirst, y);
                    lineLast = std::max (lineLast, y);
                }
            };
            for (int k = nearest; k < points; ++k)
                segment (k);
            for (int k = nearest - 1; k >= 1; --k)
                segment (k);

            // Rows outside the envelope's soft edges and away from the line are empty, as
            // cleared above: most of a column, and no smoothstep needed to know it. Only the
            // rows the line came near and those inside the edges (a row to spare) are looked at.
            const float clearAbove = env.top - 0.5f, clearBelow = env.bottom + 0.5f;
            int first = (int) y0, last = (int) y1 - 1;
            if (std::isfinite (env.top) && std::isfinite (env.bottom))
            {
                const int envFirst = (int) std::max (std::floor (env.top) - 1.0f, (float) y0);
                const int envLast = (int) std::min (std::ceil (env.bottom) + 1.0f, (float) y1 - 1.0f);
                // If no segment came near, lineFirst and lineLast still hold the extreme int
                // values, which drop out of this min and max and leave the envelope's rows to
                // decide.
                first = std::max (first, std::min (envFirst, lineFirst));
                last = std::min (last, std::max (envLast, lineLast));
            }
            for (int row = first; row <= last; ++row)
            {
                const auto y = (std::uint32_t) row;
                const float yf = (float) y + 0.5f;
                const float squared = lineDist[y - y0];
                // The untouched start value maps to the same far distance kernelPixel begins with,
                // so the line's alpha is 0.
                const float dist = squared >= 1.0e12f ? 1.0e6f : std::sqrt (squared);
                if (dist >= 1.5f && (yf <= clearAbove || yf >= clearBelow))
                    continue;
                const float envFill = envelopeFill (env, yf);
                const float lineAlpha = 1.0f - smoothstep (0.5f, 1.5f, dist);
                pixels[y * stride + x] = toWord (p.flattenGradient != 0 ? envFill : std::max (lineAlpha, envFill));
            }
        }
    }
}

// Draws the complete picture on the calling thread. The pixel array must hold width * height
// words, packed row by row without padding.
void WaveformMetalRenderer::runKernel (const Entry* entries, const WaveformParams& params, std::uint32_t* pixels)
{
    for (std::uint32_t x = 0; x < params.width; ++x)
        kernelColumn (entries, params, x, pixels);
}

// Read only when a renderer is constructed; those that already exist keep their workers.
void WaveformMetalRenderer::setDeviceDisabledForTesting (bool disabled) noexcept
{
    deviceDisabledForTesting = disabled;
}

// The lock is released before the waiting workers are woken, so they can take it at once. The hold
// has to be lifted before a renderer with a started job is destroyed, because its destructor waits
// for that job without a time limit.
void WaveformMetalRenderer::setDeviceHeldForTesting (bool held)
{
    auto& hold = deviceHold();
    {
        std::lock_guard<std::mutex> lock (hold.mutex);
        hold.held = held;
    }
    hold.released.notify_all();
}

namespace
{
// The kernel's input for a pyramid render into `out` (grown, never shrunk); returns how many
// entries it holds, 0 for an empty range.
size_t fillPyramidEntries (const WaveformPeakPyramid& pyramid, int width, double startSeconds, double endSeconds,
                           std::vector<Entry>& out)
{
    const int lanes = (int) std::min<size_t> (pyramid.channels.size(), 2);
    const double startSample = startSeconds * pyramid.sampleRate;
    const double span = endSeconds * pyramid.sampleRate - startSample;
    // Written as a negated comparison so that a NaN span is refused along with empty and reversed
    // ranges.
    if (width < 1 || lanes < 1 || ! (span > 0.0))
        return 0;

    // Four entries per column; renderAsync passes the same width * 4 as peakCount, and the second
    // lane is found by it.
    const size_t bins = (size_t) width * 4;
    const double binWidth = span / (double) bins;
    if (out.size() < (size_t) lanes * bins)
        out.resize ((size_t) lanes * bins);
    for (int l = 0; l < lanes; ++l)
    {
        auto* lane = out.data() + (size_t) l * bins;
        for (size_t j = 0; j < bins; ++j)
        {
            const double pos = startSample + (double) j * binWidth;
            // The range is rounded outwards so no sample falls between two bins: with bins of 30.5
            // samples, the one at 30.5 reads 30 up to 61. Zoomed in, a bin narrower than a sample
            // still reads one, so neighbouring bins repeat it.
            const auto a = (juce::int64) std::floor (pos);
            const auto b = std::max ((juce::int64) std::ceil (pos + binWidth), a + 1);
            const auto peak = pyramid.getPeakForSampleRange (a, b, (size_t) l);
            lane[j] = { peak.min, peak.max, peak.rms };
        }
    }

    // Deeply zoomed out, neighbouring bins are blended so the envelope does not shimmer.
    if (span / (double) width >= 2048.0 && bins > 2)
    {
        for (int l = 0; l < lanes; ++l)
        {
            auto* lane = out.data() + (size_t) l * bins;
            // The lane is overwritten in place, so the value before blending is carried along;
            // reading lane[j - 1] would smear each bin into all that follow. Maxima of 0, 1, 0
            // turn the middle one into 0.5. The two end bins and the rms stay as they are.
            Entry previous = lane[0]; // unblended
            for (size_t j = 1; j + 1 < bins; ++j)
            {
                const Entry current = lane[j];
                lane[j].min = 0.25f * previous.min + 0.5f * current.min + 0.25f * lane[j + 1].min;
                lane[j].max = 0.25f * previous.max + 0.5f * current.max + 0.25f * lane[j + 1].max;
                previous = current;
            }
        }
    }
    return (size_t) lanes * bins;
}
} // namespace

//==============================================================================
// The compute device: worker threads that run the kernel over bands of columns, two
// reusable buffer slots, and the delivery of finished images to the message thread.
class WaveformMetalRenderer::Impl
{
public:
    struct BufferSlot
    {
        std::vector<Entry> peakBuffer;
        std::vector<std::uint32_t> pixelBuffer;
        WaveformParams paramsBuffer;
        // Shared with the command that uses the slot, whose last job clears it.
        std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>> (false);
    };

    static std::unique_ptr<Impl> make (Priority priority)
    {
        if (deviceDisabledForTesting.load())
            return nullptr;
        const int cores = UsableCores::count();
        // One usable core is left out where there is more than one: 2 cores give one thread, 8
        // give the upper limit of four.
        return std::unique_ptr<Impl> (new Impl (std::clamp (cores - 1, 1, 4), priority));
    }

    juce::ThreadPool& getWorkers() noexcept { return workers; }

    // Waiting here is essential, since commands point straight into the slots of this object. The
    // flag is lowered first, so a result already posted is dropped when its turn comes, and
    // callers must expect that callback not to run.
    ~Impl()
    {
        alive->store (false);
        // Running bands finish (a few milliseconds); their deliveries find `alive` false.
        workers.removeAllJobs (true, -1);
        ThreadStopping::endPoolThreads (workers, -1);
    }

    // A pyramid render: its input is read on a worker. Message thread.
    void submit (std::shared_ptr<const WaveformPeakPyramid> pyramid, double startSeconds, double endSeconds,
                 const WaveformParams& params, Callback callback)
    {
        auto command = makeCommand (params, true, "async command buffer error", std::move (callback));
        command->pyramid = std::move (pyramid);
        command->startSeconds = startSeconds;
        command->endSeconds = endSeconds;
        start (std::move (command));
    }

    // A render of entries made by the caller. Message thread.
    void submit (std::vector<Entry>&& entries, const WaveformParams& params, const char* errorText, Callback callback)
    {
        auto command = makeCommand (params, false, errorText, std::move (callback));
        command->ownedEntries = std::move (entries);
        command->entryBuffer = &command->ownedEntries;
        start (std::move (command));
    }

    // An empty image for a refused call, still delivered later on the message thread.
    void refuse (Callback callback) const { post (alive, std::move (callback), {}); }

    static juce::Image readPixels (const std::uint32_t* pixels, int width, int height)
    {
        // The image is created uncleared because every pixel is written below. Rows are copied one
        // at a time, as an image line may be longer than width * 4 bytes.
        juce::Image image (juce::Image::ARGB, width, height, false);
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
        {
            auto* row = data.getLinePointer (y);
            if (data.pixelStride == 4)
            {
                std::memcpy (row, pixels + (size_t) y * (size_t) width, (size_t) width * 4);
            }
            else
            {
                for (int x = 0; x < width; ++x)
                    data.setPixelColour (x, y, juce::Colour ((juce::uint8) 0, 0, 0, (juce::uint8) (pixels[(size_t) y * (size_t) width + (size_t) x] >> 24)));
            }
        }
        return image;
    }

    std::atomic<int> oneOffRenders { 0 };

private:
    // Everything one render needs, shared by its jobs and freed with the last of them. Workers
    // meet at only three points: the once flag for filling the input, nextBand for handing out
    // work and jobsLeft for finding the last job.
    struct Command
    {
        const Entry* entries = nullptr;
        std::uint32_t* pixels = nullptr;
        WaveformParams params;
        // Grown only, never shrunk: a slot's buffers are reused across renders.
        std::vector<Entry>* entryBuffer = nullptr;
        std::vector<std::uint32_t>* pixelBuffer = nullptr;
        std::vector<Entry> ownedEntries;
        std::vector<std::uint32_t> ownedPixels;
        std::shared_ptr<const WaveformPeakPyramid> pyramid; // read into entryBuffer first, when set
        double startSeconds = 0.0, endSeconds = 0.0;
        std::once_flag prepared;
        // Needs no atomic: it is written only inside call_once, which every job passes before
        // reading it.
        bool failed = false;
        std::shared_ptr<std::atomic<bool>> busy;
        std::shared_ptr<std::atomic<bool>> alive;
        Callback callback;
        const char* errorText = "";
        int bands = 0;
        std::atomic<int> nextBand { 0 };
        std::atomic<int> jobsLeft { 0 };
    };

    Impl (int threads, Priority priority) : workers (threads)
    {
        if (priority == Priority::background)
            WorkerPriority::lowerPoolThreads (workers, WorkerPriority::Level::window, "waveform strip");
        else if (priority == Priority::drawnAhead)
            WorkerPriority::lowerPoolThreads (workers, WorkerPriority::Level::library, "drawn ahead");
        else
            WorkerPriority::namePoolThreads (workers, "waveform");
    }

    // Takes a slot's buffers (or one-off buffers when both are busy); the first worker to
    // start fills them.
    std::shared_ptr<Command> makeCommand (const WaveformParams& params, bool useSlots, const char* errorText,
                                          Callback callback)
    {
        auto command = std::make_shared<Command>();
        command->params = params;
        command->callback = std::move (callback);
        command->alive = alive;
        command->errorText = errorText;

        // Slots are tried in turn, beginning with the one not used last. Only this method marks a
        // slot busy, and it runs on the message thread, while workers merely clear the flag; the
        // test and the later store therefore cannot collide with another claim.
        BufferSlot* slot = nullptr;
        if (useSlots)
        {
            const int first = nextSlot % 2, second = (nextSlot + 1) % 2;
            if (! slots[first].busy->load())
                slot = &slots[first];
            else if (! slots[second].busy->load())
                slot = &slots[second];
        }

        if (slot != nullptr)
        {
            slot->paramsBuffer = params;
            slot->busy->store (true);
            nextSlot = slot == &slots[0] ? 1 : 0;
            command->entryBuffer = &slot->peakBuffer;
            command->pixelBuffer = &slot->pixelBuffer;
            command->busy = slot->busy;
        }
        else
        {
            if (useSlots)
                ++oneOffRenders;
            command->entryBuffer = &command->ownedEntries;
            command->pixelBuffer = &command->ownedPixels;
        }
        return command;
    }

    void start (std::shared_ptr<Command> command)
    {
        // Rounds up, so 800 columns make 25 bands and 33 make two, the second with a single
        // column.
        command->bands = (int) ((command->params.width + columnsPerBand - 1) / columnsPerBand);
        const int jobs = std::max (1, std::min (workers.getNumThreads(), command->bands));
        // Set before any job is queued: a fast job could otherwise count down from 0 and the last
        // one would not be recognised.
        command->jobsLeft = jobs;
        for (int i = 0; i < jobs; ++i)
            PoolJobs::add (workers, [command] { runBands (*command); });
    }

    // Static, with its own hold on the flag, so a posted message touches nothing of the device
    // once that is gone.
    static void post (std::shared_ptr<std::atomic<bool>> alive, Callback callback, juce::Image image)
    {
        juce::MessageManager::callAsync ([alive = std::move (alive), callback = std::move (callback), image]
                                         {
                                             if (alive->load() && callback)
                                                 callback (image);
                                         });
    }

    // Runs once per command, on the first worker to arrive. Exceptions such as a failed allocation
    // are caught here: leaving call_once by one would let the next worker try again and would
    // carry the exception out of the pool job.
    static void prepare (Command& c)
    {
        try
        {
            const size_t pixelCount = (size_t) c.params.width * c.params.height;
            if (c.pixelBuffer->size() < pixelCount)
                c.pixelBuffer->resize (pixelCount);
            if (c.pyramid != nullptr)
            {
                fillPyramidEntries (*c.pyramid, (int) c.params.width, c.startSeconds, c.endSeconds, *c.entryBuffer);
                // Lets go of the pyramid as soon as it has been read, not when the drawing ends.
                c.pyramid.reset();
                if (testHookInputRead)
                    testHookInputRead();
            }
            // The addresses are taken only now, because growing a vector may move its contents.
            c.entries = c.entryBuffer->data();
            c.pixels = c.pixelBuffer->data();
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog (juce::String ("WaveformMetal: ") + c.errorText + ": " + e.what());
            c.failed = true;
        }
    }

    static void runBands (Command& c)
    {
        deviceHold().waitWhileHeld();
        // The others wait for the one that reads the input: a fraction of a band's time.
        std::call_once (c.prepared, [&c] { prepare (c); });
        // Each job takes bands until none are left, so a slow worker does not hold up a fixed
        // share. Bands cover separate columns and the pixel writes need no lock. After a failure
        // the loop is skipped, but the job still counts down below and the empty image is
        // delivered.
        for (int band = c.failed ? c.bands : c.nextBand++; band < c.bands; band = c.nextBand++)
        {
            const auto from = (std::uint32_t) (band * columnsPerBand);
            const auto to = std::min (c.params.width, from + (std::uint32_t) columnsPerBand);
            for (auto x = from; x < to; ++x)
                kernelColumn (c.entries, c.params, x, c.pixels);
        }
        // Jobs are counted rather than bands handed out: when the counter runs out, other workers
        // may still be drawing their last band.
        if (--c.jobsLeft == 0)
            complete (c);
    }

    static void complete (Command& c)
    {
        juce::Image image;
        try
        {
            if (! c.failed)
                image = readPixels (c.pixels, (int) c.params.width, (int) c.params.height);
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog (juce::String ("WaveformMetal: ") + c.errorText + ": " + e.what());
            image = {};
        }
        // The slot is freed only after its pixels have been copied, or a new render could
        // overwrite them, and before the result is posted, so a callback that renders again finds
        // it available.
        if (c.busy != nullptr)
            c.busy->store (false);
        post (c.alive, std::move (c.callback), image);
    }

    BufferSlot slots[2];
    int nextSlot = 0;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    // Declared last and so destroyed first, while the slots and flags its jobs use still exist.
    juce::ThreadPool workers;
};

//==============================================================================
std::function<void()> WaveformMetalRenderer::testHookInputRead;

WaveformMetalRenderer::WaveformMetalRenderer (Priority priority) : impl (Impl::make (priority)) {}

WaveformMetalRenderer::~WaveformMetalRenderer() = default;

int WaveformMetalRenderer::getOneOffRenderCount() const noexcept
{
    return impl != nullptr ? impl->oneOffRenders.load() : 0;
}

juce::ThreadPool* WaveformMetalRenderer::getWorkerPool() noexcept
{
    return impl != nullptr ? &impl->getWorkers() : nullptr;
}

WaveformMetalRenderer::WaveformParams WaveformMetalRenderer::buildParams (int width, int height, int lanes,
                                                                          size_t peakCount, float gain, juce::Colour c0,
                                                                          juce::Colour c1, bool flatten,
                                                                          float samplesPerPixel)
{
    const auto rects = WaveformLaneLayout::build (height, (size_t) lanes);
    WaveformMetalRenderer::WaveformParams p;
    p.width = (std::uint32_t) width;
    p.height = (std::uint32_t) height;
    p.numLanes = (std::uint32_t) lanes;
    p.peakCount = (std::uint32_t) peakCount;
    p.lane0Y = (std::uint32_t) rects[0].top;
    p.lane0H = (std::uint32_t) rects[0].height;
    if (lanes > 1)
    {
        p.lane1Y = (std::uint32_t) rects[1].top;
        p.lane1H = (std::uint32_t) rects[1].height;
    }
    p.lane0Color = c0.getARGB();
    p.lane1Color = c1.getARGB();
    // Keeps the gain between 0.05 and 16, so even a gain of 0 leaves the signal slightly visible.
    p.displayGain = gain < 0.05f ? 0.05f : std::min (gain, 16.0f);
    p.samplesPerPixel = samplesPerPixel;
    p.flattenGradient = flatten ? 1u : 0u;
    return p;
}

std::vector<WaveformMetalRenderer::Entry> WaveformMetalRenderer::pyramidEntries (const WaveformPeakPyramid& pyramid,
                                                                                int width, double startSeconds,
                                                                                double endSeconds)
{
    std::vector<Entry> entries;
    // The argument is evaluated first: the fill grows the vector and returns its count, and the
    // resize then sets exactly that size, or 0 for an empty range.
    entries.resize (fillPyramidEntries (pyramid, width, startSeconds, endSeconds, entries));
    return entries;
}

void WaveformMetalRenderer::renderAsync (std::shared_ptr<const WaveformPeakPyramid> pyramid, int width, int height,
                                         double startSeconds, double endSeconds, float gain, juce::Colour lane0Colour,
                                         juce::Colour lane1Colour, bool flatten, Callback callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (impl == nullptr)
    {
        // No device: nobody to deliver through, so the empty answer is posted here.
        juce::MessageManager::callAsync ([callback = std::move (callback)] { if (callback) callback ({}); });
        return;
    }
    // Refusals are posted like results, so the callback does not run inside this call and a caller
    // need not be prepared for re-entry.
    if (pyramid == nullptr || ! pyramid->isValid() || width < 1 || height < 1)
        return impl->refuse (std::move (callback));

    const int lanes = (int) std::min<size_t> (pyramid->channels.size(), 2);
    const double span = (endSeconds - startSeconds) * pyramid->sampleRate;
    if (lanes < 1 || ! (span > 0.0))
        return impl->refuse (std::move (callback));

    const auto params = buildParams (width, height, lanes, (size_t) width * 4, gain, lane0Colour, lane1Colour, flatten,
                                     (float) (span / (double) width));
    impl->submit (std::move (pyramid), startSeconds, endSeconds, params, std::move (callback));
}

// Draws directly from sample arrays, one entry per sample. The samples are copied before the call
// returns, so the caller's arrays need not outlive it; the cost of that copy falls on the message
// thread.
void WaveformMetalRenderer::renderAsyncRaw (const float* const* channels, int numChannels, juce::int64 numFrames,
                                            double sampleRate, int width, int height, double startSeconds,
                                            double endSeconds, float gain, juce::Colour lane0Colour,
                                            juce::Colour lane1Colour, bool flatten, Callback callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (impl == nullptr)
    {
        juce::MessageManager::callAsync ([callback = std::move (callback)] { if (callback) callback ({}); });
        return;
    }
    if (startSeconds >= endSeconds || height < 1 || width < 1 || ! (sampleRate > 0.0) || numFrames < 1
        || numChannels < 1 || channels == nullptr)
        return impl->refuse (std::move (callback));

    const int lanes = std::min (numChannels, 2);
    // The range is rounded outwards and one sample more is taken, then cut to the data. From 0.25
    // s to 0.5 s at 48000 Hz it covers samples 12000 to 24000, a count of 12001.
    const auto first = std::max ((juce::int64) 0, (juce::int64) std::floor (startSeconds * sampleRate));
    const auto last = std::min ((juce::int64) std::ceil (endSeconds * sampleRate) + 1, numFrames);
    const auto count = last - first;
    // A range wholly outside the data leaves nothing to draw, and the count has to fit the 32-bit
    // peakCount.
    if (count <= 0 || count > (juce::int64) std::numeric_limits<std::uint32_t>::max() / 2)
        return impl->refuse (std::move (callback));
    if (channels[0] == nullptr || (numChannels >= 2 && channels[1] == nullptr))
        return impl->refuse (std::move (callback));

    std::vector<Entry> entries ((size_t) lanes * (size_t) count);
    for (int l = 0; l < lanes; ++l)
    {
        auto* lane = entries.data() + (size_t) l * (size_t) count;
        const float* src = channels[l] + first;
        for (juce::int64 f = 0; f < count; ++f)
            lane[f] = { src[f], src[f], 0.0f };
    }

    const auto params = buildParams (width, height, lanes, (size_t) count, gain, lane0Colour, lane1Colour, flatten,
                                    (float) ((endSeconds - startSeconds) * sampleRate / (double) width));
    impl->submit (std::move (entries), params, "renderAsyncRaw error", std::move (callback));
}
