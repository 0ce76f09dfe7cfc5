// One system thread that serves the owners of one or more workers: one wait
// (an epoll set) over all their descriptors and deadlines. Between owners it
// waits, parked, so that a new transfer does not pay for a thread (its
// stack, its creation) before its first answer goes out. Many transfers on a
// few threads cost a wake-up per busy spell, not one per datagram.
#pragma once

#include "platform/worker_thread.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace platform {

// One worker's place on a carrier. The worker keeps it; while it is
// carried, only the carrier's thread touches `descriptor` and what follows.
struct CarrierSeat {
    WorkerThread::Owner* owner = nullptr;
    std::atomic<bool> woken{false};  // the owner's wait has changed
    bool left = false;               // no longer served; under the carrier's lock
    int descriptor = -1;             // what it waits on; -1: none
    int watched = -1;                // its descriptor in the wait set
    bool ask = true;                 // its wait is to be asked again
    bool readable = false;
    std::int64_t dueUs = -1;         // its time-out; -1: none
    std::int64_t waitFromUs = 0;     // when its last wait began
    int spinUs = 0;
    SpinAllowance* spinners = nullptr;
    // The last two waits for a readable descriptor, in microseconds,
    // while the owner asked for polling. Polling is tried only when the
    // shorter fitted its budget: one long turn at the end of a window
    // does not stop it, a link slower than the budget does.
    std::int64_t gapsUs[2] = {0, 0};
};

class ThreadCarrier {
public:
    using Seat = CarrierSeat;

    // A new thread, waiting for an owner; null, at once, when none could be
    // started (errno says why).
    static std::shared_ptr<ThreadCarrier> Start();
    // Ends the thread and joins it; owners it still serves are left first.
    ~ThreadCarrier();
    ThreadCarrier(const ThreadCarrier&) = delete;
    ThreadCarrier& operator=(const ThreadCarrier&) = delete;

    // Sets up the wait set the thread needs to carry more than one seat (a
    // descriptor; a thread that carries one at a time needs none). Before
    // the second seat is handed over, from one caller at a time. False when
    // it cannot be had (errno says why).
    bool MakeShareable();
    // Serves the seat's owner (none: it only keeps the thread) until Leave.
    // With wake false the owner is served from the next Wake on (or sooner).
    void Carry(Seat& seat, bool wake = true);
    // Stops serving the seat; its owner is not called after it returns. Not
    // from the carrier's own thread, nor holding a lock an owner takes.
    void Leave(Seat& seat);
    // The seat owner's wait has changed: the thread asks it again.
    void Wake(Seat& seat);
    // The kernel's id of the thread (known once it has run).
    pid_t NativeId() const;
    bool IsCurrent() const { return ::pthread_equal(handle_, ::pthread_self()); }
    // Gives the thread the caller's nice value, as a thread started now would
    // inherit it. False when that is refused (lowering needs a privilege).
    bool TakeCallersNice();

private:
    ThreadCarrier() = default;
    static void* Run(void* arg);
    void Interrupt();
    // Takes in the seats handed over and lets go of those leaving; false
    // once the thread is to end.
    bool TakeChanges();
    void AskWaits(std::int64_t nowUs);
    // The wait: -1 woken (or failed), else how many descriptors are ready.
    int WaitForAny(std::int64_t nowUs);
    // With others on the thread, a seat's descriptor is in the epoll set
    // (there it must stay the same socket while it is asked for); alone, it
    // is polled by itself, and a closed socket's number may come back.
    void Watch(Seat& seat);
    void ForgetWatched();

    pthread_t handle_{};
    bool started_ = false;  // handle_ names a running thread
    int waitSet_ = -1;      // epoll, once shareable
    sigset_t waiting_{};    // the thread's mask inside its wait
    std::atomic<pid_t> tid_{0};

    std::mutex lock_;
    std::condition_variable leftSignal_;
    bool ending_ = false;           // the thread is to end; under lock_
    std::vector<Seat*> arriving_;   // under lock_
    std::vector<Seat*> leaving_;    // under lock_
    std::atomic<bool> changes_{false};  // arriving_ or leaving_ or ending_ set

    std::vector<Seat*> seats_;  // the thread's own
};

}  // namespace platform
