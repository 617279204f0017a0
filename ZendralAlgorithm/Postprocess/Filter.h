#pragma once

#include "Device/MirroredBuffer.h"
#include "Postprocess/FilterView.h"

namespace ZendralAlgorithm {

class ScenePreset;

// The outlier-removal post-process filter: owns the planes its view points at.
class Filter : public FilterView {
public:
    Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    // Its owner writes the Destroy line through this, in the scene's member order.
    static void logDestroyed();

    // Planes of the film's size.
    bool init(std::uint32_t filmWidth, std::uint32_t filmHeight, bool useGpu);
    bool init(const ScenePreset& preset);
    bool release();

    const FilterView& view() const { return *this; }

private:
    bool buildPlanes();
    void bindPlanes();

    zdl::MirroredBuffer<float> m_scalar1, m_scalar2;
    zdl::MirroredBuffer<Spectrum3> m_colour1, m_colour2;
    zdl::MirroredBuffer<Spectrum4> m_colourAlpha1, m_colourAlpha2;
};

}  // namespace ZendralAlgorithm
