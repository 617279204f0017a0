#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <Python.h>

#include "Device/DeviceApi.h"
#include "Device/ThreadPool.h"
#include "ModuleFunctions.h"
#include "Session.h"
#include "SharedDevice.h"
#include "Utility/StringUtil.h"
#include "Volume/MedicalVolume.h"

namespace py = pybind11;

namespace pyzendral {

using namespace ZendralAlgorithm;

namespace {

// The progress bar's full block in the console's own encoding (UTF-8 on most
// consoles, the two code page 936 bytes where that code page is in use).
std::string fullBlock()
{
    try {
        py::object stdout_ = py::module_::import("sys").attr("stdout");
        py::object encoding = py::getattr(stdout_, "encoding", py::none());
        const std::string name = encoding.is_none() ? "utf-8" : encoding.cast<std::string>();
        return py::str("\u2588").attr("encode")(name, "replace").cast<std::string>();
    } catch (const py::error_already_set&) {
        return "\u2588";
    }
}

void printProgress(float progress, float seconds, const std::string& block)
{
    const int filled = static_cast<int>(progress * 70.0f);
    std::string bar = "[";
    for (int j = 0; j < 70; ++j)
        bar += j < filled ? block : (j == filled ? ">" : " ");
    char numbers[96];
    std::snprintf(numbers, sizeof(numbers), "] %.1f %%  Time: %.1f s\r", static_cast<double>(progress) * 100.0,
                  static_cast<double>(seconds));
    std::cout << bar << numbers << std::flush;
}

// While a render runs, SIGINT also cancels the pass in progress (the host pool starts
// no further pixel block) and then goes on to the handler installed before, Python's,
// which raises KeyboardInterrupt at the next signal check. Installed only over a
// handler function: SIG_IGN and SIG_DFL stay as the caller chose.
class CancelPassOnInterrupt {
public:
    CancelPassOnInterrupt()
    {
        struct sigaction current {};
        if (sigaction(SIGINT, nullptr, &current) != 0)
            return;
        const bool function = (current.sa_flags & SA_SIGINFO) ||
                              (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (!function)
            return;
        s_previous = current;
        struct sigaction ours {};
        ours.sa_sigaction = &onSignal;
        ours.sa_mask = current.sa_mask;
        ours.sa_flags = SA_SIGINFO | (current.sa_flags & (SA_ONSTACK | SA_RESTART));
        m_installed = sigaction(SIGINT, &ours, nullptr) == 0;
    }

    ~CancelPassOnInterrupt()
    {
        struct sigaction current {};
        // A Python handler that replaced ours while the render ran stays.
        if (m_installed && sigaction(SIGINT, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
            current.sa_sigaction == &onSignal)
            sigaction(SIGINT, &s_previous, nullptr);
        zdl::resetCancel();
    }

    CancelPassOnInterrupt(const CancelPassOnInterrupt&) = delete;
    CancelPassOnInterrupt& operator=(const CancelPassOnInterrupt&) = delete;

private:
    static void onSignal(int signal, siginfo_t* info, void* context)
    {
        const int savedErrno = errno;
        zdl::requestCancel();
        if (s_previous.sa_flags & SA_SIGINFO)
            s_previous.sa_sigaction(signal, info, context);
        else if (s_previous.sa_handler != SIG_DFL && s_previous.sa_handler != SIG_IGN)
            s_previous.sa_handler(signal);
        errno = savedErrno;
    }

    static inline struct sigaction s_previous {};
    bool m_installed = false;
};

// What a pass changes in the film that a cancelled pass must give back: the pass
// counters and the 8-bit output. The accumulation is left half updated, block by
// block; every render restarts the average, so it is never read again.
class FilmRollback {
public:
    // Whether the pass can be cut short at all: only kernels on the host pool stop early.
    static bool needed(const Session& session)
    {
        return zdl::activeBackend() != zdl::Backend::Cuda || !session.scenePreset->isGpuDevice();
    }

    bool take(const Film& film)
    {
        try {
            m_output.resize(film.outputBytes());
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (film.output_host && !m_output.empty())
            std::memcpy(m_output.data(), film.output_host, m_output.size());
        m_passCounter = film.passCounter;
        m_totalPasses = film.totalPasses;
        m_inverse = film.inversePassCount;
        return true;
    }

    void restore(Film& film) const
    {
        if (film.output_host && m_output.size() == film.outputBytes() && !m_output.empty())
            std::memcpy(film.output_host, m_output.data(), m_output.size());
        film.passCounter = m_passCounter;
        film.totalPasses = m_totalPasses;
        film.inversePassCount = m_inverse;
    }

private:
    std::vector<unsigned char> m_output;
    std::uint64_t m_passCounter = 0;
    std::uint64_t m_totalPasses = 0;
    float m_inverse = 0.0f;
};

// Ends the progress bar's line and raises what a signal handler raised (KeyboardInterrupt).
// The error is taken first: the line goes out through Python's sys.stdout.
[[noreturn]] void raiseAfterLineEnd()
{
    py::error_already_set error;
    std::cout << std::endl;
    throw error;
}

}  // namespace

bool rotateVolumeXYAxis(Session& session, int xAdd, int yAdd)
{
    if (!session.requireReady())
        return false;
    MedicalVolume::updateRotation(session.scenePreset->volume, static_cast<float>(xAdd), static_cast<float>(yAdd));
    const bool ok = session.scene->updateVolumeTransform(*session.scenePreset);
    session.scene->film().restartAverage();
    return ok;
}

bool rendering(Session& session, int spp, const py::kwargs&)
{
    if (!session.requireReady())
        return false;
    if (spp < 0) {
        std::cout << "spp must not be negative: " << spp << std::endl;
        return false;
    }
    Film& current = session.scene->film();
    current.restartAverage();
    const std::string block = fullBlock();
    const auto start = std::chrono::steady_clock::now();

    // Ctrl-C stops the render, keeping the passes so far in the film, and raises
    // KeyboardInterrupt. During a pass it also stops the pass, whose changes are taken
    // back (or, where the output cannot be saved, the pass runs to its end).
    FilmRollback rollback;
    RunningPasses running(session);
    std::optional<CancelPassOnInterrupt> interrupt;
    if (FilmRollback::needed(session))
        interrupt.emplace();
    const auto endLine = [] { std::cout << std::endl; };

    for (unsigned int i = 0; i < static_cast<unsigned int>(spp); ++i) {
        if (!session.scene->canRenderPass())
            continue;
        if (interrupt && !rollback.take(current))
            interrupt.reset();  // no room for the copy: this and later passes run whole
        const bool passed = session.visualizer->renderPass();
        if (interrupt && zdl::cancelRequested()) {
            rollback.restore(current);
            if (PyErr_CheckSignals() != 0)
                raiseAfterLineEnd();
            // A Python handler took the signal without raising: the render stops all the same.
            endLine();
            std::cout << "Rendering interrupted after " << current.passCounter << " passes" << std::endl;
            return false;
        }
        if (!passed) {
            endLine();
            return false;
        }
        const float progress = static_cast<float>(i + 1) / static_cast<float>(spp);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const long long milliseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000;
        printProgress(progress, static_cast<float>(milliseconds) / 1000.0f, block);
        // A Ctrl-C seen here raises now; one that lands after this check cancels the
        // next pass (the flag stays set until the render ends).
        if (PyErr_CheckSignals() != 0)
            raiseAfterLineEnd();
    }
    endLine();
    return true;
}

bool renderedResultSaveToPng(Session& session, const py::kwargs& keywords)
{
    if (!session.requireReady())
        return false;
    std::string name = "img";
    if (keywords.contains("png")) {
        name = keywords["png"].cast<std::string>();
        if (endsWith(name, ".png"))
            name.resize(name.size() - 4);
    }
    session.scenePreset->film.imageKind = 0;
    if (session.scene->saveImage(name)) {
        std::cout << "Successfully saved the rendered image" << std::endl;
        return true;
    }
    std::cout << "Faild to save the rendered image" << std::endl;
    return false;
}

bool copyFinalResultUchar4Buffer(Session& session, ImageArray img)
{
    if (!session.requireReady())
        return false;
    const py::buffer_info info = img.request();
    const Film& current = session.scene->film();
    if (info.ndim != 3) {
        std::cout << "Error: img should be [H,W,C]!" << std::endl;
        return false;
    }
    if (static_cast<std::uint64_t>(info.shape[0]) != current.height ||
        static_cast<std::uint64_t>(info.shape[1]) != current.width) {
        std::cout << "Error: the resolusion of img is not as same as film! film:[" << current.height << ","
                  << current.width << "]" << std::endl;
        return false;
    }
    // Only a whole, writable, C-ordered [H, W, 4] byte array can take the copy.
    const bool contiguous = info.strides[2] == 1 && info.strides[1] == 4 && info.strides[0] == 4 * info.shape[1];
    if (info.shape[2] != 4 || !contiguous || info.readonly) {
        std::cout << "Error: img should be a writable C-contiguous uint8 array of shape [" << current.height << ","
                  << current.width << ",4]!" << std::endl;
        return false;
    }
    return current.copyOutput(info.ptr);
}

ImageArray getFinalResultUchar4Buffer(Session& session)
{
    if (!session.requireInitialised() || !session.requireReady())
        return ImageArray(0);
    const Film& current = session.scene->film();
    ImageArray image({static_cast<py::ssize_t>(current.height), static_cast<py::ssize_t>(current.width),
                      static_cast<py::ssize_t>(4)});
    current.copyOutput(image.mutable_data());
    return image;
}

}  // namespace pyzendral
