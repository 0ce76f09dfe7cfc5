#include "thread_park.h"

#include "thread_carrier.h"

#include <utility>

namespace platform {

ThreadPark::ThreadPark(int spares, int room) : spares_(spares), room_(room) {}

ThreadPark::~ThreadPark() { EndAbove(0); }

std::unique_ptr<ThreadCarrier> ThreadPark::Take() {
    for (;;) {
        std::unique_ptr<ThreadCarrier> carrier;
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

void ThreadPark::Keep(std::unique_ptr<ThreadCarrier> carrier) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (static_cast<int>(parked_.size()) < room_) parked_.push_back(std::move(carrier));
    // Otherwise it ends here, as the pointer goes.
}

void ThreadPark::Refill() {
    for (;;) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (static_cast<int>(parked_.size()) >= spares_) return;
        }
        std::unique_ptr<ThreadCarrier> carrier = ThreadCarrier::Start();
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

void ThreadPark::Resize(int spares, int room) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        spares_ = spares;
        room_ = room;
    }
    EndAbove(room);
}

int ThreadPark::Parked() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(parked_.size());
}

void ThreadPark::EndAbove(int keep) {
    std::vector<std::unique_ptr<ThreadCarrier>> ending;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        while (static_cast<int>(parked_.size()) > keep) {
            ending.push_back(std::move(parked_.back()));
            parked_.pop_back();
        }
    }
    ending.clear();  // each joins its thread
}

}  // namespace platform
