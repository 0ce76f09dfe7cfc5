// One system thread that serves one worker's owner at a time. Between owners
// it waits, parked, so that a new transfer does not pay for a thread (its
// stack, its creation) before its first answer goes out.
#pragma once

#include "platform/worker_thread.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>

namespace platform {

class ThreadCarrier {
public:
    // A new thread, waiting for an owner; null, at once, when none could be
    // started (errno says why).
    static std::unique_ptr<ThreadCarrier> Start();
    // Ends the thread and joins it; an owner it still serves is left first.
    ~ThreadCarrier();
    ThreadCarrier(const ThreadCarrier&) = delete;
    ThreadCarrier& operator=(const ThreadCarrier&) = delete;

    // Serves owner (none: the thread only waits) until Leave. Only on a
    // thread that serves no owner. With wake false the owner is served from
    // the next Wake on (or sooner).
    void Carry(WorkerThread::Owner* owner, bool wake = true);
    // Stops serving the owner; the owner is not called after it returns.
    void Leave();
    // The owner's wait has changed: the thread asks it again.
    void Wake();
    // The kernel's id of the thread (known once it has run).
    pid_t NativeId() const;
    bool IsCurrent() const { return ::pthread_equal(handle_, ::pthread_self()); }
    // Gives the thread the caller's nice value, as a thread started now would
    // inherit it. False when that is refused (lowering needs a privilege).
    bool TakeCallersNice();

private:
    ThreadCarrier() = default;
    static void* Run(void* arg);
    void Serve(const sigset_t& waiting);

    pthread_t handle_{};
    bool started_ = false;  // handle_ names a running thread
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> ending_{false};    // the thread is to end
    std::atomic<bool> assigned_{false};  // an owner was handed over
    std::atomic<bool> leaving_{false};   // stop serving the owner
    WorkerThread::Owner* owner_ = nullptr;  // set before assigned_
    // The last two waits for a readable descriptor, in microseconds, while
    // the owner asked for polling. Polling is tried only when the shorter
    // fitted its budget: one long turn at the end of a window does not stop
    // it, a link slower than the budget does.
    std::int64_t gapsUs_[2] = {0, 0};
    std::mutex leftLock_;
    std::condition_variable leftSignal_;
    bool left_ = false;  // the thread has stopped serving; under leftLock_
};

}  // namespace platform
