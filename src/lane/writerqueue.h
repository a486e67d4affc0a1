#pragma once

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

// What a receiver hands to a thread of its own that writes to disk, so that the receiver's
// thread never waits for the disk: the items to write, in order, with the bytes of data they
// hold counted. The receiver stops reading its peer while the queue is full (push() says so)
// and goes on when it drains: memory stays bounded and TCP's flow control slows the sender.
//
// What the writer reports is posted to the owner, the QObject on the receiver's thread that
// holds this queue, and runs only while the queue is not stopped: once stop() is called or
// the owner is destroyed, nothing more arrives.
template <typename Item>
class WriterQueue {
public:
    // Small enough that a chunk is still in the CPU's cache when it is written and hashed.
    static constexpr qsizetype kQueuedBytes = 1024 * 1024;

    // `drained` runs on the owner's thread each time the writer brings a full queue below
    // the bound.
    WriterQueue(QObject* owner, std::function<void()> drained)
        : m_owner(owner), m_drained(std::move(drained)) {}
    ~WriterQueue() { stop(); }
    WriterQueue(const WriterQueue&) = delete;
    WriterQueue& operator=(const WriterQueue&) = delete;

    // Runs `work` on the writer's thread.
    void start(std::function<void()> work);
    // Ends the work at once: wakes the writer wherever it waits here and waits for its
    // thread. The owner calls it before its own members go.
    void stop();
    bool stopping() const;

    // The receiver's side.
    // Queues `item`, which holds `bytes` of data; false when the queue is now full.
    bool push(Item item, qsizetype bytes);
    bool full() const;
    // Nothing more will be pushed: take() gives nothing once the queue is empty.
    void finish();
    // Lets a writer that waits in waitForRetry() try again.
    void retry();
    // Changes state of the owner's that the writer waits for in waitUntil(): `change` runs
    // under the queue's lock, then the writer wakes.
    template <typename F>
    void update(F change);

    // The writer's side.
    // The next item, taken out of the queue once there is one. Nothing when stop() was called,
    // or when finish() was and the queue is empty: stopping() tells which.
    std::optional<Item> take();
    // `bytes` of data taken are written (or dropped) and no longer count.
    void written(qsizetype bytes);
    // Waits for retry(), one that came before the wait included; false when stopped.
    bool waitForRetry();
    // Waits until `ready()`, called under the queue's lock, holds; false when stopped.
    template <typename P>
    bool waitUntil(P ready);
    // Runs `signal` on the owner's thread, unless the queue is stopped by then.
    template <typename F>
    void post(F&& signal);

private:
    QObject* m_owner;
    std::function<void()> m_drained;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_items;
    qsizetype m_queuedBytes = 0;
    bool m_finishing = false;
    bool m_retry = false;
    bool m_stop = false;
};

template <typename Item>
void WriterQueue<Item>::start(std::function<void()> work) {
    m_thread = std::thread(std::move(work));
}

template <typename Item>
void WriterQueue<Item>::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

template <typename Item>
bool WriterQueue<Item>::stopping() const {
    const std::lock_guard lock(m_mutex);
    return m_stop;
}

template <typename Item>
bool WriterQueue<Item>::push(Item item, qsizetype bytes) {
    bool room = true;
    {
        const std::lock_guard lock(m_mutex);
        m_queuedBytes += bytes;
        m_items.push_back(std::move(item));
        room = m_queuedBytes < kQueuedBytes;
    }
    m_wake.notify_one();
    return room;
}

template <typename Item>
bool WriterQueue<Item>::full() const {
    const std::lock_guard lock(m_mutex);
    return m_queuedBytes >= kQueuedBytes;
}

template <typename Item>
void WriterQueue<Item>::finish() {
    update([this] { m_finishing = true; });
}

template <typename Item>
void WriterQueue<Item>::retry() {
    update([this] { m_retry = true; });
}

template <typename Item>
template <typename F>
void WriterQueue<Item>::update(F change) {
    {
        const std::lock_guard lock(m_mutex);
        change();
    }
    m_wake.notify_one();
}

template <typename Item>
std::optional<Item> WriterQueue<Item>::take() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_stop || !m_items.empty() || m_finishing; });
    if (m_stop || m_items.empty()) {
        return std::nullopt;
    }
    Item item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

template <typename Item>
void WriterQueue<Item>::written(qsizetype bytes) {
    bool drainedNow = false;
    {
        const std::lock_guard lock(m_mutex);
        const bool wasFull = m_queuedBytes >= kQueuedBytes;
        m_queuedBytes -= bytes;
        drainedNow = wasFull && m_queuedBytes < kQueuedBytes;
    }
    if (drainedNow) {
        post(m_drained);
    }
}

template <typename Item>
bool WriterQueue<Item>::waitForRetry() {
    // Taken when the wait ends, not cleared before it: the receiver may answer the writer's
    // report before the writer gets here.
    return waitUntil([this] { return std::exchange(m_retry, false); });
}

template <typename Item>
template <typename P>
bool WriterQueue<Item>::waitUntil(P ready) {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this, &ready] { return m_stop || ready(); });
    return !m_stop;
}

template <typename Item>
template <typename F>
void WriterQueue<Item>::post(F&& signal) {
    // Queued to the owner: an owner destroyed before the call runs takes the call with it.
    QMetaObject::invokeMethod(
        m_owner,
        [this, signal = std::forward<F>(signal)] {
            if (!stopping()) {
                signal();
            }
        },
        Qt::QueuedConnection);
}
