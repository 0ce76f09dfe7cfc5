// System threads waiting for a worker to carry. A transfer's first answer
// waits for its thread to be had; taken from here that costs a hand-over
// instead of a thread's creation. The park keeps a few spare threads started
// ahead (refilled once an answer has gone out), and threads given back when
// their transfer ended, up to its room.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class ThreadCarrier;

class ThreadPark {
public:
    explicit ThreadPark(int spares = 0, int room = 16);
    ~ThreadPark();  // ends every parked thread
    ThreadPark(const ThreadPark&) = delete;
    ThreadPark& operator=(const ThreadPark&) = delete;

    // A parked thread with the caller's nice value, or null when none.
    std::unique_ptr<ThreadCarrier> Take();
    // Parks a thread that serves no owner, or ends it when there is no room.
    void Keep(std::unique_ptr<ThreadCarrier> carrier);
    // Starts threads until the spares wait (as many as can be had).
    void Refill();
    // Ends what waits beyond the spares (after a quiet spell).
    void Trim();
    // Ends what is parked beyond the new numbers.
    void Resize(int spares, int room);
    int Parked() const;

private:
    // Ends the threads beyond keep, outside the lock.
    void EndAbove(int keep);

    mutable std::mutex lock_;
    std::vector<std::unique_ptr<ThreadCarrier>> parked_;
    int spares_;
    int room_;
};

}  // namespace platform
