#include "worker_thread.h"

#include "thread_carrier.h"
#include "thread_park.h"

namespace platform {

WorkerThread::WorkerThread(ThreadPark* park) : park_(park) {}

WorkerThread::~WorkerThread() { Quit(); }

bool WorkerThread::Start(Owner* owner, bool atWake) {
    if (carrier_) return true;
    std::unique_ptr<ThreadCarrier> carrier = park_ ? park_->Take() : nullptr;
    if (!carrier) carrier = ThreadCarrier::Start();
    if (!carrier) return false;
    carrier->Carry(owner, !atWake);
    carrier_ = std::move(carrier);
    return true;
}

void WorkerThread::Wake() {
    if (carrier_) carrier_->Wake();
}

void WorkerThread::Quit() {
    if (!carrier_) return;
    if (park_) {
        carrier_->Leave();
        park_->Keep(std::move(carrier_));  // or ends it
    }
    carrier_.reset();  // ends the thread and joins it
}

bool WorkerThread::IsRunning() const { return carrier_ != nullptr; }

pid_t WorkerThread::NativeId() const { return carrier_ ? carrier_->NativeId() : 0; }

bool WorkerThread::IsCurrent() const { return carrier_ && carrier_->IsCurrent(); }

}  // namespace platform
