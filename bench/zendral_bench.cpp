// Times one benchmark row in this process and prints it as one JSON line on stdout.
//
//   zendral_bench load   --series DIR                 loadDicomSeries alone
//   zendral_bench scene  --series DIR [--device D]    the module's DICOM route up to a ready scene
//   zendral_bench render --series DIR [--device D] [--renderer 0|1] [--step default|voxel|half|VALUE]
//   zendral_bench medium --series DIR --out DIR      the path tracer's medium as Mitsuba grid files
//   zendral_bench envsampling --series DIR --envmap FILE   variance of the environment image's light
//                                                    drawn by importance against drawn uniformly
//
// Common options: --tf FILE (transfer function; the built-in one without it), --width W --height H,
// --passes N (timed, default 10), --warmup N (default 1), --budget SECONDS with --min-passes M (when
// the warm-up shows that N passes would take longer than the budget: as many as fit, at least M,
// default 3), --save FILE.png (render: the last pass's image), --verbose (the library's console
// lines on stderr).
// Scene options for the agreement check (render and medium): --shading NAME (the transfer
// function's shading model, e.g. SphereScattering), --light-intensity X (the default directional
// light's intensity; 0 turns it off), --envmap FILE (an equirectangular image lights the scene and
// is its background), --envmap-rotation X,Y (its turn about x then y, degrees), --envmap-scale S
// (its radiance scale, default 1), --surface mesh:FILE:TYPE:R,G,B[:ROUGHNESS] or
// sphere:X,Y,Z,RADIUS:TYPE:R,G,B[:ROUGHNESS] (a surface in the volume's coordinates, TYPE a
// material type such as Lambertian or Metal, the colour its diffuse or specular colour; repeatable).
// Render only: --seed N (the scene's generator seeded before the passes, so a
// run repeats and two seeds give independent estimates), --save-raw FILE.npy (the film's running
// average after the timed passes: linear float32 radiance and alpha, H x W x 4, row 0 at the top).
//
// Each row runs in its own process so that its peak RSS (getrusage) is its own. The library's
// console lines are taken off stdout: they go to stderr with --verbose, and the last ones are
// shown when a step fails. Nothing here judges the times.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "Device/DeviceApi.h"
#if __has_include("Visualizer/MediumExport.h")
#include "Visualizer/MediumExport.h"
#define ZENDRAL_BENCH_MEDIUM 1
#endif
#include "Material/ConstantMaterial.h"
#include "Scene/ScenePreset.h"
#include "Scene/ScenePresetCheck.h"
#include "Scene/Scene_zendral.h"
#include "Utility/FileSystem.h"
#include "Utility/CounterRng.h"
#include "Utility/ImageFiles.h"
#include "Utility/StringUtil.h"
#include "Utility/Sampling.h"
#include "Visualizer/Visualizer.h"
#include "Volume/LoadVolume.h"

using namespace ZendralAlgorithm;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the library's console lines: stamps the ones the bench measures between,
// keeps the last few for a failure report, forwards all of them with --verbose.
class ConsoleCapture : public std::streambuf {
public:
    explicit ConsoleCapture(bool forward) : m_forward(forward) {}

    void clearMarks() { m_marks.clear(); }
    // Time of the first line since clearMarks that contains text, or a negative value.
    double markMs(const std::string& text, Clock::time_point origin) const
    {
        for (const auto& [line, when] : m_marks)
            if (line.find(text) != std::string::npos)
                return std::chrono::duration<double, std::milli>(when - origin).count();
        return -1.0;
    }
    void dumpRecent() const
    {
        for (const std::string& line : m_recent)
            std::cerr << "  | " << line << "\n";
    }

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        if (c == '\n')
            endLine();
        else
            m_line.push_back(static_cast<char>(c));
        return c;
    }

private:
    void endLine()
    {
        const auto now = Clock::now();
        if (m_forward)
            std::fprintf(stderr, "%s\n", m_line.c_str());
        if (m_line.find("LoadVolume Object") != std::string::npos)
            m_marks.emplace_back(m_line, now);
        m_recent.push_back(m_line);
        if (m_recent.size() > 40)
            m_recent.pop_front();
        m_line.clear();
    }

    bool m_forward;
    std::string m_line;
    std::vector<std::pair<std::string, Clock::time_point>> m_marks;
    std::deque<std::string> m_recent;
};

struct Options {
    std::string task;
    std::string series;
    std::string tf;
    std::string device = "GPU";
    std::string step = "default";
    std::string save;
    std::string out;
    std::string label;
    std::string saveRaw;
    std::string shading;
    std::string envmap;
    std::vector<std::string> surfaces;  // --surface, in order
    float envmapRotation[2] = {0.0f, 0.0f};
    float envmapScale = 1.0f;
    int renderer = 0;
    long seed = -1;            // below 0: the generator's state is left alone
    double lightIntensity = -1.0;  // below 0: the default light
    unsigned width = 1024;
    unsigned height = 768;
    int passes = 10;
    int warmup = 1;
    int minPasses = 3;
    double budget = 0.0;
    bool verbose = false;
};

[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "zendral_bench: " << problem << "\n"
              << "usage: zendral_bench {load|scene|render|medium|realtime} --series DIR [--device GPU|CPU] [--renderer N]\n"
              << "       [--step default|voxel|half|VALUE] [--tf FILE] [--width W] [--height H]\n"
              << "       [--passes N] [--warmup N] [--budget SECONDS] [--min-passes N] [--save FILE.png] [--out DIR]\n"
              << "       [--label TEXT] [--shading NAME] [--light-intensity X]\n"
              << "       [--envmap FILE.exr] [--envmap-rotation X,Y] [--envmap-scale S]\n"
              << "       [--seed N] [--save-raw FILE.npy] [--surface SPEC]... [--verbose]\n";
    std::exit(2);
}

Options parseOptions(int argc, char** argv)
{
    if (argc < 2)
        usage("no task");
    Options o;
    o.task = argv[1];
    if (o.task != "load" && o.task != "scene" && o.task != "render" && o.task != "medium" && o.task != "envsampling" &&
        o.task != "realtime")
        usage("unknown task " + o.task);
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (i + 1 >= argc)
            usage(key + " needs a value");
        const std::string value = argv[++i];
        try {
            if (key == "--series")
                o.series = value;
            else if (key == "--tf")
                o.tf = value;
            else if (key == "--device")
                o.device = value;
            else if (key == "--step")
                o.step = value;
            else if (key == "--save")
                o.save = value;
            else if (key == "--out")
                o.out = value;
            else if (key == "--label")
                o.label = value;
            else if (key == "--save-raw")
                o.saveRaw = value;
            else if (key == "--shading")
                o.shading = value;
            else if (key == "--seed")
                o.seed = std::stol(value);
            else if (key == "--surface")
                o.surfaces.push_back(value);
            else if (key == "--envmap")
                o.envmap = value;
            else if (key == "--envmap-scale")
                o.envmapScale = std::stof(value);
            else if (key == "--envmap-rotation") {
                const std::size_t comma = value.find(',');
                if (comma == std::string::npos)
                    usage("--envmap-rotation takes X,Y");
                o.envmapRotation[0] = std::stof(value.substr(0, comma));
                o.envmapRotation[1] = std::stof(value.substr(comma + 1));
            } else if (key == "--light-intensity")
                o.lightIntensity = std::stod(value);
            else if (key == "--renderer")
                o.renderer = std::stoi(value);
            else if (key == "--width")
                o.width = static_cast<unsigned>(std::stoul(value));
            else if (key == "--height")
                o.height = static_cast<unsigned>(std::stoul(value));
            else if (key == "--passes")
                o.passes = std::stoi(value);
            else if (key == "--warmup")
                o.warmup = std::stoi(value);
            else if (key == "--min-passes")
                o.minPasses = std::stoi(value);
            else if (key == "--budget")
                o.budget = std::stod(value);
            else
                usage("unknown option " + key);
        } catch (const std::exception&) {
            usage("bad value for " + key + ": " + value);
        }
    }
    if (o.series.empty())
        usage("--series is required");
    if (o.task == "medium" && o.out.empty())
        usage("medium needs --out DIR");
    if (o.task == "envsampling" && o.envmap.empty())
        usage("envsampling needs --envmap FILE");
    if (o.passes < 1 || o.warmup < 0 || o.minPasses < 1)
        usage("--passes and --min-passes must be at least 1, --warmup at least 0");
    return o;
}

// One JSON object, written key by key.
class JsonLine {
public:
    JsonLine& add(const std::string& key, const std::string& value)
    {
        field(key) << quote(value);
        return *this;
    }
    JsonLine& add(const std::string& key, const char* value) { return add(key, std::string(value)); }
    JsonLine& add(const std::string& key, bool value)
    {
        field(key) << (value ? "true" : "false");
        return *this;
    }
    JsonLine& add(const std::string& key, int value)
    {
        field(key) << value;
        return *this;
    }
    JsonLine& add(const std::string& key, unsigned value)
    {
        field(key) << value;
        return *this;
    }
    JsonLine& add(const std::string& key, double value)
    {
        field(key) << number(value);
        return *this;
    }
    JsonLine& add(const std::string& key, const std::vector<double>& values)
    {
        std::ostringstream& out = field(key);
        out << "[";
        for (std::size_t i = 0; i < values.size(); ++i)
            out << (i ? ", " : "") << number(values[i]);
        out << "]";
        return *this;
    }
    void print()
    {
        std::fputs("{", stdout);
        std::fputs(m_body.str().c_str(), stdout);
        std::fputs("}\n", stdout);
        std::fflush(stdout);
    }

private:
    std::ostringstream& field(const std::string& key)
    {
        if (!m_body.str().empty())
            m_body << ", ";
        m_body << quote(key) << ": ";
        return m_body;
    }
    static std::string number(double value)
    {
        if (!std::isfinite(value))
            return "null";
        char text[32];
        std::snprintf(text, sizeof(text), "%.6g", value);
        return text;
    }
    static std::string quote(const std::string& text)
    {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            if (static_cast<unsigned char>(c) < 0x20)
                continue;
            out += c;
        }
        return out + "\"";
    }
    std::ostringstream m_body;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// User plus system time of the whole process (every thread), in ms.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// The planned pass count, cut (to no fewer than minPasses) when the warm-up says it would overrun the budget.
int plannedPasses(const Options& o, double warmupMs)
{
    if (o.budget <= 0.0 || warmupMs <= 0.0 || warmupMs * o.passes <= o.budget * 1000.0)
        return o.passes;
    const int fitting = static_cast<int>(o.budget * 1000.0 / warmupMs);
    return std::min(o.passes, std::max(o.minPasses, fitting));
}

struct Timings {
    std::vector<double> wall;  // ms per timed step
    std::vector<double> cpu;   // process CPU ms per timed step: above wall x threads means other load
};

// Runs step warm-up + planned times; returns the timed durations (empty after a failure).
template <typename Step>
Timings timeSteps(const Options& o, Step&& step)
{
    double warmupMs = 0.0;
    for (int i = 0; i < o.warmup; ++i) {
        const auto start = Clock::now();
        if (!step())
            return {};
        warmupMs = millisecondsSince(start);
    }
    const int planned = plannedPasses(o, warmupMs);
    Timings timings;
    for (int i = 0; i < planned; ++i) {
        const double cpuStart = processCpuMs();
        const auto start = Clock::now();
        if (!step())
            return {};
        timings.wall.push_back(millisecondsSince(start));
        timings.cpu.push_back(processCpuMs() - cpuStart);
    }
    return timings;
}

JsonLine rowHeader(const Options& o)
{
    JsonLine json;
    json.add("suite", "zendral").add("task", o.task).add("series", o.series);
    if (!o.label.empty())
        json.add("label", o.label);
    json.add("backend", zdl::isHostBackend() ? "host" : "cuda").add("threads", zdl::hostThreadCount());
    return json;
}

void addStats(JsonLine& json, const Options& o, const Timings& t)
{
    json.add("warmup", o.warmup)
        .add("passes", static_cast<int>(t.wall.size()))
        .add("passes_planned", o.passes)
        .add("median_ms", median(t.wall))
        .add("min_ms", *std::min_element(t.wall.begin(), t.wall.end()))
        .add("max_ms", *std::max_element(t.wall.begin(), t.wall.end()))
        .add("times_ms", t.wall)
        .add("cpu_median_ms", median(t.cpu));
}

// The objects of the module's DICOM route, built as init_scene_from_dcm builds them.
// One --surface: its mesh file or sphere and a material of constants made for it.
void addSurface(ScenePreset& p, const std::string& surface, std::size_t index)
{
    std::vector<std::string> parts;
    std::stringstream in(surface);
    for (std::string part; std::getline(in, part, ':');)
        parts.push_back(part);
    const auto numbers = [&](const std::string& text, std::size_t count) {
        std::vector<float> values;
        std::stringstream list(text);
        for (std::string item; std::getline(list, item, ',');) {
            try {
                values.push_back(std::stof(item));
            } catch (const std::exception&) {
                usage("bad number in --surface " + surface);
            }
        }
        if (values.size() != count)
            usage("--surface " + surface + ": expected " + std::to_string(count) + " numbers in " + text);
        return values;
    };
    if (parts.size() < 4 || parts.size() > 5 || (parts[0] != "mesh" && parts[0] != "sphere"))
        usage("--surface takes mesh:FILE:TYPE:R,G,B[:ROUGHNESS] or sphere:X,Y,Z,RADIUS:TYPE:R,G,B[:ROUGHNESS]");
    const int type = indexOfIgnoringCase(parts[2], kMaterialTypeNames);
    if (type < 0)
        usage("--surface " + surface + ": unknown material type " + parts[2]);
    const std::vector<float> colour = numbers(parts[3], 3);
    const float roughness = parts.size() == 5 ? numbers(parts[4], 1)[0] : -1.0f;
    const std::string name = "surface " + std::to_string(index + 1);
    if (p.textureGroups.empty())
        p.textureGroups.resize(1);
    if (p.materialGroups.empty())
        p.materialGroups.resize(1);
    addConstantMaterial(p.textureGroups[0], p.materialGroups[0], name, static_cast<MaterialType>(type),
                        {colour[0], colour[1], colour[2]}, roughness);
    if (parts[0] == "mesh") {
        MedicalMeshDataPreset mesh;
        mesh.filePath = parts[1];
        mesh.frame = "Volume";
        mesh.materialName = name;
        p.meshGroups.emplace_back().meshes.push_back(mesh);
    } else {
        const std::vector<float> sphere = numbers(parts[1], 4);
        if (p.sphereSets.empty())
            p.sphereSets.emplace_back();
        SpherePreset& s = p.sphereSets[0].spheres.emplace_back();
        s.center = {sphere[0], sphere[1], sphere[2]};
        s.radius = sphere[3];
        s.materialName = name;
    }
}

struct SceneObjects {
    std::unique_ptr<ScenePreset> preset = std::make_unique<ScenePreset>();
    std::shared_ptr<Scene_zendral> scene = std::make_shared<Scene_zendral>();
    std::unique_ptr<Visualizer> visualizer = std::make_unique<Visualizer>();

    bool build(const Options& o)
    {
        scene->release();
        visualizer->release();
        ScenePreset& p = *preset;
        bool ok = p.setDefaultScene(o.renderer);
        ok = ok && (o.tf.empty() ? p.setDefaultDataMapper(false, false) : p.loadDataMapperFile(o.tf));
        p.film.width = o.width;
        p.film.height = o.height;
        p.visualizer.device = o.device;
        p.volume.Scale = 0.1f;
        p.volume.volumeFile.clear();
        VolumeFile series;
        series.VolumeType = VolumeType::Intensity;
        series.fileType = VolumeFile::DicomSeries;
        series.pathType = PathType::Absolute;
        series.dicomFolder = o.series + "/";
        p.volume.volumeFile.push_back(series);
        if (!o.shading.empty())
            p.dataMapper.cltf.SDF_type = o.shading;
        if (o.lightIntensity >= 0.0)
            for (auto& light : p.visLights.directionalLights)
                light.intensity = static_cast<float>(o.lightIntensity);
        for (std::size_t i = 0; i < o.surfaces.size(); ++i)
            addSurface(p, o.surfaces[i], i);
        if (!o.envmap.empty()) {
            HdrEnvironmentLightPreset& e = p.environmentLight;
            e.useEnvironmentMap = e.lightMode = e.backgroundMode = 1;
            e.lightFilePath = o.envmap;
            e.lightPathType = PathType::Absolute;
            e.backgroundFilePath.clear();  // the check copies the illumination image
            e.scale = {o.envmapScale, o.envmapScale};
            e.lightRotation = {o.envmapRotation[0], o.envmapRotation[1]};  // the background turns with it
        }
        ok = ok && checkScenePreset(p, scene->random()) && scene->init(p) && visualizer->init(p);
        if (!ok)
            return false;
        // As the module does: the description learns the loaded volume's spacing and range.
        scene->volumeLoadReport().applyTo(p.volume);
        visualizer->setScene(scene);
        scene->setRenderable(true);
        return true;
    }

    float smallestSpacing() const
    {
        const auto& s = preset->volume.voxelSpacing;
        return std::min({s[0], s[1], s[2]});
    }
};

int fail(ConsoleCapture& console, const std::string& what)
{
    std::cerr << "zendral_bench: " << what << "; the library's last lines:\n";
    console.dumpRecent();
    return 1;
}

int runLoad(const Options& o, ConsoleCapture& console)
{
    VolumeResolution resolution{0, 0, 0};
    std::array<float, 3> spacing{0, 0, 0};
    const Timings times = timeSteps(o, [&] {
        std::unique_ptr<float[]> data;
        return loadDicomSeries(o.series, resolution, spacing, data);
    });
    if (times.wall.empty())
        return fail(console, "loadDicomSeries failed");
    const double floatMiB = double(resolution[0]) * resolution[1] * resolution[2] * 4.0 / (1024.0 * 1024.0);
    JsonLine json = rowHeader(o);
    addStats(json, o, times);
    json.add("resolution", std::vector<double>{double(resolution[0]), double(resolution[1]), double(resolution[2])})
        .add("spacing_mm", std::vector<double>{spacing[0], spacing[1], spacing[2]})
        .add("float_volume_mib", floatMiB)
        .add("peak_rss_mib", peakRssMiB())
        .print();
    return 0;
}

int runScene(const Options& o, ConsoleCapture& console)
{
    SceneObjects objects;
    std::vector<double> loads;
    std::vector<double> pipelines;
    Clock::time_point start;
    int done = 0;
    const Timings times = timeSteps(o, [&] {
        console.clearMarks();
        start = Clock::now();
        const bool ok = objects.build(o);
        const double total = millisecondsSince(start);
        // The series read inside the set-up lies between the loader's lifecycle lines.
        const double created = console.markMs("Create LoadVolume Object", start);
        const double destroyed = console.markMs("Destroy LoadVolume Object", start);
        if (ok && done++ >= o.warmup && created >= 0.0 && destroyed >= created) {
            loads.push_back(destroyed - created);
            pipelines.push_back(total - (destroyed - created));
        }
        return ok;
    });
    if (times.wall.empty())
        return fail(console, "the scene set-up failed");
    const auto& res = objects.preset->volume.resolution;
    const double floatMiB = double(res[0]) * res[1] * res[2] * 4.0 / (1024.0 * 1024.0);
    const auto& minMax = objects.preset->volume.intensityMinMax;
    const auto& spacing = objects.preset->volume.voxelSpacing;
    JsonLine json = rowHeader(o);
    json.add("device", o.device).add("renderer", o.renderer);
    addStats(json, o, times);
    json.add("load_in_scene_ms", median(loads))
        .add("pipeline_ms", median(pipelines))
        .add("resolution", std::vector<double>{double(res[0]), double(res[1]), double(res[2])})
        .add("voxel_spacing", std::vector<double>{spacing[0], spacing[1], spacing[2]})
        .add("intensity_min_max", std::vector<double>{minMax[0], minMax[1]})
        .add("float_volume_mib", floatMiB)
        .add("peak_rss_mib", peakRssMiB())
        .print();
    return 0;
}

// Output bytes of the film and the share of pixels that are not black.
std::vector<unsigned char> filmOutput(const Film& film, double& litFraction)
{
    std::vector<unsigned char> out(film.outputBytes());
    film.copyOutput(out.data());
    std::size_t lit = 0;
    for (std::size_t i = 0; i + 3 < out.size(); i += 4)
        lit += (out[i] | out[i + 1] | out[i + 2]) != 0;
    litFraction = out.empty() ? 0.0 : double(lit) / double(out.size() / 4);
    return out;
}

// The film's running average (linear radiance and alpha per pixel, row 0 at the top) as a
// NumPy .npy file of float32, shape (height, width, 4).
bool saveRawFilm(const std::string& path, const Film& film)
{
    static_assert(sizeof(Spectrum4) == 4 * sizeof(float));
    std::vector<Spectrum4> pixels(film.pixelCount());
    const Spectrum4* source = film.useGpu ? film.accumulation_device : film.accumulation_host;
    if (!source)
        return false;
    if (film.useGpu) {
        if (!zdl::deviceMemcpy(pixels.data(), source, pixels.size() * sizeof(Spectrum4), zdl::CopyKind::DeviceToHost)
                 .ok())
            return false;
    } else {
        std::copy(source, source + pixels.size(), pixels.begin());
    }
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(film.height) + ", " +
                         std::to_string(film.width) + ", 4), }";
    // Magic, version 1.0, a little-endian length, then the header padded to a multiple of 64 with a newline.
    const std::size_t unpadded = 10 + header.size() + 1;
    header.append((64 - unpadded % 64) % 64, ' ');
    header.push_back('\n');
    const std::uint16_t length = static_cast<std::uint16_t>(header.size());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const unsigned char preamble[8] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
    const unsigned char lengthBytes[2] = {static_cast<unsigned char>(length & 0xFF),
                                          static_cast<unsigned char>(length >> 8)};
    bool ok = std::fwrite(preamble, 1, 8, file) == 8 && std::fwrite(lengthBytes, 1, 2, file) == 2 &&
              std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
              std::fwrite(pixels.data(), sizeof(Spectrum4), pixels.size(), file) == pixels.size();
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

int runRender(const Options& o, ConsoleCapture& console)
{
    SceneObjects objects;
    const auto setupStart = Clock::now();
    if (!objects.build(o))
        return fail(console, "the scene set-up failed");
    const double setupMs = millisecondsSince(setupStart);

    ScenePreset& preset = *objects.preset;
    float step = preset.visualizer.stepLength[0];
    if (o.step == "voxel")
        step = objects.smallestSpacing();
    else if (o.step == "half")
        step = 0.5f * objects.smallestSpacing();
    else if (o.step != "default") {
        try {
            step = std::stof(o.step);
        } catch (const std::exception&) {
            usage("bad --step " + o.step);
        }
    }
    // The step reaches the kernels through the visualizer settings of the scene record.
    preset.visualizer.stepLength = {step, step};
    if (!objects.scene->visualizerConfig().init(preset))
        return fail(console, "the visualizer settings were refused");

    Visualizer& visualizer = *objects.visualizer;
    Film& film = objects.scene->film();
    film.passCounter = 0;
    if (o.seed >= 0)
        objects.scene->random().seed(static_cast<std::uint32_t>(o.seed));
    const Timings times = timeSteps(o, [&] { return visualizer.renderPass(); });
    if (times.wall.empty())
        return fail(console, "a render pass failed");
    // Before the comparison below, which starts a new average in the same film.
    const double averagedPasses = static_cast<double>(film.passCounter);
    if (!o.saveRaw.empty() && !saveRawFilm(o.saveRaw, film))
        return fail(console, "could not write " + o.saveRaw);

    double litFraction = 0.0;
    const std::vector<unsigned char> image = filmOutput(film, litFraction);
    if (!o.save.empty() && !savePngRGBA8(o.save, image.data(), film.width, film.height))
        return fail(console, "could not write " + o.save);

    JsonLine json = rowHeader(o);
    json.add("device", o.device)
        .add("renderer", o.renderer)
        .add("step_name", o.step)
        .add("step", static_cast<double>(step))
        .add("step_benchmark", static_cast<double>(preset.visualizer.stepLengthBenchMark))
        .add("width", film.width)
        .add("height", film.height)
        .add("averaged_passes", averagedPasses)
        .add("shading_model", preset.dataMapper.cltf.SDF_type);
    addStats(json, o, times);
    const double pixels = double(film.width) * double(film.height);
    json.add("paths_per_s", pixels / (median(times.wall) / 1000.0));

    // Whether this renderer's pass is the ray caster's: the same first pass from the same
    // random state as type 0 (the host path has none, the device path draws it from the scene's generator).
    if (o.renderer != 0) {
        const std::uint64_t total = film.totalPasses;
        std::vector<unsigned char> firstPass[2];
        for (int kind = 0; kind < 2; ++kind) {
            preset.visualizer.rendererType = kind == 0 ? o.renderer : 0;
            if (!visualizer.init(preset))
                return fail(console, "the visualizer set-up of the comparison failed");
            objects.scene->random().seed(12345);
            film.totalPasses = total;
            film.passCounter = 0;
            if (!visualizer.renderPass())
                return fail(console, "a pass of the comparison failed");
            double unused = 0.0;
            firstPass[kind] = filmOutput(film, unused);
        }
        json.add("same_image_as_raycaster", firstPass[0] == firstPass[1]);
    }
    const auto& spacing = preset.volume.voxelSpacing;
    const auto& minMax = preset.volume.intensityMinMax;
    json.add("setup_ms", setupMs)
        .add("lit_fraction", litFraction)
        .add("voxel_spacing", std::vector<double>{spacing[0], spacing[1], spacing[2]})
        .add("intensity_min_max", std::vector<double>{minMax[0], minMax[1]})
        .add("peak_rss_mib", peakRssMiB())
        .print();
    return 0;
}

// The real-time renderer's pass: a record built over the realistic renderer's scene (device path;
// the host backend without a GPU), one pass per call, timed per pass.
int runRealtime(const Options& o, ConsoleCapture& console)
{
    SceneObjects objects;
    if (!objects.build(o))
        return fail(console, "the scene set-up failed");
    Visualizer& visualizer = *objects.visualizer;
    if (!visualizer.attachRealtimeScene(o.width, o.height))
        return fail(console, "the real-time record could not be built");
    if (o.seed >= 0)
        objects.scene->random().seed(static_cast<std::uint32_t>(o.seed));
    const Timings times = timeSteps(o, [&] { return visualizer.renderPass(); });
    if (times.wall.empty())
        return fail(console, "a real-time pass failed");
    JsonLine json = rowHeader(o);
    json.add("device", o.device).add("renderer", 8).add("width", o.width).add("height", o.height);
    addStats(json, o, times);
    json.add("paths_per_s", double(o.width) * double(o.height) / (median(times.wall) / 1000.0))
        .add("peak_rss_mib", peakRssMiB())
        .print();
    return 0;
}

// The options with the realistic renderer on the deterministic host path.
Options realisticOnHost(Options o)
{
    o.renderer = 1;
    o.device = "CPU";
    return o;
}

// The realistic renderer's medium at every voxel (extinction, albedo) written as Mitsuba grid
// files, with what a peer needs to place and light it, so that the peer renders the same medium.
int runMedium(const Options& o, ConsoleCapture& console)
{
#ifdef ZENDRAL_BENCH_MEDIUM
    SceneObjects objects;
    if (!objects.build(realisticOnHost(o)))
        return fail(console, "the scene set-up failed");
    const auto start = Clock::now();
    MediumGrids grids;
    if (!exportMediumGrids(*objects.scene, grids))
        return fail(console, "the medium export failed");
    static_assert(sizeof(Spectrum3) == 3 * sizeof(float));
    const std::string sigmaPath = o.out + "/sigma_t.vol";
    const std::string albedoPath = o.out + "/albedo.vol";
    if (!writeVolFile(sigmaPath, grids.resolution, 1, grids.cellBoxMin, grids.cellBoxMax, grids.extinction.data()) ||
        !writeVolFile(albedoPath, grids.resolution, 3, grids.cellBoxMin, grids.cellBoxMax,
                      reinterpret_cast<const float*>(grids.albedo.data())))
        return fail(console, "could not write the grid files into " + o.out);
    const double exportMs = millisecondsSince(start);

    const auto vec = [](const Vector3f& v) { return std::vector<double>{v.x, v.y, v.z}; };
    const SceneRecord& record = objects.scene->record();
    const Spectrum3 environment = record.environmentLight.illuminationRadiance();
    const Spectrum3 background = record.environmentLight.backgroundRadiance();
    JsonLine json = rowHeader(o);
    json.add("sigma_t", sigmaPath)
        .add("albedo", albedoPath)
        .add("resolution", std::vector<double>{double(grids.resolution.x), double(grids.resolution.y),
                                               double(grids.resolution.z)})
        .add("cell_box_min", vec(grids.cellBoxMin))
        .add("cell_box_max", vec(grids.cellBoxMax))
        .add("box_min", vec(grids.boxMin))
        .add("box_max", vec(grids.boxMax))
        .add("max_extinction", static_cast<double>(*std::max_element(grids.extinction.begin(), grids.extinction.end())))
        .add("shading_model", objects.preset->dataMapper.cltf.SDF_type)
        .add("environment_radiance", std::vector<double>{environment.r, environment.g, environment.b})
        .add("background_radiance", std::vector<double>{background.r, background.g, background.b});
    // Where the volume's coordinates (those of --surface) lie in the world, row by row.
    const Matrix4x4& toWorld = record.volume.volumeInfo.volumeToWorld.m;
    std::vector<double> rows;
    for (const auto& row : toWorld.m)
        rows.insert(rows.end(), std::begin(row), std::end(row));
    json.add("volume_to_world", rows);
    const HdrEnvironmentLightPreset& env = objects.preset->environmentLight;
    if (env.useEnvironmentMap != 0)
        json.add("environment_map", env.lightFilePath)
            .add("environment_rotation", std::vector<double>{env.lightRotation.x, env.lightRotation.y})
            .add("environment_scale", static_cast<double>(env.scale.x));
    const auto& lights = objects.preset->visLights.directionalLights;
    if (!lights.empty())
        json.add("light_theta", static_cast<double>(lights[0].theta))
            .add("light_phi", static_cast<double>(lights[0].phi))
            .add("light_intensity", static_cast<double>(lights[0].intensity))
            .add("light_colour", std::vector<double>{lights[0].color.r, lights[0].color.g, lights[0].color.b});
    // The Henyey-Greenstein g of the intensity transfer function when it is one constant (a peer's
    // phase function takes one g); without HG_Phase nodes the tables hold 0.
    const auto& sltfs = objects.preset->dataMapper.cltf.sltfs;
    if (!sltfs.empty()) {
        const std::vector<float>& g = sltfs[0].hgPhase;
        const bool constant = !sltfs[0].hasHG_Phase || g.empty() ||
                              std::all_of(g.begin(), g.end(), [&](float v) { return v == g.front(); });
        json.add("phase_g_constant", constant);
        if (constant)
            json.add("phase_g", sltfs[0].hasHG_Phase && !g.empty() ? static_cast<double>(g.front()) : 0.0);
    }
    json.add("export_ms", exportMs).add("peak_rss_mib", peakRssMiB()).print();
    return 0;
#else
    (void)o;
    return fail(console, "this build has no medium export (Visualizer/MediumExport.h)");
#endif
}

// The light the environment image sends to one point through a Henyey-Greenstein phase function
// (the estimate the path tracer's next-event step makes, without the medium's transmittance),
// estimated per sample with a direction drawn from the image (Distribution2D, the renderers'
// importance sampling) and with one drawn uniformly over the sphere. The ratio of the two
// variances per sample is how many more uniform samples reach the same noise; the means must agree.
int runEnvSampling(const Options& o, ConsoleCapture& console)
{
    SceneObjects objects;
    if (!objects.build(realisticOnHost(o)))
        return fail(console, "the scene set-up failed");
    const HdrEnvironmentLightView& env = objects.scene->record().environmentLight;
    if (!env.importanceSampled())
        return fail(console, "the environment image has no sampling distribution");
    constexpr std::uint32_t samples = 1u << 21;
    const Vector3f d{0.0f, 0.0f, 1.0f};  // the camera's direction of view: light travelling along it
    JsonLine json = rowHeader(o);
    json.add("envmap", o.envmap).add("samples", static_cast<double>(samples));
    for (const float g : {0.0f, 0.6f}) {
        double sum[2] = {0, 0}, squares[2] = {0, 0};
        for (std::uint32_t i = 0; i < samples; ++i) {
            CounterRng rng(i, 0, 0x5EEDu);
            const float u1 = rng.next(), u2 = rng.next();
            float value[2] = {0.0f, 0.0f};
            Vector3f w;
            float pdf = 0.0f;
            if (env.sampleIllumination(u1, u2, w, pdf))
                value[0] = sampling::luminance(env.illumination(w)) * sampling::henyeyGreenstein(dot(d, w), g) / pdf;
            const float z = 1.0f - 2.0f * u1, r = std::sqrt(std::max(0.0f, 1.0f - z * z)), phi = 2.0f * 3.14159265f * u2;
            const Vector3f uniform{r * std::cos(phi), r * std::sin(phi), z};
            value[1] = sampling::luminance(env.illumination(uniform)) * sampling::henyeyGreenstein(dot(d, uniform), g) *
                       4.0f * 3.14159265f;
            for (int k = 0; k < 2; ++k) {
                sum[k] += value[k];
                squares[k] += double(value[k]) * value[k];
            }
        }
        double mean[2], variance[2];
        for (int k = 0; k < 2; ++k) {
            mean[k] = sum[k] / samples;
            variance[k] = squares[k] / samples - mean[k] * mean[k];
        }
        const std::string suffix = g == 0.0f ? "_g0" : "_g0.6";
        json.add("mean_importance" + suffix, mean[0])
            .add("mean_uniform" + suffix, mean[1])
            .add("variance_importance" + suffix, variance[0])
            .add("variance_uniform" + suffix, variance[1])
            .add("variance_ratio" + suffix, variance[0] > 0.0 ? variance[1] / variance[0] : NAN);
    }
    json.add("peak_rss_mib", peakRssMiB()).print();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    ConsoleCapture console(options.verbose);
    std::streambuf* original = std::cout.rdbuf(&console);
    // As the module's init: the device probe, and the output folders the set-up writes into.
    zdl::selectDevice();
    for (const char* directory : {"Save", "Save/RenderedImages", "Save/TestInfo"})
        if (!isDirectory(directory))
            createDirectory(directory);
    int status = 0;
    if (options.task == "load")
        status = runLoad(options, console);
    else if (options.task == "scene")
        status = runScene(options, console);
    else if (options.task == "medium")
        status = runMedium(options, console);
    else if (options.task == "envsampling")
        status = runEnvSampling(options, console);
    else if (options.task == "realtime")
        status = runRealtime(options, console);
    else
        status = runRender(options, console);
    std::cout.flush();
    std::cout.rdbuf(original);
    return status;
}
