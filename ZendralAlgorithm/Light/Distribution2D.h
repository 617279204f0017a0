#pragma once

#include <cstdint>

#include "Device/MirroredBuffer.h"
#include "Light/Distribution2DView.h"
#include "Utility/Spectrum.h"

namespace ZendralAlgorithm {

// A piecewise-constant 2-D distribution over the luminance of an equirectangular RGBA
// float grid, each row weighted by the sine of its polar angle, so that directions can be
// drawn in proportion to an environment image's brightness. Owns its host tables and,
// once uploaded, their device copies.
class Distribution2D {
public:
    // Builds the tables from nu x nv texels, row by row. A grid of zero weight is uniform.
    bool build(const Spectrum4* texels, unsigned int nu, unsigned int nv);
    void sampleContinuous(float u1, float u2, float& row, float& column, float& probability) const
    {
        view().sampleContinuous(u1, u2, row, column, probability);
    }
    // Writes the cumulative tables and a histogram of drawn samples under Save/TestInfo/.
    bool writeCheckImages() const;
    bool upload();
    void release();

    Distribution2DView view() const;

    std::int32_t onDevice = 0;
    unsigned int columnCount = 0;
    unsigned int rowCount = 0;
    float marginalIntegral = 0.0f;
    const float* func() const { return m_func.host(); }
    const float* marginalFunc() const { return m_marginalFunc.host(); }
    const float* conditionalCdf() const { return m_conditionalCdf.host(); }
    const float* marginalCdf() const { return m_marginalCdf.host(); }

private:
    zdl::MirroredBuffer<float> m_func;
    zdl::MirroredBuffer<float> m_conditionalCdf;
    zdl::MirroredBuffer<float> m_marginalCdf;
    zdl::MirroredBuffer<float> m_marginalFunc;
};

}  // namespace ZendralAlgorithm
