#pragma once

#include <math.h>

#include <type_traits>

#include "Device/MirroredArray.h"
#include "Utility/HostDevice.h"

namespace ZendralAlgorithm {

// The tables of a Distribution2D as kernels read them: piecewise-constant over a grid of
// columnCount x rowCount cells, rows first (the marginal), then a column within the row.
struct Distribution2DView {
    unsigned int columnCount = 0;
    unsigned int rowCount = 0;
    zdl::MirroredArray<float> func;            // columnCount x rowCount weights
    zdl::MirroredArray<float> marginalFunc;    // rowCount row sums
    zdl::MirroredArray<float> conditionalCdf;  // (columnCount + 1) per row
    zdl::MirroredArray<float> marginalCdf;     // rowCount + 1
    float marginalIntegral = 0.0f;

    ZDL_HOST_DEVICE bool empty() const { return columnCount == 0 || rowCount == 0 || !func.get(); }

    // One step over a cumulative table C of n intervals with weights F summing to total:
    // the continuous position and the probability of the interval it falls in.
    ZDL_HOST_DEVICE static float sampleStep(const float* cdf, const float* weights, float total, unsigned int n,
                                            float u, float& probability)
    {
        if (n <= 1) {
            probability = 1.0f;
            return static_cast<float>(n) - 1.0f;
        }
        unsigned int lo = 0, hi = n;
        while (lo < hi - 1) {
            const unsigned int mid = (lo + hi) / 2;
            if (cdf[mid] > u)
                hi = mid;
            else
                lo = mid;
        }
        const float d = cdf[lo + 1] - cdf[lo];
        const float offset = d > 0.0f ? (u - cdf[lo]) / d : 0.0f;
        probability = total > 0.0f ? weights[lo] / total : 1.0f;
        float position = static_cast<float>(lo) + offset;
        if (static_cast<unsigned int>(position) >= n)
            position = static_cast<float>(n - 1);
        return position;
    }

    // A continuous (row, column) drawn from (u1, u2) in [0, 1), and the probability of its cell.
    ZDL_HOST_DEVICE void sampleContinuous(float u1, float u2, float& row, float& column, float& probability) const
    {
        float pRow = 0.0f, pColumn = 0.0f;
        row = sampleStep(marginalCdf.get(), marginalFunc.get(), marginalIntegral, rowCount, u1, pRow);
        const unsigned int r = static_cast<unsigned int>(row);
        const float* f = func.get() + static_cast<size_t>(r) * columnCount;
        const float* c = conditionalCdf.get() + static_cast<size_t>(r) * (columnCount + 1);
        column = sampleStep(c, f, marginalFunc.get()[r], columnCount, u2, pColumn);
        probability = pRow * pColumn;
    }

    // Probability of the cell that holds the normalised position (u along the columns, v
    // along the rows), as sampleContinuous would give it.
    ZDL_HOST_DEVICE float cellProbability(float u, float v) const
    {
        if (!(marginalIntegral > 0.0f))
            return 0.0f;
        const unsigned int column = clampIndex(u * static_cast<float>(columnCount), columnCount);
        const unsigned int row = clampIndex(v * static_cast<float>(rowCount), rowCount);
        return func.get()[static_cast<size_t>(row) * columnCount + column] / marginalIntegral;
    }

    ZDL_HOST_DEVICE static unsigned int clampIndex(float x, unsigned int n)
    {
        if (!(x > 0.0f))
            return 0;
        const unsigned int i = static_cast<unsigned int>(x);
        return i < n ? i : n - 1;
    }
};

static_assert(std::is_trivially_copyable_v<Distribution2DView>);

}  // namespace ZendralAlgorithm
