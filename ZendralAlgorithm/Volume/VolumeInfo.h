#pragma once

#include <string>

#include "Device/DeviceTexture.h"
#include "Utility/HostArray.h"
#include "Volume/Volume.h"
#include "Volume/VolumeInfoView.h"
#include "Volume/VolumeLoad.h"

namespace ZendralAlgorithm {

class MedicalVolumeDataPreset;
class NoiseDraws;

// The loaded volume: owns the channel arrays and device textures its view points at,
// and runs the load's channel pipeline.
class VolumeInfo : public VolumeInfoView {
public:
    VolumeInfo() = default;
    VolumeInfo(const VolumeInfo&) = delete;
    VolumeInfo& operator=(const VolumeInfo&) = delete;

    // Loads, processes and places the volume described by preset; what the load found
    // goes to report. The noise cubes draw from random. Frees what an earlier call loaded first.
    bool InitializeData(const MedicalVolumeDataPreset& preset, const VolumeLoadSettings& settings,
                        VolumeLoadReport& report, LibcRandom& random);

    // Rotations (and the clip plane) from the preset's current values; center, centerShift and
    // translate stay.
    bool updateTransforms(const MedicalVolumeDataPreset& preset);

    // "VolumeInfo: " and the statistics of every present channel.
    std::string describe() const;

    // The data channels as clamped 3-D float textures. False (with an error line) when a
    // device call failed; what was created stays for release.
    bool upload(const MedicalVolumeDataPreset& preset);

    // Frees host arrays, textures and device arrays; false when freeing a noise texture
    // or array failed. A second call does nothing.
    bool release();

    const VolumeInfoView& view() const { return *this; }

    ChannelStatistics channelStatistics(int slot) const;
    void setChannelStatistics(int slot, const ChannelStatistics& stats);

private:
    bool runChannelPipeline(const MedicalVolumeDataPreset& preset, const VolumeLoadSettings& settings,
                            VolumeLoadReport& report, LibcRandom& random);
    bool loadVolumeFiles(const MedicalVolumeDataPreset& preset, const VolumeLoadSettings& settings,
                         VolumeLoadReport& report);
    bool generateVolumes(const MedicalVolumeDataPreset& preset);
    bool measureChannel(int slot, VolumeLoadReport& report);
    bool buildNoiseVolumes(NoiseDraws& draws);
    void placeVolume(const MedicalVolumeDataPreset& preset);
    // The preset's clip plane (patient frame, mm from the centre) in volume coordinates.
    void placeClipPlane(const MedicalVolumeDataPreset& preset);
    // A channel's voxels by slot; binding points the view at every channel held now.
    HostArray<float>& storage(int slot);
    bool& present(int slot);
    void bindChannels();
    void releaseHost();

    HostArray<float> m_channels[4];  // by slot; the gradient magnitude only while it is measured
    zdl::DeviceTexture m_textures[4];  // by slot: intensity, (none), mask 1, mask 2
    zdl::DeviceTexture m_noise[NoiseLevelCount];
};

}  // namespace ZendralAlgorithm
