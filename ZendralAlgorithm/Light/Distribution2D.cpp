/*
 * Builds, uploads and frees the sampling tables of Distribution2D. build turns texel luminance
 * into per-cell weights, a normalised cumulative table for each row and a normalised marginal over
 * the row sums, all in host buffers. upload copies the four tables to device buffers, view hands
 * kernels their pointers, and release frees both copies. writeCheckImages draws samples through
 * the same view to build a histogram image.
 */
#include "Light/Distribution2D.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "Device/DeviceError.h"
#include "Utility/FileSystem.h"
#include "Utility/HostArray.h"
#include "Utility/ImageFiles.h"
#include "Utility/LibcRandom.h"
#include "Utility/Log.h"

namespace ZendralAlgorithm {

namespace {

constexpr const char kBuildMemory[] = "Unable to apply for sufficient memory.";
constexpr float kPiBelow = 3.1415925f;  // the float just below pi keeps the sine of the last row positive
constexpr int kCheckSamples = 8000000;

// Multiply-with-carry uniform numbers in [0, 1): 23 random bits as the mantissa of a float in [2, 4).
struct MultiplyWithCarry {
    std::uint32_t z, w;
    float next()
    {
        z = 36969u * (z & 65535u) + (z >> 16);
        w = 18000u * (w & 65535u) + (w >> 16);
        const std::uint32_t bits = (((z << 16) + w) & 0x007FFFFFu) | 0x40000000u;
        float x;
        std::memcpy(&x, &bits, sizeof x);
        // All-zero mantissa bits give x = 2 and a result of 0; all-set bits give just under 4 and
        // just under 1.
        return (x - 2.0f) * 0.5f;
    }
};

}  // namespace

bool Distribution2D::build(const Spectrum4* texels, unsigned int nu, unsigned int nv)
{
    columnCount = nu;
    rowCount = nv;
    const std::size_t cells = std::size_t(nu) * nv;
    // Each failure logs kBuildMemory at this line, and the chain stops at the first failure. The
    // conditional table holds one row more than the nv rows written below; zeroing keeps that row
    // defined.
    if (!m_func.allocateHost(cells, false, kBuildMemory) ||
        !m_conditionalCdf.allocateHost((std::size_t(nv) + 1) * (nu + 1), true, kBuildMemory) ||
        !m_marginalCdf.allocateHost(std::size_t(nv) + 1, false, kBuildMemory) ||
        !m_marginalFunc.allocateHost(nv, false, kBuildMemory))
        return false;
    float* func = m_func.host();
    float* conditional = m_conditionalCdf.host();
    float* marginal = m_marginalCdf.host();
    float* rowSums = m_marginalFunc.host();
    for (unsigned int i = 0; i < nv; ++i) {
        // Rows are weighted by the sine at their centre angle, so rows near the poles shrink. With
        // nv = 4, row 0 gets about sin(pi/8) ≈ 0.38 and row 1 about sin(3pi/8) ≈ 0.92.
        const float s = std::sin((static_cast<float>(i) + 0.5f) * kPiBelow / static_cast<float>(nv));
        float* f = func + std::size_t(i) * nu;
        float* c = conditional + std::size_t(i) * (nu + 1);
        for (unsigned int j = 0; j < nu; ++j) {
            const Spectrum4& t = texels[std::size_t(i) * nu + j];
            // Luminance is a weighted sum of green, red and blue; alpha does not count.
            f[j] = s * (0.71516f * t.g + 0.212671f * t.r + 0.072169f * t.b);
        }
        // Prefix sums are then normalised: weights [1, 3] give c = [0, 1, 4], a row sum of 4, then
        // [0, 0.25, 1].
        c[0] = 0.0f;
        for (unsigned int j = 1; j <= nu; ++j)
            c[j] = c[j - 1] + f[j - 1];
        rowSums[i] = c[nu];
        if (rowSums[i] != 0.0f) {
            for (unsigned int j = 1; j <= nu; ++j)
                c[j] /= rowSums[i];
        } else {
            // A row of zero weight gets a uniform table, such as [0, 0.5, 1] for nu = 2.
            // sampleStep then gives each column probability 1 through the zero total.
            for (unsigned int j = 1; j <= nu; ++j)
                c[j] = static_cast<float>(j) / static_cast<float>(nu);
        }
    }
    // The marginal is built the same way over the row sums: sums [4, 0] give [0, 4, 4], normalised
    // to [0, 1, 1]. marginalIntegral keeps the raw 4 for probabilities.
    marginal[0] = 0.0f;
    for (unsigned int i = 1; i <= nv; ++i)
        marginal[i] = marginal[i - 1] + rowSums[i - 1];
    marginalIntegral = marginal[nv];
    if (marginalIntegral != 0.0f) {
        for (unsigned int i = 1; i <= nv; ++i)
            marginal[i] /= marginalIntegral;
    } else {
        for (unsigned int i = 1; i <= nv; ++i)
            marginal[i] = static_cast<float>(i) / static_cast<float>(nv);
    }
    return true;
}

bool Distribution2D::writeCheckImages() const
{
    // All four host tables exist only after a successful build.
    if (!func() || !marginalFunc() || !conditionalCdf() || !marginalCdf()) {
        ZLOG_ERROR("No probability density map generated");
        return false;
    }
    // Check pictures only where the module's init() made their folder.
    if (!isDirectory("Save/TestInfo"))
        return true;
    const unsigned int nu = columnCount, nv = rowCount;
    // Saved as an (nu + 1) x nv image, one cumulative row per image row.
    savePngFromPlanes("Save/TestInfo/EnvironmentLight_Cdf_2D.png", {conditionalCdf()}, nu + 1, nv);
    HostArray<float> histogram = allocateHostArray<float>(std::size_t(nu) * nv, true);
    if (!histogram) {
        ZLOG_ERROR("Unable to apply for sufficient memory");
        return false;
    }
    // The histogram's samples are seeded from the clock by a generator of its own, so the
    // check leaves the scene's draws where they were.
    LibcRandom clock(static_cast<std::uint32_t>(std::time(nullptr)));
    // Two scaled draws from the clock-seeded generator become the multiply-with-carry seeds.
    const std::uint32_t w = static_cast<std::uint32_t>(clock.next() / 32768.0 * 23398.0);
    const std::uint32_t z = static_cast<std::uint32_t>(clock.next() / 32768.0 * 44765.0);
    MultiplyWithCarry rng{z, w};
    const Distribution2DView tables = view();
    for (int i = 0; i < kCheckSamples; ++i) {
        const float u1 = rng.next();
        const float u2 = rng.next();
        float row, column, probability;
        tables.sampleContinuous(u1, u2, row, column, probability);
        // Truncating the continuous position gives the cell. sampleStep keeps positions below nv
        // and nu, so the index stays inside the histogram.
        histogram[std::size_t(row) * nu + std::size_t(column)] += probability;
    }
    savePngNormalized("Save/TestInfo/EnvironmentLight_sampled_2D_vec.png", {histogram.get()}, nu, nv);
    return true;
}

bool Distribution2D::upload()
{
    onDevice = 1;
    const std::size_t nu = columnCount, nv = rowCount;
    const std::size_t conditional = (nu + 1) * (nv + 1);
    // The buffers are not zero-filled, because each upload below overwrites them whole. The chain
    // stops at the first failure, reporting kRunError.
    return m_conditionalCdf.allocateDevice(conditional, false, zdl::kRunError) &&
           m_marginalCdf.allocateDevice(nv + 1, false, zdl::kRunError) &&
           m_func.allocateDevice(nu * nv, false, zdl::kRunError) &&
           m_marginalFunc.allocateDevice(nv, false, zdl::kRunError) &&
           m_conditionalCdf.upload(conditional, zdl::kRunError) && m_marginalCdf.upload(nv + 1, zdl::kRunError) &&
           m_func.upload(nu * nv, zdl::kRunError) && m_marginalFunc.upload(nv, zdl::kRunError);
}

void Distribution2D::release()
{
    // Frees the host and device copies without logging. Views taken earlier must not be used after
    // this, and a new view() reports empty().
    m_func.reset();
    m_marginalFunc.reset();
    m_conditionalCdf.reset();
    m_marginalCdf.reset();
}

Distribution2DView Distribution2D::view() const
{
    // Copies pointers only; the view is usable while this object keeps its buffers.
    Distribution2DView v;
    v.columnCount = columnCount;
    v.rowCount = rowCount;
    v.func = m_func.view();
    v.marginalFunc = m_marginalFunc.view();
    v.conditionalCdf = m_conditionalCdf.view();
    v.marginalCdf = m_marginalCdf.view();
    v.marginalIntegral = marginalIntegral;
    return v;
}

}  // namespace ZendralAlgorithm
