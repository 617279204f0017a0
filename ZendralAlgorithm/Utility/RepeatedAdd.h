#pragma once

#include <math.h>
#include <string.h>

#include <cstdint>

#include "Utility/FloatLimits.h"
#include "Utility/HostDevice.h"

namespace ZendralAlgorithm {

// The value of n single-precision additions t = t + step, bit for bit, in a
// few operations per binade of t instead of n: a marcher that skips samples
// lands on exactly the positions it would have reached step by step.
//
// Within one binade of t every float is a multiple of its ulp u, so t + step
// rounds to t + delta with the same delta = u · round(step / u) each time, as
// long as the exact sum stays below the binade's end and step / u is no tie
// (a tie rounds by the parity of t). Those cases, and anything that is not a
// positive finite pair, take single additions.
ZDL_HOST_DEVICE inline float repeatedAdd(float t, float step, std::uint32_t n)
{
    const bool regular = t > 0.0f && step > 0.0f && t < kNoBoundary && step < kNoBoundary;
    while (n > 0) {
        const float next = t + step;
        if (!regular || next == t) {
            // Stuck or not regular: what single additions give.
            if (next == t)
                return t;
            t = next;
            --n;
            continue;
        }
        std::uint32_t bits;
        memcpy(&bits, &t, sizeof(bits));
        const std::uint32_t exponent = bits >> 23;  // t > 0: the biased exponent
        if (exponent < 24 || exponent > 253) {      // ulp subnormal, or no binade above
            t = next;
            --n;
            continue;
        }
        const std::uint32_t endBits = (exponent + 1) << 23, ulpBits = (exponent - 23) << 23;
        float end, ulp;                             // t in [end / 2, end), ulp = end · 2^-24
        memcpy(&end, &endBits, sizeof(end));
        memcpy(&ulp, &ulpBits, sizeof(ulp));
        const float delta = next - t;          // exact: both are multiples of ulp below 2 · end
        const float rest = step - delta;       // exact (Sterbenz, or delta = 0)
        if (next >= end || rest == 0.5f * ulp || rest == -0.5f * ulp) {
            t = next;
            --n;
            continue;
        }
        // Additions k = 0 .. m - 1 from t whose exact sums t + k · delta + step
        // stay below end - ulp round to t + (k + 1) · delta.
        const double room = (static_cast<double>(end) - ulp - step - t) / delta;
        double m = floor(room);  // k may reach floor(room) - 1 ... kept one short for rounding in room
        if (m > static_cast<double>(n))
            m = static_cast<double>(n);
        if (m < 1.0) {
            t = next;
            --n;
            continue;
        }
        const std::uint32_t count = static_cast<std::uint32_t>(m);
        t = t + static_cast<float>(count) * delta;  // exact: a multiple of ulp below end
        n -= count;
    }
    return t;
}

}  // namespace ZendralAlgorithm
