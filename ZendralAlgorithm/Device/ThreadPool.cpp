/*
 * Runs index loops across worker threads, with the calling thread joining in. run publishes one
 * job (the task pointer, the count and a shared atomic cursor) under the mutex, then bumps a
 * generation counter. Workers woken on m_wake claim indices with fetch_add in runIndices, then
 * decrement the busy count and signal m_done. The caller waits on m_done before clearing the task
 * and rethrowing the first captured exception. A process-wide flag lets cancellable jobs stop
 * handing out indices.
 */
#include "Device/ThreadPool.h"

#include <memory>

namespace ZendralAlgorithm::zdl {

namespace {

// Set while a thread runs pool work, so a loop started from inside a task runs serially instead of
// overwriting the single set of job fields the outer loop still reads.
thread_local bool t_insidePoolTask = false;

// Lock-free, so a signal handler may set it.
std::atomic<bool> g_cancel{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Never destroyed: a static destructor at exit may still run host kernels.
std::unique_ptr<ThreadPool>& poolSlot()
{
    static auto* pool = new std::unique_ptr<ThreadPool>;
    return *pool;
}

}  // namespace

ThreadPool::ThreadPool(unsigned threadCount)
{
    // A count of 0 becomes 1, meaning the caller alone with no workers; 8 threads give 7 workers.
    const unsigned total = threadCount == 0 ? 1 : threadCount;
    m_workers.reserve(total - 1);
    for (unsigned i = 1; i < total; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so a worker between its predicate check and its wait cannot miss it.
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void ThreadPool::runIndices()
{
    // Restored afterwards, so the caller of run is not left marked as inside a task.
    const bool wasInside = t_insidePoolTask;
    t_insidePoolTask = true;
    for (std::size_t i = m_next.fetch_add(1); i < m_count; i = m_next.fetch_add(1)) {
        // Checked before each index, so an index that has started always runs whole. Pushing the
        // cursor to m_count makes every other thread's next fetch_add end its loop.
        if (m_cancellable && cancelRequested()) {
            m_leftOut.store(true);
            m_next.store(m_count);
            break;
        }
        try {
            (*m_task)(i);
        } catch (...) {
            // Several threads may throw at once; only the first exception is kept.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_error)
                m_error = std::current_exception();
            m_next.store(m_count);  // stop handing out work
        }
    }
    t_insidePoolTask = wasInside;
}

void ThreadPool::workerLoop()
{
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate filters spurious wakeups, and comparing generations makes each worker
            // join each job once.
            m_wake.wait(lock, [&] { return m_stopping || m_generation != seen; });
            if (m_stopping)
                return;
            seen = m_generation;
        }
        runIndices();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_busyWorkers;
        }
        m_done.notify_one();
    }
}

void ThreadPool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& task)
{
    run(count, task, false);
}

bool ThreadPool::parallelForCancellable(std::size_t count, const std::function<void(std::size_t)>& task)
{
    return run(count, task, true);
}

bool ThreadPool::run(std::size_t count, const std::function<void(std::size_t)>& task, bool cancellable)
{
    if (count == 0)
        return true;
    // No workers, a single index or a nested call: run in order on this thread.
    if (m_workers.empty() || count == 1 || t_insidePoolTask) {
        for (std::size_t i = 0; i < count; ++i) {
            if (cancellable && cancelRequested())
                return false;
            task(i);
        }
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The job fields are written before the generation changes, so a worker that sees the new
        // generation also sees them.
        m_task = &task;
        m_count = count;
        m_next.store(0);
        m_cancellable = cancellable;
        m_leftOut.store(false);
        m_error = nullptr;
        // Each worker decrements this once per generation.
        m_busyWorkers = static_cast<unsigned>(m_workers.size());
        ++m_generation;
    }
    m_wake.notify_all();
    runIndices();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waiting for every worker keeps the caller-owned task alive for as long as any thread may
        // call it.
        m_done.wait(lock, [&] { return m_busyWorkers == 0; });
        m_task = nullptr;
        error = m_error;
        m_error = nullptr;
    }
    if (error)
        std::rethrow_exception(error);
    return !m_leftOut.load();
}

void requestCancel() noexcept
{
    g_cancel.store(true);
}

bool cancelRequested() noexcept
{
    // A relaxed load is enough, because only the flag itself is read and no other data is
    // published with it.
    return g_cancel.load(std::memory_order_relaxed);
}

void resetCancel() noexcept
{
    g_cancel.store(false);
}

ThreadPool& hostThreadPool()
{
    std::unique_ptr<ThreadPool>& pool = poolSlot();
    if (!pool)
        pool = std::make_unique<ThreadPool>(std::thread::hardware_concurrency());
    return *pool;
}

void setHostThreadCount(unsigned threadCount)
{
    // Replacing the pool destroys the old one, which joins its workers.
    poolSlot() = std::make_unique<ThreadPool>(threadCount);
}

}  // namespace ZendralAlgorithm::zdl
