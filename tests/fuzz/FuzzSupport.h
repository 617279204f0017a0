#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

// What the fuzz targets share: a private scratch folder for the files the library reads,
// quiet log lines, and the libFuzzer entry points.
namespace zendral_fuzz {

// The target functions, one per fuzz target; each hands the bytes to one library entry
// point and returns 0; a wrong answer that is no crash goes through fail().
int dicom(const uint8_t* data, std::size_t size);
int dicomSeries(const uint8_t* data, std::size_t size);
int transferFunction(const uint8_t* data, std::size_t size);
int sceneFile(const uint8_t* data, std::size_t size);
int rawVolume(const uint8_t* data, std::size_t size);
int meshReply(const uint8_t* data, std::size_t size);
int image(const uint8_t* data, std::size_t size);
int arrayArguments(const uint8_t* data, std::size_t size);

// A folder of this process alone (under TMPDIR), made on first use and removed at exit.
const std::string& scratchFolder();

// A folder inside the scratch folder, made on first use.
std::string scratchSubfolder(const std::string& name);

// Writes the bytes as the file path, replacing any earlier content; returns path.
const std::string& writeFile(const std::string& path, const void* data, std::size_t size);

// Loads the DICOM folder as a user's series is loaded and checks the loader's promises:
// a refusal leaves the outputs untouched, an accepted series has X·Y·Z readable floats.
void loadDicomFolder(const std::string& folder);

// Reports a broken promise of the library on standard error and aborts, which the fuzzer
// and the regression test count as a crash.
[[noreturn]] void fail(const char* what);

// Every float read once, so a buffer shorter than the library claims shows up under
// AddressSanitizer or valgrind; NaN and infinities are fine.
void touchFloats(const float* values, std::size_t count);

// The library writes a log line on standard output for each step; the fuzzer's own
// report is on standard error and must stay readable.
void silenceLog();

// The log lines silenced for one call only: the regression test reports on standard output.
class QuietLog {
public:
    QuietLog();
    ~QuietLog();
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    std::streambuf* saved;
};

}  // namespace zendral_fuzz

// Fuzz builds define ZENDRAL_FUZZ_ENTRY_POINTS so that each target file becomes one
// libFuzzer executable; the regression test links all target files together instead.
#ifdef ZENDRAL_FUZZ_ENTRY_POINTS
#define ZENDRAL_FUZZ_TARGET(function)                                           \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                          \
    {                                                                           \
        zendral_fuzz::silenceLog();                                             \
        return 0;                                                               \
    }                                                                           \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) \
    {                                                                           \
        return function(data, size);                                            \
    }
#else
#define ZENDRAL_FUZZ_TARGET(function)
#endif
