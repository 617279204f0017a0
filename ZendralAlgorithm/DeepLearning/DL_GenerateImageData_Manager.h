#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace ZendralAlgorithm {

class DL_GenerateImageData_Preset;
class ScenePreset;

// State of the training-image generator as device code sees it: plain data copied with
// the scene record (strings are fixed buffers, the stream a plain handle).
struct DL_GenerateImageData_ManagerView {
    // Where generated images go and the name of the first one; nothing writes there yet.
    static constexpr char OutputDirectory[] = "Save/RenderedImages/DLData/";
    static constexpr char FirstImageName[] = "img_0";
    static constexpr std::size_t NameCapacity = 64;
    static constexpr std::size_t StringCapacity = 256;

    std::int32_t imageIndex = 0;
    char imageName[NameCapacity] = "img_0";
    std::int32_t imageNumber = 1;
    std::int32_t generatedCount = 0;
    bool flagA = false;
    bool flagB = false;
    std::int32_t settingA = 0;
    std::int32_t settingB = 0;
    char reservedString1[StringCapacity] = {};  // empty, kept for the generation
    char reservedString2[StringCapacity] = {};  // empty, kept for the generation
    std::FILE* inputStream = nullptr;           // not open
    std::intptr_t reservedBlock[6] = {};        // integers and pointers, kept for the generation
};

static_assert(std::is_trivially_copyable_v<DL_GenerateImageData_ManagerView>);
static_assert(sizeof(DL_GenerateImageData_ManagerView::FirstImageName) <=
              DL_GenerateImageData_ManagerView::NameCapacity);

// The training-image generator's state: owns the stream its view names.
struct DL_GenerateImageData_Manager : DL_GenerateImageData_ManagerView {
    DL_GenerateImageData_Manager();
    DL_GenerateImageData_Manager(const DL_GenerateImageData_Manager&) = delete;
    DL_GenerateImageData_Manager& operator=(const DL_GenerateImageData_Manager&) = delete;
    // Its owner writes the Destroy line through this, in the scene's member order.
    static void logDestroyed();

    // Resets the counters and copies the preset's settings and flags; the name and the
    // stream stay as they are. Always true.
    bool init(const DL_GenerateImageData_Preset& preset);
    bool init(const ScenePreset& preset);

    // Closes the stream if a generation opened it; a second call does nothing.
    void release();

    const DL_GenerateImageData_ManagerView& view() const { return *this; }
};

}  // namespace ZendralAlgorithm
