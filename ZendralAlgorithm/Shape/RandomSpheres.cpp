/*
 * Appends spheres for a random preset, using four 15-bit draws per sphere from the caller's
 * generator. The result therefore depends on the generator's state and on the order in which
 * presets are generated.
 */
#include "Shape/RandomSpheres.h"

#include "Utility/Transform.h"

namespace ZendralAlgorithm {

void generateRandomSpheres(const RandomSpherePreset& preset, std::int32_t materialIndex, LibcRandom& random,
                           std::vector<Sphere>& spheres)
{
    // The low 15 bits: the range [0, 32768) the draws are scaled for.
    const auto draw15 = [&random] { return static_cast<float>(low15Bits(random.next())); };
    const Transform T = Translate(preset.translation[0], preset.translation[1], preset.translation[2]) *
                        RotateX(preset.rotationX) * RotateY(preset.rotationY);
    // Scaling a draw in [0, 32767] by 1/32768 maps it into [0, 1). A draw of 16384 lands halfway,
    // so lo 0 and hi 10 give 5, and hi itself is never reached.
    constexpr float s = 1.0f / 32768.0f;
    const auto& lo = preset.centerBoundMin;
    const auto& hi = preset.centerBoundMax;
    for (std::uint32_t i = 0; i < preset.count; ++i) {
        const float a = draw15();
        const float b = draw15();
        const float c = draw15();
        const float d = draw15();
        // The third draw sets x and the first sets z, the reverse of the draw order.
        const Vector3f local{lo[0] + (hi[0] - lo[0]) * c * s, lo[1] + (hi[1] - lo[1]) * b * s,
                             lo[2] + (hi[2] - lo[2]) * a * s};
        Sphere sphere;
        sphere.materialIndex = materialIndex;
        sphere.center = T.transformPoint(local);
        sphere.radius = preset.radiusMin + (preset.radiusMax - preset.radiusMin) * d * s;
        spheres.push_back(sphere);
    }
}

}  // namespace ZendralAlgorithm
