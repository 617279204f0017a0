// Writes the starting inputs of every fuzz target into OUT/<target>/: small valid files
// of each kind, so the fuzzers begin inside the formats instead of guessing them.
//   make_seeds OUT PRESETS_FOLDER
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "DicomSlice.h"

namespace fs = std::filesystem;
using zendral_fuzz::DicomSliceFields;

namespace {

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The slices differ in what the loader and GDCM branch on: codec, element type,
// samples, frames and the geometry texts. All lie 2 mm above the series target's first slice.
std::vector<std::pair<std::string, DicomSliceFields>> dicomSlices()
{
    using TS = gdcm::TransferSyntax;
    using PF = gdcm::PixelFormat;
    DicomSliceFields base;
    base.position = "0\\0\\2";
    base.sliceLocation = "2";
    auto with = [&](auto edit) {
        DicomSliceFields s = base;
        edit(s);
        return s;
    };
    return {
        {"explicit_le_int16", base},
        {"implicit_le_int16", with([](DicomSliceFields& s) { s.syntax = TS::ImplicitVRLittleEndian; })},
        {"explicit_be_int16", with([](DicomSliceFields& s) { s.syntax = TS::ExplicitVRBigEndian; })},
        {"rle_int16", with([](DicomSliceFields& s) { s.syntax = TS::RLELossless; })},
        {"jpeg_lossless_int16", with([](DicomSliceFields& s) { s.syntax = TS::JPEGLosslessProcess14_1; })},
        {"jpegls_int16", with([](DicomSliceFields& s) { s.syntax = TS::JPEGLSLossless; })},
        {"jpeg2000_int16", with([](DicomSliceFields& s) { s.syntax = TS::JPEG2000Lossless; })},
        {"rescaled_uint16", with([](DicomSliceFields& s) {
             s.format = PF(1, 16, 12, 11, 0);  // samples, bits allocated, stored, high bit, unsigned
             s.slope = 0.5;
             s.intercept = -1024;
         })},
        {"mr_uint8", with([](DicomSliceFields& s) {
             s.format = PF::UINT8;
             s.modality = "MR";
             s.sliceLocation.clear();
         })},
        {"int32_no_geometry", with([](DicomSliceFields& s) {
             s.format = PF::INT32;
             s.position.clear();
             s.orientation.clear();
             s.sliceLocation.clear();
         })},
        {"rgb_uint8", with([](DicomSliceFields& s) { s.format = PF(3, 8, 8, 7, 0); })},
        {"two_frames_int16", with([](DicomSliceFields& s) { s.frames = 2; })},
        {"oblique_int16", with([](DicomSliceFields& s) {
             s.orientation = "0.866\\0.5\\0\\-0.5\\0.866\\0";
             s.pixelSpacing = "0.7\\0.9";
             s.thickness = "1.25";
         })},
    };
}

const char* const kSmallTransferFunction =
    "Zendral transfer function: two nodes\n"
    "DataMapperMode DM_Mode_CLTF\n"
    "SLTF_Start\n"
    "GlobalDensityScale 2\n"
    "NormalizedIntensity 0\nOpacity 0\nDiffuse 1 0.5 0.25\nHG_Phase -0.3\n"
    "NormalizedIntensity 1\nOpacity 1\nDiffuse 0 0.5 1\nHG_Phase 0.3\n"
    "SLTF_End\n";

std::vector<unsigned char> rawInput(int32_t format, uint16_t x, uint16_t y, uint16_t z, std::size_t elementBytes)
{
    std::vector<unsigned char> bytes = {static_cast<unsigned char>(format + 1),
                                        static_cast<unsigned char>(x), static_cast<unsigned char>(x >> 8),
                                        static_cast<unsigned char>(y), static_cast<unsigned char>(y >> 8),
                                        static_cast<unsigned char>(z), static_cast<unsigned char>(z >> 8)};
    const std::size_t content = std::size_t(x) * y * z * elementBytes;
    for (std::size_t i = 0; i < content; ++i)
        bytes.push_back(static_cast<unsigned char>(i * 29 + 3));
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_seeds OUT PRESETS_FOLDER" << std::endl;
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path presets = argv[2];
    for (const char* target : {"dicom", "dicom_series", "transfer_function", "scene_file", "raw_volume"})
        fs::create_directories(out / target);

    for (const auto& [name, slice] : dicomSlices()) {
        const fs::path file = out / "dicom" / (name + ".dcm");
        if (!zendral_fuzz::writeDicomSlice(file.string(), slice)) {
            std::cerr << "make_seeds: GDCM cannot write " << name << std::endl;
            return 1;
        }
        fs::copy_file(file, out / "dicom_series" / file.filename(), fs::copy_options::overwrite_existing);
    }

    // The shipped presets, and a small file with the rarer keywords.
    std::string firstPreset;
    for (const fs::directory_entry& entry : fs::directory_iterator(presets)) {
        if (entry.path().extension() != ".txt")
            continue;
        fs::copy_file(entry.path(), out / "transfer_function" / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
        if (firstPreset.empty() || entry.path().string() < firstPreset)
            firstPreset = entry.path().string();
    }
    if (firstPreset.empty()) {
        std::cerr << "make_seeds: no transfer-function presets in " << presets << std::endl;
        return 1;
    }
    writeText(out / "transfer_function" / "small.txt", kSmallTransferFunction);
    writeText(out / "transfer_function" / "other_mode.txt", "header\nDataMapperMode DM_Mode_DPMCLTF\n");

    // Scene file, NUL, transfer-function file.
    const std::string sceneText =
        "# scene\nFilm_Begin\nFilm_End\nMedicalVolumeData_Begin\nMedicalVolumeData_End\n"
        "VisLight_Begin\nVisLight_End\nCamera_Begin\nCamera_End\n";
    writeText(out / "scene_file" / "small.txt", sceneText + '\0' + kSmallTransferFunction);
    std::ifstream preset(firstPreset, std::ios::binary);
    writeText(out / "scene_file" / "preset.txt",
              "Visualizer_Begin\nVisualizer_End\n" + std::string('\0', 1) +
                  std::string(std::istreambuf_iterator<char>(preset), std::istreambuf_iterator<char>()));

    // Every element type once; dataFormat codes as in VolumeFile.
    const std::size_t elementBytes[] = {1, 1, 2, 2, 4, 4, 4};
    for (int32_t format = 0; format < 7; ++format) {
        const std::vector<unsigned char> bytes = rawInput(format, 3, 2, 2, elementBytes[format]);
        std::ofstream(out / "raw_volume" / ("format" + std::to_string(format) + ".raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
