#pragma once

#include <string>
#include <vector>

#include "Utility/Spectrum.h"
#include "Utility/Vector3.h"

namespace ZendralAlgorithm {

class Scene_zendral;

// The path tracer's medium sampled at the voxels, for comparisons with other
// renderers: extinction per volume unit and scattering albedo (the transfer
// function's Diffuse) of every voxel, x fastest. Voxel (i, j, k) lies at
// (i, j, k) x spacing in volume coordinates, so a reader that puts samples at
// cell centres (as Mitsuba's grid volume does) takes cellBoxMin..cellBoxMax,
// half a voxel beyond the first and last voxel; the renderer's medium fills
// only the crop box [boxMin, boxMax].
struct MediumGrids {
    Vector3u resolution;
    Vector3f spacing;
    Vector3f boxMin, boxMax;
    Vector3f cellBoxMin, cellBoxMax;
    std::vector<float> extinction;
    std::vector<Spectrum3> albedo;
};

// Deterministic; reads the host arrays and tables, so it works on either path.
// The scene's majorant grid is brought up to date on the host first. False
// without an intensity channel.
bool exportMediumGrids(Scene_zendral& scene, MediumGrids& grids);

// Writes one grid in Mitsuba's binary volume format (version 3, float32),
// channels interleaved per voxel. False when the file cannot be written.
bool writeVolFile(const std::string& path, const Vector3u& resolution, int channels, const Vector3f& boxMin,
                  const Vector3f& boxMax, const float* data);

}  // namespace ZendralAlgorithm
