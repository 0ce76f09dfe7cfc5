/*
 * Gives one worker its place (a seat) on a carrier thread, taken from the park or started for it
 * alone. Start hands the seat to the carrier; Quit makes the carrier let go of it before the
 * thread goes back to the park.
 */
#include "worker_thread.h"

#include "thread_carrier.h"
#include "thread_park.h"

namespace platform {

WorkerThread::WorkerThread(ThreadPark* park) : park_(park), seat_(std::make_unique<CarrierSeat>()) {}

WorkerThread::~WorkerThread() { Quit(); }

bool WorkerThread::Start(Owner* owner, bool atWake) {
    // Already running: the owner passed in is ignored.
    if (carrier_) return true;
    std::shared_ptr<ThreadCarrier> carrier = park_ ? park_->Take() : ThreadCarrier::Start();
    if (!carrier) return false;
    seat_->owner = owner;
    // Wake true interrupts the carrier at once; with atWake the owner waits for the first Wake.
    carrier->Carry(*seat_, !atWake);
    carrier_ = std::move(carrier);
    return true;
}

void WorkerThread::Wake() {
    if (carrier_) carrier_->Wake(*seat_);
}

void WorkerThread::Quit() {
    if (!carrier_) return;
    if (park_) {
        carrier_->Leave(*seat_);
        park_->Keep(std::move(carrier_));  // or ends it
    }
    // Without a park, dropping the carrier ends its thread, and its destructor lets go of the
    // seat.
    carrier_.reset();  // a thread of its own ends and is joined
}

bool WorkerThread::IsRunning() const { return carrier_ != nullptr; }

pid_t WorkerThread::NativeId() const { return carrier_ ? carrier_->NativeId() : 0; }

bool WorkerThread::IsCurrent() const { return carrier_ && carrier_->IsCurrent(); }

}  // namespace platform
