#pragma once

#include "net/http.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The worker of one query (TReadThread): the transfer and the parsing run on a thread of their
// own; the result is handed to the window that started the query, on the window's thread.
//
// The hand-over is a queued call whose context is the window: when the window is destroyed
// before the worker ends, Qt drops the call, so the rows are dropped and the closed window is
// never touched. Each query has its own transport, so "cancel" (closing the window) stops only
// that query's transfer.
using TransportFactory = std::function<std::shared_ptr<HttpTransport>()>;

class QueryHandle
{
public:
    QueryHandle() = default;
    bool isRunning() const { return m_state && m_state->running.load(); }
    // Stops the transfer; the result, if any, is not delivered.
    void cancel();
    // The worker thread (tests wait for it to end).
    QThread *thread() const { return m_state ? m_state->thread.data() : nullptr; }

    struct State
    {
        std::shared_ptr<HttpTransport> transport;
        std::atomic<bool> running{true};
        std::atomic<bool> cancelled{false};
        QPointer<QThread> thread;
    };
    explicit QueryHandle(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {}

private:
    std::shared_ptr<State> m_state;
};

// Starts `work` on a new thread with its own transport; `deliver` gets the result on the
// thread of `window`, unless the window is gone or the query was cancelled.
template <class Result>
QueryHandle StartQuery(QObject *window, const TransportFactory &makeTransport,
                       std::function<Result(HttpTransport &)> work, std::function<void(Result &)> deliver)
{
    auto state = std::make_shared<QueryHandle::State>();
    state->transport = makeTransport();
    auto result = std::make_shared<std::optional<Result>>();
    QThread *thread = QThread::create([state, result, work = std::move(work)] {
        if (!state->cancelled)
            result->emplace(work(*state->transport));
    });
    state->thread = thread;
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(
        thread, &QThread::finished, window,
        [state, result, deliver = std::move(deliver)] {
            state->running = false;
            if (!state->cancelled && result->has_value())
                deliver(**result);
        },
        Qt::QueuedConnection);
    thread->start();
    return QueryHandle(state);
}
