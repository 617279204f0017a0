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
#include "Shape/MeshReply.h"
#include "Utility/ImageFiles.h"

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

// Environment images for fuzz_image: the first byte chooses the suffix (0 .png, 1 .hdr,
// 2 .exr). A PNG from the library's writer, Radiance files run-length encoded (8 wide) and
// flat (4 wide), and an uncompressed float EXR of 2 x 1.
void writeImageSeeds(const fs::path& folder)
{
    const std::vector<unsigned char> rgba(8 * 4 * 4, 140);
    const fs::path png = folder / "png.tmp";
    ZendralAlgorithm::savePngRGBA8(png.string(), rgba.data(), 8, 4);
    std::ifstream in(png, std::ios::binary);
    writeText(folder / "small.png", '\0' + std::string(std::istreambuf_iterator<char>(in), {}));
    fs::remove(png);

    const std::string radiance = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    std::string rle = '\1' + radiance + "-Y 2 +X 8\n";
    for (int row = 0; row < 2; ++row) {
        rle += std::string("\2\2\0\x08", 4);
        // Per channel: a run; a run and a dump; a dump and a run; a run.
        rle += "\x88\x80" "\x84\x40\x04\x01\x41\x85\x10" "\x02\x30\x31\x86\x32" "\x88\x81";
    }
    writeText(folder / "rle.hdr", rle);
    writeText(folder / "flat.hdr", '\1' + radiance + "-Y 1 +X 4\n" + std::string(16, '\x80'));

    std::string exr = std::string("\2\x76\x2f\x31\x01\x02\0\0\0", 9);
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            exr.push_back(char(v >> (8 * i)));
    };
    auto attribute = [&](const std::string& name, const std::string& type, uint32_t size) {
        exr += name + '\0' + type + '\0';
        put32(size);
    };
    attribute("channels", "chlist", 3 * 18 + 1);
    for (const char* channel : {"B", "G", "R"}) {
        exr += std::string(channel) + '\0';
        for (uint32_t v : {2u, 0u, 1u, 1u})  // float, pLinear and reserved, sampling
            put32(v);
    }
    exr += '\0';
    attribute("compression", "compression", 1);
    exr += '\0';
    for (const char* window : {"dataWindow", "displayWindow"}) {
        attribute(window, "box2i", 16);
        for (uint32_t v : {0u, 0u, 1u, 0u})
            put32(v);
    }
    attribute("lineOrder", "lineOrder", 1);
    exr += '\0';
    attribute("pixelAspectRatio", "float", 4);
    put32(0x3f800000);
    attribute("screenWindowCenter", "v2f", 8);
    put32(0);
    put32(0);
    attribute("screenWindowWidth", "float", 4);
    put32(0x3f800000);
    exr += '\0';
    const uint32_t firstChunk = uint32_t(exr.size() - 1 + 8);  // the selector byte is no part of the file
    put32(firstChunk);
    put32(0);
    put32(0);       // row 0
    put32(3 * 8);  // two floats in each of three channels
    for (uint32_t v : {0x3e800000u, 0x3f000000u, 0x40000000u, 0x3f800000u, 0x41000000u, 0x3dcccccdu})
        put32(v);
    writeText(folder / "small.exr", exr);
}

// Arrays as fuzz_array_arguments reads them: a 2 x 3 x 4 array of each element type in
// each memory order, spacing 0.8 x 0.8 x 2 mm, placed at the origin with the identity.
void writeArraySeeds(const fs::path& folder)
{
    const std::pair<char, unsigned char> types[] = {{1, 2}, {2, 4}, {3, 4}, {3, 8}, {0, 1}};
    const double placement[15] = {0.8, 0.8, 2.0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const auto& [kind, itemBytes] : types)
        for (unsigned char order = 0; order < 3; ++order) {
            std::string bytes{char(kind), char(itemBytes), 3, 2, 3, 4, char(order)};
            bytes.append(reinterpret_cast<const char*>(placement), sizeof(placement));
            for (int i = 0; i < 24 * itemBytes; ++i)
                bytes += char(i * 7 % 61);
            writeText(folder / ("kind" + std::to_string(int(kind)) + "_" + std::to_string(int(itemBytes)) + "_order" +
                                std::to_string(int(order)) + ".bin"),
                      bytes);
        }
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_seeds OUT PRESETS_FOLDER" << std::endl;
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path presets = argv[2];
    for (const char* target :
         {"dicom", "dicom_series", "transfer_function", "scene_file", "raw_volume", "image", "mesh_reply",
          "array_arguments"})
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
    writeImageSeeds(out / "image");
    // A square and a refusal, as the mesh reader writes them.
    ZendralAlgorithm::MeshArrays square;
    square.vertices = {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 1, 1, 0, 2, 3, 0, 0, 0, 1, 1, 1, 0, 3, 0, 0, 0, 1, 0, 1};
    square.triangles = {0, 1, 2, 0, 2, 3};
    for (const auto& [name, bytes] : {std::pair{"square.reply", ZendralAlgorithm::encodeMeshReply(square)},
                                      std::pair{"refusal.reply", ZendralAlgorithm::encodeMeshRefusal("holds no surface")}})
        std::ofstream(out / "mesh_reply" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    writeArraySeeds(out / "array_arguments");
    return 0;
}
