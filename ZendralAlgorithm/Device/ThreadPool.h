#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ZendralAlgorithm::zdl {

// Worker threads for host-side kernel launches and long host loops. The caller
// takes part in every loop, so a pool of n threads starts n - 1 workers.
class ThreadPool {
public:
    explicit ThreadPool(unsigned threadCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned threadCount() const { return static_cast<unsigned>(m_workers.size()) + 1; }

    // Calls task(i) once for every i in [0, count). Indices are handed out in
    // order but run concurrently; a loop started from inside a task runs
    // serially on that thread. The first exception a task throws is rethrown.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& task);
    // The same, but once requestCancel() has been called no further index is handed
    // out (indices already running finish). False when indices were left out. Only
    // loops whose partial result is harmless opt in (the pixel blocks of a pass).
    bool parallelForCancellable(std::size_t count, const std::function<void(std::size_t)>& task);

private:
    bool run(std::size_t count, const std::function<void(std::size_t)>& task, bool cancellable);
    void workerLoop();
    void runIndices();

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(std::size_t)>* m_task = nullptr;
    std::size_t m_count = 0;
    std::atomic<std::size_t> m_next{0};
    std::uint64_t m_generation = 0;
    unsigned m_busyWorkers = 0;
    bool m_stopping = false;
    bool m_cancellable = false;
    std::atomic<bool> m_leftOut{false};
    std::exception_ptr m_error;
};

// Cancellation of the cancellable loops, process-wide (a Ctrl-C during a render pass).
// requestCancel is async-signal-safe; the flag stays set until resetCancel.
void requestCancel() noexcept;
bool cancelRequested() noexcept;
void resetCancel() noexcept;

// The process-wide pool, sized to the machine's hardware threads.
ThreadPool& hostThreadPool();

// Replaces the process-wide pool (tests use it to vary the thread count).
void setHostThreadCount(unsigned threadCount);

}  // namespace ZendralAlgorithm::zdl
