/*
 * Runs scene calls one at a time across the process through a single recursive mutex, and records
 * which session's passes are rendering so that a cancel request reaches only that session.
 * SceneCallLock takes the mutex, RunningPasses swaps the rendering session in and out around a
 * render, and cancelPassOf raises the cancel flag only when its session is the recorded one.
 */
#include "SharedDevice.h"

#include <mutex>

#include <pybind11/pybind11.h>

#include "Device/ThreadPool.h"

namespace pyzendral {

namespace zdl = ZendralAlgorithm::zdl;

namespace {

// Never destroyed: a session freed at exit may still take it.
std::recursive_mutex& sceneCalls()
{
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

std::mutex& cancelTarget()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

const Session* g_rendering = nullptr;  // guarded by cancelTarget()

}  // namespace

SceneCallLock::SceneCallLock()
{
    // The fast path takes the lock without touching the GIL. Only a caller that would block, and
    // that holds the GIL in a live interpreter, releases it while it waits.
    if (sceneCalls().try_lock())
        return;
    if (Py_IsInitialized() && PyGILState_Check()) {
        pybind11::gil_scoped_release waiting;
        sceneCalls().lock();
    } else {
        sceneCalls().lock();
    }
}

SceneCallLock::~SceneCallLock()
{
    sceneCalls().unlock();
}

RunningPasses::RunningPasses(const Session& session)
{
    std::lock_guard<std::mutex> lock(cancelTarget());
    m_previous = g_rendering;
    g_rendering = &session;
    zdl::resetCancel();
}

RunningPasses::~RunningPasses()
{
    std::lock_guard<std::mutex> lock(cancelTarget());
    g_rendering = m_previous;
    zdl::resetCancel();
}

void cancelPassOf(const Session& session)
{
    std::lock_guard<std::mutex> lock(cancelTarget());
    if (g_rendering == &session)
        zdl::requestCancel();
}

}  // namespace pyzendral
