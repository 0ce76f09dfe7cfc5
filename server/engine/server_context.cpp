/*
 * Carries the engine's events to the display and the application. Progress events are kept per
 * transfer number, newest only, and queued when the single-shot timer on the window's thread fires
 * or just before any other event. Every event, refusal, end and failure is posted through one
 * cross-thread queue that DeliverEvents flushes. Name rules are compiled again only when the
 * settings change them.
 */
#include "server_context.h"

#include <QThread>

#include <algorithm>
#include <thread>

int ServerContext::SharedThreadsFrom() {
    // hardware_concurrency may return 0 when the count is unknown, so at least one shared thread
    // is kept.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

ServerContext::ServerContext(EngineSettings& settings, platform::Clock& clock, platform::PromptService& prompts,
                             tftp::AddressProvider& addresses)
    : settings(settings), clock(clock), prompts(prompts), addresses(addresses) {
    // Single-shot: it is started only by the first progress held in an interval, so an interval
    // without progress costs no tick.
    progressTimer_.setSingleShot(true);
    progressTimer_.setInterval(kProgressEveryMs);
    QObject::connect(&progressTimer_, &QTimer::timeout, [this] {
        // QueuePendingProgress expects eventLock_ held, as the transfer threads write the same
        // map.
        const std::lock_guard<std::mutex> hold(eventLock_);
        QueuePendingProgress();
    });
}

void ServerContext::SetProgressEveryMs(int ms) {
    progressEveryMs_.store(ms);
    progressTimer_.setInterval(ms);
}

bool ServerContext::OnOwnThread() const { return QThread::currentThread() == progressTimer_.thread(); }

void ServerContext::NotifyView(TransferEvent event) {
    const std::lock_guard<std::mutex> hold(eventLock_);
    auto* progress = std::get_if<TransferProgress>(&event);
    // With an interval of 0, progress is queued at once like any other event.
    if (progress && progressEveryMs_.load(std::memory_order_relaxed) > 0) {
        // The latest progress of a row stands for all before it.
        const bool first = pendingProgress_.empty();
        pendingProgress_[progress->number] = std::move(*progress);
        // Only the progress that finds the map empty starts the timer. If rows 3 and 7 report five
        // times each, two entries wait and one tick queues both.
        if (!first) return;
        // The interval starts on the window's thread, where its timer lives.
        if (OnOwnThread()) {
            if (!progressTimer_.isActive()) progressTimer_.start();
        } else {
            // A QTimer may only be started from its own thread, so the start is posted there.
            events_.Post([this] {
                if (!progressTimer_.isActive()) progressTimer_.start();
            });
        }
        return;
    }
    // Whatever a row showed before goes first.
    QueuePendingProgress();
    Queue(std::move(event));
}

void ServerContext::Queue(TransferEvent event) {
    events_.Post([this, event = std::move(event)] {
        if (view) view->OnTransferEvent(event);
    });
}

void ServerContext::QueuePendingProgress() {
    for (auto& [number, progress] : pendingProgress_) Queue(std::move(progress));
    pendingProgress_.clear();
}

void ServerContext::DeliverEvents() {
    {
        const std::lock_guard<std::mutex> hold(eventLock_);
        QueuePendingProgress();
    }
    // What the timer would have queued has just gone, and the next progress starts it again.
    progressTimer_.stop();
    events_.Flush();
}

void ServerContext::ReportRefusal(const platform::PeerAddress& peer, int code, std::string_view text,
                                  bool byListener) {
    if (!events) return;
    RefusalEvent refusal{byListener ? RefusalEvent::Kind::Refused : RefusalEvent::Kind::Error, ClientText(peer),
                         code, std::string(text)};
    if (OnOwnThread()) {
        events->OnRefused(refusal);
        return;
    }
    const std::lock_guard<std::mutex> hold(eventLock_);
    events_.Post([this, refusal = std::move(refusal)] {
        if (events) events->OnRefused(refusal);
    });
}

void ServerContext::ReportEnded(TransferEndEvent event) {
    events_.Post([this, event = std::move(event)] {
        if (events) events->OnTransferEnded(event);
    });
}

void ServerContext::ReportFailure(EngineFailure failure) {
    events_.Post([this, failure] {
        if (onFailure) onFailure(failure);
    });
}

tftp::RewrittenName ServerContext::RewriteName(std::string_view requested) {
    if (settings.NameRules.empty()) return tftp::RewrittenName{std::string(requested), false, false};
    // Rules are compared with the last compiled copy, so an unchanged list is not compiled for
    // every request.
    if (settings.NameRules != compiledRules_) {
        rewriter_ = tftp::NameRewriter(settings.NameRules);
        compiledRules_ = settings.NameRules;
    }
    return rewriter_.Rewrite(requested);
}
