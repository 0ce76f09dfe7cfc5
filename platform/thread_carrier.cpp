#include "thread_carrier.h"

#include "priority.h"
#include "spin_allowance.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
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

// Polls without sleeping for up to budgetUs: 1 readable, 0 the budget
// passed, -1 woken (the wake signal came in).
int PollFor(pollfd& watched, std::int64_t budgetUs, const sigset_t& waiting) {
    const timespec zero{0, 0};
    const std::int64_t until = MonotonicUs() + budgetUs;
    for (;;) {
        const int n = ::ppoll(&watched, 1, &zero, &waiting);
        if (n != 0) return n > 0 ? 1 : (errno == EINTR ? -1 : 0);
        if (MonotonicUs() >= until) return 0;
    }
}

}  // namespace

std::unique_ptr<ThreadCarrier> ThreadCarrier::Start() {
    InstallWakeHandler();
    std::unique_ptr<ThreadCarrier> carrier(new ThreadCarrier);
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
    if (!started_) return;  // no thread was had
    leaving_.store(true, std::memory_order_release);
    ending_.store(true, std::memory_order_release);
    ::pthread_kill(handle_, WakeSignal());
    ::pthread_join(handle_, nullptr);
}

void ThreadCarrier::Carry(WorkerThread::Owner* owner, bool wake) {
    owner_ = owner;
    gapsUs_[0] = gapsUs_[1] = 0;
    leaving_.store(false, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> hold(leftLock_);
        left_ = false;
    }
    assigned_.store(true, std::memory_order_release);
    if (wake) ::pthread_kill(handle_, WakeSignal());
}

void ThreadCarrier::Leave() {
    leaving_.store(true, std::memory_order_release);
    ::pthread_kill(handle_, WakeSignal());
    std::unique_lock<std::mutex> hold(leftLock_);
    leftSignal_.wait(hold, [this] { return left_; });
}

void ThreadCarrier::Wake() { ::pthread_kill(handle_, WakeSignal()); }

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
    sigset_t waiting;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &waiting);
    sigdelset(&waiting, WakeSignal());
    // A thread's first allocation sets up the allocator's arena for it (a
    // mapping, its first pages): here, before it is needed, not during the
    // first answer of the transfer it carries.
    ::free(::malloc(1));
    for (;;) {
        // Parked: wait for an owner, or for the end.
        while (!self->assigned_.load(std::memory_order_acquire)) {
            if (self->ending_.load(std::memory_order_acquire)) return nullptr;
            ::ppoll(nullptr, 0, nullptr, &waiting);
        }
        self->assigned_.store(false, std::memory_order_relaxed);
        self->Serve(waiting);
        {
            const std::lock_guard<std::mutex> hold(self->leftLock_);
            self->left_ = true;
        }
        self->leftSignal_.notify_all();
    }
}

void ThreadCarrier::Serve(const sigset_t& waiting) {
    WorkerThread::Owner* const owner = owner_;
    while (!leaving_.load(std::memory_order_acquire)) {
        const WorkerThread::Owner::Wait wait = owner ? owner->NextWait() : WorkerThread::Owner::Wait{};
        pollfd watched{wait.descriptor, POLLIN, 0};
        const bool timed = wait.spinUs > 0 && wait.descriptor >= 0 && wait.timeoutMs != 0;
        const std::int64_t startUs = timed ? MonotonicUs() : 0;
        int n = 0;
        bool waited = false;
        if (timed && std::min(gapsUs_[0], gapsUs_[1]) <= wait.spinUs && wait.spinners &&
            wait.spinners->Take()) {
            n = PollFor(watched, wait.spinUs, waiting);
            wait.spinners->Give();
            waited = n != 0;
        }
        if (!waited) {
            timespec limit{wait.timeoutMs / 1000, (wait.timeoutMs % 1000) * 1'000'000L};
            n = ::ppoll(wait.descriptor >= 0 ? &watched : nullptr, wait.descriptor >= 0 ? 1 : 0,
                        wait.timeoutMs >= 0 ? &limit : nullptr, &waiting);
        }
        if (timed && n >= 0) {
            gapsUs_[1] = gapsUs_[0];
            gapsUs_[0] = MonotonicUs() - startUs;
        }
        if (leaving_.load(std::memory_order_acquire)) break;
        if (!owner) continue;
        owner->Serve(n > 0 && (watched.revents & (POLLIN | POLLERR)) != 0);
    }
}

}  // namespace platform
