/*
 * Hands out carrier threads to workers and takes them back, keeping parked ones in parked_ and
 * counting workers per busy thread in busy_. Take prefers a parked thread, then a new one, and
 * shares the least loaded busy thread once sharedFrom_ busy threads exist or when no thread can be
 * started; Keep undoes one Take. Each thread that leaves the park is ended by dropping its last
 * reference, which joins it, and this is always done after lock_ is released.
 */
#include "thread_park.h"

#include "thread_carrier.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

ThreadPark::ThreadPark(int spares, int room, int sharedFrom)
    : spares_(spares), room_(room), sharedFrom_(sharedFrom) {}

ThreadPark::~ThreadPark() { EndAbove(0); }

std::shared_ptr<ThreadCarrier> ThreadPark::Take() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // Example: with sharedFrom_ 4 and four busy threads, a fifth worker shares the thread
        // counted with the fewest workers instead of getting a thread of its own.
        if (sharedFrom_ > 0 && static_cast<int>(busy_.size()) >= sharedFrom_) return ShareLocked();
    }
    std::shared_ptr<ThreadCarrier> carrier = TakeParked();
    if (!carrier) carrier = ThreadCarrier::Start();
    // Kept before lock_ is taken, so the errno reported is the one left by Start.
    const int error = errno;
    const std::lock_guard<std::mutex> hold(lock_);
    if (!carrier) {
        // No thread to be had: a busy one carries this worker too.
        if (sharedFrom_ > 0 && !busy_.empty()) return ShareLocked();
        errno = error;
        return nullptr;
    }
    // A thread of its own starts at one worker; ShareLocked counts each further worker on it.
    busy_.push_back(Busy{carrier, 1});
    return carrier;
}

std::shared_ptr<ThreadCarrier> ThreadPark::TakeParked() {
    for (;;) {
        std::shared_ptr<ThreadCarrier> carrier;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (parked_.empty()) return nullptr;
            carrier = std::move(parked_.back());
            parked_.pop_back();
        }
        // A thread that kept a lower priority than the caller may have
        // cannot be given the caller's: it ends, and the next is tried.
        if (carrier->TakeCallersNice()) return carrier;
    }
}

std::shared_ptr<ThreadCarrier> ThreadPark::ShareLocked() {
    const auto fewest = std::min_element(busy_.begin(), busy_.end(),
                                         [](const Busy& a, const Busy& b) { return a.workers < b.workers; });
    // The first shared worker makes the carrier open its epoll set; its count is raised only if
    // that succeeded.
    if (!fewest->carrier->MakeShareable()) return nullptr;
    ++fewest->workers;
    return fewest->carrier;
}

void ThreadPark::Keep(std::shared_ptr<ThreadCarrier> carrier) {
    std::shared_ptr<ThreadCarrier> ending;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto at = std::find_if(busy_.begin(), busy_.end(),
                                     [&carrier](const Busy& b) { return b.carrier == carrier; });
        // Example: workers 2 drops to 1, so the thread stays busy for its other worker. A carrier
        // missing from busy_ is parked or ended all the same.
        if (at != busy_.end() && --at->workers > 0) return;
        if (at != busy_.end()) busy_.erase(at);
        if (static_cast<int>(parked_.size()) < room_) parked_.push_back(std::move(carrier));
        else ending = std::move(carrier);
    }
    // Joined here, outside the lock.
}

void ThreadPark::Refill() {
    for (;;) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (static_cast<int>(parked_.size()) >= spares_) return;
        }
        // Started outside the lock, so a slow thread creation does not hold up Take or Keep.
        std::shared_ptr<ThreadCarrier> carrier = ThreadCarrier::Start();
        if (!carrier) return;  // none to be had now: a transfer will ask again
        const std::lock_guard<std::mutex> hold(lock_);
        parked_.push_back(std::move(carrier));
    }
}

void ThreadPark::Trim() {
    int keep;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        keep = spares_;
    }
    EndAbove(keep);
}

void ThreadPark::Resize(int spares, int room, int sharedFrom) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        spares_ = spares;
        room_ = room;
        sharedFrom_ = sharedFrom;
    }
    // Only what exceeds the new room is ended here; spares beyond the new count wait for Trim.
    EndAbove(room);
}

int ThreadPark::Parked() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(parked_.size());
}

int ThreadPark::Carrying() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(busy_.size());
}

void ThreadPark::EndAbove(int keep) {
    std::vector<std::shared_ptr<ThreadCarrier>> ending;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        while (static_cast<int>(parked_.size()) > keep) {
            ending.push_back(std::move(parked_.back()));
            parked_.pop_back();
        }
    }
    // Destroying each carrier joins its thread, which happens here after lock_ is released.
    ending.clear();  // each joins its thread
}

}  // namespace platform
