#include "FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "Volume/LoadVolume.h"

namespace zendral_fuzz {

namespace fs = std::filesystem;

namespace {

struct Scratch {
    std::string path;
    Scratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zendral_fuzz_XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder from " + pattern);
        path = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& scratchFolder()
{
    static const Scratch scratch;
    return scratch.path;
}

std::string scratchSubfolder(const std::string& name)
{
    const std::string path = scratchFolder() + "/" + name;
    fs::create_directories(path);
    return path;
}

const std::string& writeFile(const std::string& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

void fail(const char* what)
{
    std::cerr << "zendral_fuzz: " << what << std::endl;
    std::abort();
}

void loadDicomFolder(const std::string& folder)
{
    using namespace ZendralAlgorithm;
    VolumeResolution resolution{0, 0, 0};
    std::array<float, 3> spacing{0.0f, 0.0f, 0.0f};
    std::unique_ptr<float[]> volume;
    DicomSeriesInfo info;
    if (!loadDicomSeries(folder, resolution, spacing, volume, &info)) {
        if (volume || !isZeroResolution(resolution) || spacing != std::array<float, 3>{0.0f, 0.0f, 0.0f})
            fail("a refused series changed the caller's outputs");
        return;
    }
    if (!volume || hasZeroDimension(resolution) || exceedsMaxVolumeSize(resolution))
        fail("an accepted series has no volume or an impossible resolution");
    touchFloats(volume.get(), std::size_t(resolution[0]) * resolution[1] * resolution[2]);
}

void touchFloats(const float* values, std::size_t count)
{
    volatile float sink = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        sink = sink + values[i];
    (void)sink;
}

void silenceLog()
{
    // Without a buffer every insertion into std::cout is a no-op (no formatting, no write).
    std::cout.rdbuf(nullptr);
    // Anything printed by other means goes nowhere too.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

QuietLog::QuietLog() : saved(std::cout.rdbuf(nullptr)) {}

QuietLog::~QuietLog()
{
    std::cout.rdbuf(saved);
    std::cout.clear();
}

}  // namespace zendral_fuzz

// LeakSanitizer reads these in every sanitized build of the targets and of the regression
// test. GDCM 3.0's codecs leak on damaged streams: the JPEG-LS codec its scratch buffers,
// the JPEG codecs (IJG's memory manager, up to 1.5 MB a file) and the JPEG 2000 codec
// (OpenJPEG's decoder) whatever they had set up before the error. The fixes belong to
// GDCM; without these entries the fuzzers would stop there again and again.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:gdcm::JPEGLSCodec::\n"
           "leak:libgdcmjpeg8.so\n"
           "leak:libgdcmjpeg12.so\n"
           "leak:libgdcmjpeg16.so\n"
           "leak:libopenjp2.so\n";
}
