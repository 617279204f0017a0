/*
 * Starts a program through posix_spawn with standard input from /dev/null and standard output and
 * error on close-on-exec pipes. It then polls both pipes until both have closed, the wall-clock
 * deadline passes, or standard output would grow past its limit; the last two cases end in
 * SIGKILL. Standard output is kept whole and standard error only up to a fixed size. The child is
 * then reaped with waitpid, still under the same deadline, and the outcome reports its exit code
 * or signal, or why it was killed.
 */
#include "Utility/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace ZendralAlgorithm {

namespace {

// Past this many bytes, standard error is still read but dropped, so a chatty child never blocks
// on a full pipe.
constexpr std::size_t kMaxErrorTextBytes = 4096;

// Both ends closed on exec: only the dup2 copies reach the child.
bool makePipe(int fds[2])
{
    return pipe2(fds, O_CLOEXEC) == 0;
}

// Leaves -1 behind, so a second call does nothing and the poll loop can treat the end as finished.
void closeFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Destroys both objects on every return after the spawn set-up, whichever path is taken.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

ChildOutcome runChild(const std::vector<std::string>& argv, const ChildLimits& limits)
{
    ChildOutcome outcome;
    if (argv.empty()) {
        outcome.error = "no program given";
        return outcome;
    }
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (!makePipe(out) || !makePipe(err)) {
        // closeFd skips -1, so closing all four ends is harmless whichever pipe was never made.
        closeFd(out[0]), closeFd(out[1]), closeFd(err[0]), closeFd(err[1]);
        outcome.error = std::string("no pipe for it: ") + std::strerror(errno);
        return outcome;
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err[1], 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Files the caller opened without close-on-exec stay with the caller.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
    // The interpreter ignores SIGPIPE and its threads may block signals: the child starts clean.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, hence strerror(spawned) below.
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attributes, args.data(), environ);
    // The parent must drop its write ends, or the read ends would never report end-of-file and the
    // loop would run to the deadline.
    closeFd(out[1]);
    closeFd(err[1]);
    if (spawned != 0) {
        closeFd(out[0]), closeFd(err[0]);
        outcome.error = std::strerror(spawned);
        return outcome;
    }

    using Clock = std::chrono::steady_clock;
    // For example, seconds 30.0 gives a deadline 30 s from now on the steady clock.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(limits.seconds));
    bool killed = false;
    // Only the first call sends SIGKILL, and each call records its reason in status.
    const auto kill9 = [&](ChildOutcome::Status why) {
        if (!killed)
            kill(pid, SIGKILL);
        killed = true;
        outcome.status = why;
    };
    std::uint8_t buffer[65536];
    while ((out[0] >= 0 || err[0] >= 0) && !killed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill9(ChildOutcome::TimedOut);
            break;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        // The wait is capped at 1000 ms, so the deadline is checked at least once a second.
        const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            kill9(ChildOutcome::NotStarted);
            outcome.error = std::string("cannot wait for it: ") + std::strerror(errno);
            break;
        }
        for (int i = 0; i < 2 && ready > 0; ++i) {
            int& fd = i == 0 ? out[0] : err[0];
            // A hang-up or error with no data left makes read return 0, which closes that end
            // below.
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                closeFd(fd);
                continue;
            }
            if (i == 0) {
                // Checked before appending: with a limit of 100, 90 bytes held and 20 just read,
                // 110 exceeds 100, so the child is killed and those 20 bytes are dropped.
                if (outcome.output.size() + std::size_t(n) > limits.maxOutputBytes) {
                    kill9(ChildOutcome::OutputTooLarge);
                    break;
                }
                outcome.output.insert(outcome.output.end(), buffer, buffer + n);
            } else if (outcome.errorText.size() < kMaxErrorTextBytes) {
                outcome.errorText.append(reinterpret_cast<const char*>(buffer),
                                         std::min<std::size_t>(n, kMaxErrorTextBytes - outcome.errorText.size()));
            }
        }
    }
    closeFd(out[0]);
    closeFd(err[0]);

    // Both pipes closed: the child is ending, or closed them and lives on until the deadline.
    int status = 0;
    for (;;) {
        // After SIGKILL the wait blocks. Otherwise it checks without blocking every millisecond
        // until the deadline.
        const pid_t done = waitpid(pid, &status, killed ? 0 : WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {  // reaped elsewhere (SIGCHLD ignored): judge by the output
            if (!killed)
                outcome.status = ChildOutcome::Exited, outcome.exitCode = 0;
            return outcome;
        }
        if (done == 0) {
            if (Clock::now() >= deadline)
                kill9(ChildOutcome::TimedOut);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // kill9 has already set the status, and exitCode keeps its default.
    if (killed)
        return outcome;
    if (WIFSIGNALED(status)) {
        outcome.status = ChildOutcome::Signalled;
        outcome.signal = WTERMSIG(status);
    } else {
        outcome.status = ChildOutcome::Exited;
        outcome.exitCode = WEXITSTATUS(status);
    }
    return outcome;
}

}  // namespace ZendralAlgorithm
