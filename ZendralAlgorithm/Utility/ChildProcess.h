#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZendralAlgorithm {

// Runs a program we ship on input we do not trust: started with posix_spawn (the caller may
// be a threaded interpreter, where fork is unsafe), standard input from /dev/null, standard
// output collected, standard error drained and kept short. The child sets its own resource
// limits (it is given them on its command line); the parent holds the wall clock and the
// size of what it takes in.
struct ChildLimits {
    double seconds = 30.0;                              // wall clock, then SIGKILL
    std::size_t maxOutputBytes = std::size_t(1) << 30;  // more standard output: SIGKILL
};

struct ChildOutcome {
    enum Status {
        Exited,         // exitCode holds the status
        Signalled,      // signal holds the signal that ended it
        TimedOut,       // killed at the wall-clock limit
        OutputTooLarge, // killed when its output passed maxOutputBytes
        NotStarted,     // error says why
    } status = NotStarted;
    int exitCode = -1;
    int signal = 0;
    std::vector<std::uint8_t> output;  // standard output
    std::string errorText;             // the start of standard error
    std::string error;                 // NotStarted: why (one line)
};

// argv[0] is the program's path; the environment is the caller's.
ChildOutcome runChild(const std::vector<std::string>& argv, const ChildLimits& limits);

}  // namespace ZendralAlgorithm
