/*
 * Reset restores a preset's defaults; frameValue finds the frame name's index in kFrameNames,
 * ignoring case.
 */
#include "Shape/MedicalMeshDataPreset.h"

#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

void MedicalMeshDataPreset::reset() { *this = MedicalMeshDataPreset{}; }

int MedicalMeshDataPreset::frameValue() const
{
    return indexOfIgnoringCase(frame, kFrameNames);
}

}  // namespace ZendralAlgorithm
