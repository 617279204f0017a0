#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ZendralAlgorithm {

// The named views of a patient, head up: anterior, posterior, left, right, and superior and
// inferior with the anterior side up. Each is a rotation (row-major 3 x 3) from the patient
// frame (LPS) into the world the default camera looks at: x towards the image's left, y up,
// z away from the viewer.
std::optional<std::array<float, 9>> patientViewRotation(const std::string& name);

// The names patientViewRotation knows, in a fixed order.
const std::vector<std::string>& patientViewNames();

}  // namespace ZendralAlgorithm
