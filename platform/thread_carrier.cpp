#include "thread_carrier.h"

#include "priority.h"
#include "spin_allowance.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/epoll.h>
#include <sched.h>
#include <unistd.h>

namespace platform {

namespace {

// A real-time signal nobody else uses: it only interrupts a carrier's wait.
int WakeSignal() { return SIGRTMIN + 3; }

void IgnoreWake(int) {}

void InstallWakeHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = &IgnoreWake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
        ::sigaction(WakeSignal(), &action, nullptr);
    });
}

std::int64_t MonotonicUs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

constexpr int kReadyAtOnce = 64;  // events taken per wait

}  // namespace

std::shared_ptr<ThreadCarrier> ThreadCarrier::Start() {
    InstallWakeHandler();
    std::shared_ptr<ThreadCarrier> carrier(new ThreadCarrier);
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return nullptr;
    // Keep a thousand of them cheap.
    ::pthread_attr_setstacksize(&attr, 256 * 1024);
    // The new thread inherits the blocked wake signal.
    sigset_t wake, before;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    ::pthread_sigmask(SIG_BLOCK, &wake, &before);
    const int rc = ::pthread_create(&carrier->handle_, &attr, &ThreadCarrier::Run, carrier.get());
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return nullptr;
    }
    carrier->started_ = true;
    // Not waited for: a transfer's first answer goes out meanwhile.
    return carrier;
}

ThreadCarrier::~ThreadCarrier() {
    if (started_) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ending_ = true;
        }
        changes_.store(true, std::memory_order_release);
        Interrupt();
        ::pthread_join(handle_, nullptr);
    }
    if (waitSet_ >= 0) ::close(waitSet_);
}

bool ThreadCarrier::MakeShareable() {
    if (waitSet_ < 0) waitSet_ = ::epoll_create1(EPOLL_CLOEXEC);
    return waitSet_ >= 0;
}

void ThreadCarrier::Interrupt() { ::pthread_kill(handle_, WakeSignal()); }

void ThreadCarrier::Carry(Seat& seat, bool wake) {
    seat.left = false;
    seat.woken.store(wake, std::memory_order_relaxed);
    seat.descriptor = seat.watched = -1;
    seat.ask = true;
    seat.readable = false;
    seat.dueUs = -1;
    seat.gapsUs[0] = seat.gapsUs[1] = 0;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        arriving_.push_back(&seat);
    }
    changes_.store(true, std::memory_order_release);
    if (wake) Interrupt();
}

void ThreadCarrier::Leave(Seat& seat) {
    std::unique_lock<std::mutex> hold(lock_);
    leaving_.push_back(&seat);
    changes_.store(true, std::memory_order_release);
    Interrupt();
    leftSignal_.wait(hold, [&seat] { return seat.left; });
}

void ThreadCarrier::Wake(Seat& seat) {
    seat.woken.store(true, std::memory_order_release);
    Interrupt();
}

pid_t ThreadCarrier::NativeId() const {
    pid_t id;
    // Known once the thread has run its first instructions.
    while ((id = tid_.load()) == 0) ::sched_yield();
    return id;
}

bool ThreadCarrier::TakeCallersNice() {
    const int wanted = ThreadNice(::gettid());
    const pid_t id = NativeId();
    return ThreadNice(id) == wanted || SetThreadNice(id, wanted);
}

void* ThreadCarrier::Run(void* arg) {
    auto* self = static_cast<ThreadCarrier*>(arg);
    self->tid_.store(::gettid());
    // The wake signal is blocked here (inherited from Start) except inside
    // a wait, so a wake sent at any moment ends the next wait.
    ::pthread_sigmask(SIG_SETMASK, nullptr, &self->waiting_);
    sigdelset(&self->waiting_, WakeSignal());
    // A thread's first allocation sets up the allocator's arena for it (a
    // mapping, its first pages): here, before it is needed, not during the
    // first answer of the transfer it carries.
    ::free(::malloc(1));
    for (;;) {
        if (self->changes_.exchange(false, std::memory_order_acq_rel) && !self->TakeChanges()) return nullptr;
        self->AskWaits(MonotonicUs());
        self->WaitForAny(MonotonicUs());
        if (self->changes_.load(std::memory_order_acquire)) continue;  // a seat may be leaving
        const std::int64_t nowUs = MonotonicUs();
        for (Seat* seat : self->seats_) {
            const bool woken = seat->woken.exchange(false, std::memory_order_acquire);
            const bool due = seat->dueUs >= 0 && nowUs >= seat->dueUs;
            if (!seat->readable && !due && !woken) continue;
            if (seat->spinUs > 0) {
                seat->gapsUs[1] = seat->gapsUs[0];
                seat->gapsUs[0] = nowUs - seat->waitFromUs;
            }
            if (seat->owner) seat->owner->Serve(seat->readable);
            seat->readable = false;
            seat->ask = true;
        }
    }
}

bool ThreadCarrier::TakeChanges() {
    const std::size_t before = seats_.size();
    std::vector<Seat*> left;
    bool ending;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        for (Seat* seat : arriving_) seats_.push_back(seat);
        arriving_.clear();
        ending = ending_;
        left.swap(leaving_);
        if (ending)
            for (Seat* seat : seats_) left.push_back(seat);
    }
    for (Seat* seat : left) {
        const auto at = std::find(seats_.begin(), seats_.end(), seat);
        if (at == seats_.end()) continue;
        if (seat->watched >= 0) ::epoll_ctl(waitSet_, EPOLL_CTL_DEL, seat->watched, nullptr);
        seats_.erase(at);
    }
    // Alone now, or no longer alone: every remaining seat starts afresh in
    // the other way of waiting.
    if ((before > 1) != (seats_.size() > 1)) ForgetWatched();
    {
        const std::lock_guard<std::mutex> hold(lock_);
        for (Seat* seat : left) seat->left = true;
    }
    if (!left.empty()) leftSignal_.notify_all();
    return !ending;
}

void ThreadCarrier::ForgetWatched() {
    for (Seat* seat : seats_) {
        if (seat->watched >= 0) ::epoll_ctl(waitSet_, EPOLL_CTL_DEL, seat->watched, nullptr);
        seat->watched = -1;
        if (seats_.size() > 1) Watch(*seat);
    }
}

void ThreadCarrier::AskWaits(std::int64_t nowUs) {
    for (Seat* seat : seats_) {
        if (!seat->ask) continue;
        seat->ask = false;
        const WorkerThread::Owner::Wait wait = seat->owner ? seat->owner->NextWait() : WorkerThread::Owner::Wait{};
        seat->descriptor = wait.descriptor;
        seat->dueUs = wait.timeoutMs < 0 ? -1 : nowUs + static_cast<std::int64_t>(wait.timeoutMs) * 1000;
        const bool spins = wait.spinUs > 0 && wait.descriptor >= 0 && wait.timeoutMs != 0 && wait.spinners;
        seat->spinUs = spins ? wait.spinUs : 0;
        seat->spinners = spins ? wait.spinners : nullptr;
        seat->waitFromUs = nowUs;
        if (seats_.size() > 1) Watch(*seat);
    }
}

void ThreadCarrier::Watch(Seat& seat) {
    if (seat.descriptor == seat.watched) return;
    if (seat.watched >= 0) ::epoll_ctl(waitSet_, EPOLL_CTL_DEL, seat.watched, nullptr);
    seat.watched = -1;
    if (seat.descriptor < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &seat;
    if (::epoll_ctl(waitSet_, EPOLL_CTL_ADD, seat.descriptor, &event) == 0) seat.watched = seat.descriptor;
}

int ThreadCarrier::WaitForAny(std::int64_t nowUs) {
    // The nearest deadline, and whether a seat asks for polling first.
    std::int64_t dueUs = -1;
    int spinUs = 0;
    SpinAllowance* spinners = nullptr;
    for (const Seat* seat : seats_) {
        // Woken, or ready from a round cut short: only a look, no wait.
        if (seat->readable || seat->woken.load(std::memory_order_acquire)) dueUs = nowUs;
        if (seat->dueUs >= 0 && (dueUs < 0 || seat->dueUs < dueUs)) dueUs = seat->dueUs;
        if (seat->spinUs > 0 && std::min(seat->gapsUs[0], seat->gapsUs[1]) <= seat->spinUs &&
            seat->spinUs > spinUs) {
            spinUs = seat->spinUs;
            spinners = seat->spinners;
        }
    }
    const bool alone = seats_.size() == 1;
    pollfd single{alone ? seats_.front()->descriptor : -1, POLLIN, 0};
    epoll_event ready[kReadyAtOnce];
    // One look at the descriptors; timeoutUs -1 waits until woken.
    const auto look = [&](std::int64_t timeoutUs) {
        if (alone || seats_.empty()) {
            timespec limit{static_cast<time_t>(timeoutUs / 1'000'000),
                           static_cast<long>(timeoutUs % 1'000'000) * 1000L};
            const int n = ::ppoll(single.fd >= 0 ? &single : nullptr, single.fd >= 0 ? 1 : 0,
                                  timeoutUs >= 0 ? &limit : nullptr, &waiting_);
            if (n > 0 && (single.revents & (POLLIN | POLLERR)) != 0) seats_.front()->readable = true;
            return n;
        }
        // Rounded up: a deadline is never served early.
        const int ms = timeoutUs < 0 ? -1 : static_cast<int>((timeoutUs + 999) / 1000);
        const int n = ::epoll_pwait(waitSet_, ready, kReadyAtOnce, ms, &waiting_);
        for (int i = 0; i < n; ++i) static_cast<Seat*>(ready[i].data.ptr)->readable = true;
        return n;
    };
    const std::int64_t timeoutUs = dueUs < 0 ? -1 : std::max<std::int64_t>(0, dueUs - nowUs);
    if (spinUs > 0 && timeoutUs != 0 && spinners->Take()) {
        const std::int64_t until = nowUs + spinUs;
        int n;
        do {
            n = look(0);
        } while (n == 0 && MonotonicUs() < until);
        spinners->Give();
        if (n != 0) return n;
        nowUs = MonotonicUs();
        if (dueUs >= 0 && dueUs <= nowUs) return 0;
        return look(dueUs < 0 ? -1 : dueUs - nowUs);
    }
    return look(timeoutUs);
}

}  // namespace platform
