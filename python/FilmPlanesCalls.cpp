/*
 * Copies the current film's radiance (four channels), albedo, normal and depth planes into new
 * float32 NumPy arrays and returns them in a dict. The arrays give each pixel 4, 3, 3 and 1
 * floats, and the casts hand that layout to copyPlanes. A session that is not ready, or a failed
 * copy, gives an empty dict.
 */
#include <cstdint>

#include "ModuleFunctions.h"
#include "Session.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

py::dict getFilmPlanes(Session& session)
{
    py::dict planes;
    if (!session.requireReady())
        return planes;
    const Film& film = session.scene->film();
    const auto height = static_cast<py::ssize_t>(film.height), width = static_cast<py::ssize_t>(film.width);
    // Row-major with row 0 first, as the film holds its planes and the 8-bit output.
    py::array_t<float> radiance({height, width, py::ssize_t(4)});
    py::array_t<float> albedo({height, width, py::ssize_t(3)});
    py::array_t<float> normal({height, width, py::ssize_t(3)});
    py::array_t<float> depth({height, width});
    if (!film.copyPlanes(reinterpret_cast<Spectrum4*>(radiance.mutable_data()),
                         reinterpret_cast<Spectrum3*>(albedo.mutable_data()),
                         reinterpret_cast<Vector3f*>(normal.mutable_data()), depth.mutable_data()))
        return planes;
    planes["radiance"] = radiance;
    planes["albedo"] = albedo;
    planes["normal"] = normal;
    planes["depth"] = depth;
    return planes;
}

}  // namespace pyzendral
