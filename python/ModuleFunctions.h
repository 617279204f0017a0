#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

// The eleven functions of pyzendral_core.
namespace pyzendral {

using ImageArray = pybind11::array_t<std::uint8_t, 0>;

std::string helloWorld();
void help();
void init();
void release();

bool initSceneFromSceneFile(std::string sceneFile, std::string datamapperFile);
bool initSceneFromDcm(std::string dcmFilesDir, const pybind11::kwargs& keywords);

bool rotateVolumeXYAxis(int xAdd, int yAdd);
bool rendering(int spp, const pybind11::kwargs& keywords);
bool renderedResultSaveToPng(const pybind11::kwargs& keywords);
bool copyFinalResultUchar4Buffer(ImageArray img);
ImageArray getFinalResultUchar4Buffer();

}  // namespace pyzendral
