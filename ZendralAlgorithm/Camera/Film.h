#pragma once

#include <cstdint>
#include <string>

#include "Camera/FilmView.h"
#include "Device/MirroredBuffer.h"

namespace ZendralAlgorithm {

class FilmPreset;
class LibcRandom;
class ScenePreset;

// The film of an offline rendering: owns the planes its view points at (host arrays
// and device buffers that free themselves), keeps the pass counters, converts the
// running average to 8-bit output and saves it.
class Film : public FilmView {
public:
    Film();
    Film(const Film&) = delete;
    Film& operator=(const Film&) = delete;
    // Its owner writes the Destroy line through this, in the scene's member order.
    static void logDestroyed();

    // Also seeds the generator the random planes come from: with the preset's seed, or
    // from the clock when it has none.
    bool init(const FilmPreset& preset, float exposure, bool useGpu, LibcRandom& random);
    bool init(const ScenePreset& preset, LibcRandom& random);
    // Frees and rebuilds every plane for the preset's film size.
    bool buildBuffers(const FilmPreset& preset);
    // Once per pass, before rendering, from the generator; on the device path also copies
    // the plane over.
    bool fillRandomBuffer(LibcRandom& random);
    // Starts the next pass of the running average: n + 1, total + 1, inverse 1 / n.
    void advancePass();
    // Starts a new running average with the next pass.
    void restartAverage() { passCounter = 0; }
    // A new average that draws the first pass's numbers again: with the scene's generator
    // seeded afresh, the passes repeat bit for bit.
    void restartFromFirstPass()
    {
        passCounter = 0;
        totalPasses = 0;
    }

    // Host path: the whole accumulation to the host output.
    void convertOutput();
    // Device path: the device output back into the host output.
    bool copyOutputToHost();

    // Writes the host output as "Save/RenderedImages/" + name + ".png".
    bool saveImage(std::string name) const;
    // Copies the W x H x 4 output bytes.
    bool copyOutput(void* destination) const;
    // Device path: zeroes the feature planes (a new average, whichever renderer fills it).
    bool clearFeaturePlanes();
    // Copies the running averages, W x H each, row 0 first: the radiance and opacity, and
    // the albedo, normal and depth planes (zeros where the film has none: on the host path).
    bool copyPlanes(Spectrum4* radiance, Spectrum3* albedo, Vector3f* normal, float* depth) const;
    // Frees every buffer, the output and the watermark; the object stays usable.
    bool release();

    const FilmView& view() const { return *this; }

private:
    bool releaseBuffers();
    bool buildWatermark();
    bool releaseWatermark();
    // Points the view at the planes held now.
    void bindPlanes();

    zdl::MirroredBuffer<unsigned char> m_output;
    zdl::MirroredBuffer<Spectrum4> m_accumulation;
    zdl::MirroredBuffer<float> m_planeA;
    zdl::MirroredBuffer<float> m_planeB;
    zdl::MirroredBuffer<float> m_random;
    zdl::MirroredBuffer<Spectrum4> m_planeC;
    zdl::MirroredBuffer<float> m_gBuffers[GBufferPlaneCount];
    zdl::MirroredBuffer<Spectrum4> m_gBufferSpectrum;
    zdl::MirroredBuffer<float> m_watermark;
    zdl::DeviceBuffer<Spectrum3> m_albedo;
    zdl::DeviceBuffer<Vector3f> m_normal;
    zdl::DeviceBuffer<float> m_depth;
};

}  // namespace ZendralAlgorithm
