// The calls an interactive viewer makes many times a second on one loaded scene: turn the
// volume to any orientation, change the film size and the ray step, and render passes into
// the running average with the GIL released, so a server's event loop goes on meanwhile.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "Camera/CameraFraming.h"
#include "ConsoleRedirect.h"
#include "Device/ThreadPool.h"
#include "ModuleFunctions.h"
#include "SharedDevice.h"
#include "Session.h"
#include "Volume/PatientView.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

// Each side of a film: down to 64 for the small passes under a moving hand (a scene is built
// with at least 128, as init_scene_from_dcm's "res" admits).
constexpr int kFilmSideMin = 64;
constexpr int kFilmSideMax = 2048;
// A rotation's rows must be unit length and orthogonal to within this.
constexpr double kRotationTolerance = 1e-3;

bool isRotation(const std::vector<double>& m)
{
    if (m.size() != 9 || !std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); }))
        return false;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double dot = m[3 * a] * m[3 * b] + m[3 * a + 1] * m[3 * b + 1] + m[3 * a + 2] * m[3 * b + 2];
            if (std::fabs(dot - (a == b ? 1.0 : 0.0)) > kRotationTolerance)
                return false;
        }
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    return det > 0.0;  // a mirror would show the patient the wrong way round
}

// The points that frame the sphere around the volume's crop box in the world: the same
// framing for every orientation, so turning the volume neither grows nor shrinks it.
std::vector<Vector3f> boundingSpherePoints(const VolumeInfoView& volume)
{
    const Vector3f centre = volume.volumeToWorld.transformPoint(
        {(volume.boxMin.x + volume.boxMax.x) * 0.5f, (volume.boxMin.y + volume.boxMax.y) * 0.5f,
         (volume.boxMin.z + volume.boxMax.z) * 0.5f});
    float radius = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
        const Vector3f p = volume.volumeToWorld.transformPoint(
            {(corner & 1) ? volume.boxMax.x : volume.boxMin.x, (corner & 2) ? volume.boxMax.y : volume.boxMin.y,
             (corner & 4) ? volume.boxMax.z : volume.boxMin.z});
        const float dx = p.x - centre.x, dy = p.y - centre.y, dz = p.z - centre.z;
        radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    std::vector<Vector3f> points;
    for (int axis = 0; axis < 3; ++axis)
        for (const float sign : {-1.0f, 1.0f}) {
            Vector3f p = centre;
            (axis == 0 ? p.x : axis == 1 ? p.y : p.z) += sign * radius;
            points.push_back(p);
        }
    return points;
}

// While alive, std::cout and std::cerr collect into strings: what the core writes while the
// GIL is released cannot go through Python's streams.
class CapturedConsole {
public:
    CapturedConsole() : m_out(std::cout.rdbuf(m_outText.rdbuf())), m_err(std::cerr.rdbuf(m_errText.rdbuf())) {}
    ~CapturedConsole()
    {
        std::cout.rdbuf(m_out);
        std::cerr.rdbuf(m_err);
    }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    std::string out() const { return m_outText.str(); }
    std::string err() const { return m_errText.str(); }

private:
    std::ostringstream m_outText, m_errText;
    std::streambuf* m_out;
    std::streambuf* m_err;
};

}  // namespace

py::object viewRotation(const std::string& name)
{
    const auto rotation = patientViewRotation(name);
    if (!rotation)
        return py::none();
    py::list values;
    for (const float v : *rotation)
        values.append(static_cast<double>(v));
    return values;
}

bool setOrientation(Session& session, const py::object& values, double zoom)
{
    if (!session.requireReady())
        return false;
    std::vector<double> rotation;
    try {
        rotation = values.cast<std::vector<double>>();
    } catch (const py::cast_error&) {
        rotation.clear();
    }
    if (!isRotation(rotation)) {
        std::cout << "the orientation must be a rotation: nine finite numbers, row by row, orthonormal, "
                     "determinant 1"
                  << std::endl;
        return false;
    }
    if (!(zoom > 0.0) || !std::isfinite(zoom)) {
        std::cout << "zoom must be a positive number, got " << zoom << std::endl;
        return false;
    }
    ScenePreset& preset = *session.scenePreset;
    Scene_zendral& scene = *session.scene;
    std::copy(rotation.begin(), rotation.end(), preset.volume.viewRotation.begin());
    preset.volume.rotationX = 0.0f;
    preset.volume.rotationY = 0.0f;
    if (!scene.volume().updateTransforms(preset.volume))
        return false;
    const float aspect = static_cast<float>(preset.film.width) / static_cast<float>(preset.film.height);
    frameWorldPoints(preset.camera, aspect, boundingSpherePoints(scene.volume().volumeInfo), static_cast<float>(zoom));
    const bool ok = scene.camera().init(preset);
    scene.film().restartAverage();
    return ok;
}

bool setFilmSize(Session& session, int width, int height, double stepScale)
{
    if (!session.requireReady())
        return false;
    if (width < kFilmSideMin || width > kFilmSideMax || height < kFilmSideMin || height > kFilmSideMax) {
        std::cout << "the film must be between " << kFilmSideMin << " and " << kFilmSideMax << " pixels a side, got "
                  << width << " x " << height << std::endl;
        return false;
    }
    if (!(stepScale >= 1.0) || !(stepScale <= 16.0)) {
        std::cout << "the step scale must be within 1 to 16, got " << stepScale << std::endl;
        return false;
    }
    ScenePreset& preset = *session.scenePreset;
    Scene_zendral& scene = *session.scene;
    bool ok = true;
    if (preset.film.width != static_cast<std::uint64_t>(width) || preset.film.height != static_cast<std::uint64_t>(height)) {
        preset.film.width = static_cast<std::uint64_t>(width);
        preset.film.height = static_cast<std::uint64_t>(height);
        ok = scene.camera().init(preset) && scene.film().init(preset, scene.random()) && scene.filter().init(preset);
    }
    // A longer step through the same opacities: each step's opacity is corrected by the ratio.
    VisualizerConfig& config = scene.visualizerConfig();
    ok = config.init(preset) && ok;
    config.stepLength *= static_cast<float>(stepScale);
    config.stepLength2 *= static_cast<float>(stepScale);
    config.stepRatio *= static_cast<float>(stepScale);
    config.stepRatio2 *= static_cast<float>(stepScale);
    scene.film().restartAverage();
    return ok;
}

py::dict renderPasses(Session& session, int passes)
{
    py::dict result;
    result["ok"] = false;
    result["cancelled"] = false;
    {
        ConsoleRedirect console;
        if (!session.requireReady())
            return result;
        if (passes < 1) {
            std::cout << "passes must be at least 1, got " << passes << std::endl;
            return result;
        }
    }
    Film& film = session.scene->film();
    bool ok = true, cancelled = false;
    int done = 0;
    std::string out, err;
    const auto start = std::chrono::steady_clock::now();
    {
        py::gil_scoped_release release;
        CapturedConsole captured;
        {
            RunningPasses running(session);
            for (; done < passes && ok; ++done) {
                if (!session.scene->canRenderPass())
                    break;
                ok = session.visualizer->renderPass();
                if (zdl::cancelRequested()) {
                    // The cut pass left the average half updated: the next pass starts it again.
                    cancelled = true;
                    film.restartAverage();
                    break;
                }
            }
        }
        out = captured.out();
        err = captured.err();
    }
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    {
        ConsoleRedirect console;
        std::cout << out << std::flush;
        std::cerr << err << std::flush;
    }
    result["ok"] = ok && !cancelled;
    result["cancelled"] = cancelled;
    result["passes"] = film.passCounter;
    result["rendered"] = done;
    result["ms"] = done > 0 ? milliseconds / done : milliseconds;
    result["width"] = film.width;
    result["height"] = film.height;
    return result;
}

void cancelPass(Session& session)
{
    cancelPassOf(session);
}

}  // namespace pyzendral
