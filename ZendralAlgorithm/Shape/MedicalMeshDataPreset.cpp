#include "Shape/MedicalMeshDataPreset.h"

namespace ZendralAlgorithm {

void MedicalMeshDataPreset::reset() { *this = MedicalMeshDataPreset{}; }

}  // namespace ZendralAlgorithm
