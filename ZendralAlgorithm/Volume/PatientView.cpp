#include "Volume/PatientView.h"

#include "Utility/StringUtil.h"

namespace ZendralAlgorithm {

namespace {

struct NamedView {
    const char* name;
    std::array<float, 9> rotation;  // rows: world x (image left), world y (up), world z (into the image)
};

// In LPS, x runs to the patient's left, y to the back and z to the head. Facing the patient
// from the front, their left is on the viewer's right: image left is -x.
const NamedView kViews[] = {
    {"anterior", {-1, 0, 0, /**/ 0, 0, 1, /**/ 0, 1, 0}},
    {"posterior", {1, 0, 0, /**/ 0, 0, 1, /**/ 0, -1, 0}},
    {"left", {0, -1, 0, /**/ 0, 0, 1, /**/ -1, 0, 0}},
    {"right", {0, 1, 0, /**/ 0, 0, 1, /**/ 1, 0, 0}},
    {"superior", {1, 0, 0, /**/ 0, -1, 0, /**/ 0, 0, -1}},
    {"inferior", {-1, 0, 0, /**/ 0, -1, 0, /**/ 0, 0, 1}},
};

}  // namespace

std::optional<std::array<float, 9>> patientViewRotation(const std::string& name)
{
    for (const NamedView& view : kViews) {
        if (stringEquals(name, view.name, false))
            return view.rotation;
    }
    return std::nullopt;
}

const std::vector<std::string>& patientViewNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const NamedView& view : kViews)
            list.push_back(view.name);
        return list;
    }();
    return names;
}

}  // namespace ZendralAlgorithm
