#pragma once

// Input files that are not regular files, for the readers' tests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fixtures {

// A FIFO with a watchdog: a reader that wrongly waits in open() or read() on it is
// released after a few seconds (a writer comes and goes, so it reads an empty file),
// so the test fails on its assertions instead of hanging.
class Fifo {
public:
    explicit Fifo(const std::filesystem::path& path) : m_path(path.string())
    {
        EXPECT_EQ(::mkfifo(m_path.c_str(), 0600), 0) << m_path;
        m_watchdog = std::thread([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!m_done && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            while (!m_done) {
                // Succeeds only while a reader has the FIFO open (or waits to).
                const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_released = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }

    ~Fifo()
    {
        m_done = true;
        m_watchdog.join();
        EXPECT_FALSE(m_released) << "a reader waited on the FIFO " << m_path;
    }

    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_released{false};
    std::thread m_watchdog;
};

}  // namespace fixtures
