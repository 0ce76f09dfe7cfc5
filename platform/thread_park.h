// System threads waiting for a worker to carry. A transfer's first answer
// waits for its thread to be had; taken from here that costs a hand-over
// instead of a thread's creation. The park keeps a few spare threads started
// ahead (refilled once an answer has gone out), and threads given back when
// their last worker left, up to its room. Once enough threads carry workers
// (about one per processor), a further worker shares the one that carries
// the fewest: many transfers then cost a few threads' wake-ups, not one
// per datagram each.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class ThreadCarrier;

class ThreadPark {
public:
    // sharedFrom 0: every worker has a thread of its own.
    explicit ThreadPark(int spares = 0, int room = 16, int sharedFrom = 0);
    ~ThreadPark();  // ends every parked thread
    ThreadPark(const ThreadPark&) = delete;
    ThreadPark& operator=(const ThreadPark&) = delete;

    // A thread for one more worker: a parked one with the caller's nice
    // value, a new one, or (sharing, or when no thread can be started while
    // sharing is on) the busy one that carries the fewest. Null when none
    // can be had (errno says why).
    std::shared_ptr<ThreadCarrier> Take();
    // A worker has left the thread it took: a thread that carries nobody
    // now is parked, or ended when there is no room.
    void Keep(std::shared_ptr<ThreadCarrier> carrier);
    // Starts threads until the spares wait (as many as can be had).
    void Refill();
    // Ends what waits beyond the spares (after a quiet spell).
    void Trim();
    // Ends what is parked beyond the new numbers.
    void Resize(int spares, int room, int sharedFrom);
    int Parked() const;
    // Threads carrying at least one worker.
    int Carrying() const;

private:
    struct Busy {
        std::shared_ptr<ThreadCarrier> carrier;
        int workers;
    };
    // A parked thread, taken out, with the caller's nice value; or null.
    std::shared_ptr<ThreadCarrier> TakeParked();
    // Counts one more worker on the busy thread that carries the fewest;
    // null when it cannot be shared (no descriptor for its wait set).
    std::shared_ptr<ThreadCarrier> ShareLocked();
    // Ends the threads beyond keep, outside the lock.
    void EndAbove(int keep);

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<ThreadCarrier>> parked_;
    std::vector<Busy> busy_;
    int spares_;
    int room_;
    int sharedFrom_;
};

}  // namespace platform
