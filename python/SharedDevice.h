#pragma once

namespace pyzendral {

class Session;

// What every session shares: the host backend's thread pool, std::cout and std::cerr (swapped
// for Python's streams or a capture while a call runs) and the pool's cancel flag.

// While alive, this thread has the scenes to itself: one scene call at a time in the process.
// A caller holding the GIL waits with it released, so that a render running without the GIL
// (render_passes) can finish. Recursive: a log handler may call the module again.
class SceneCallLock {
public:
    SceneCallLock();
    ~SceneCallLock();
    SceneCallLock(const SceneCallLock&) = delete;
    SceneCallLock& operator=(const SceneCallLock&) = delete;
};

// While alive, the session's passes are the ones its cancel_pass cuts short; the cancel flag
// starts and ends cleared.
class RunningPasses {
public:
    explicit RunningPasses(const Session& session);
    ~RunningPasses();
    RunningPasses(const RunningPasses&) = delete;
    RunningPasses& operator=(const RunningPasses&) = delete;

private:
    const Session* m_previous;  // a log handler's call may render another scene meanwhile
};

// From any thread, with or without the GIL: cuts short the pass in progress if it is the session's.
void cancelPassOf(const Session& session);

}  // namespace pyzendral
