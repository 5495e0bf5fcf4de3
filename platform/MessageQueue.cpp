// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/MessageQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace platform {

namespace {

// The classic per-queue limit: a reader that stops reading cannot make posters grow the
// queue without bound.
constexpr size_t kMaxPostedMessages = 10000;

}  // namespace

// Messages in a ring that grows by doubling and never shrinks: a queue that carries a few
// messages at a time allocates nothing once it has seen its busiest moment.
class MessageRing {
public:
    bool Empty() const { return m_count == 0; }
    size_t Size() const { return m_count; }
    bool Push(const Message& message) {
        if (m_count == m_slots.size()) {
            try {
                Grow();
            } catch (const std::bad_alloc&) {
                return false;  // posters include the sound device's thread: never throw
            }
        }
        // The free slot follows the newest message and wraps round: with 8 slots, head 6 and count
        // 5 it is (6 + 5) % 8 = 3. The division is sound because Grow has run by now if there were
        // no slots.
        m_slots[(m_head + m_count) % m_slots.size()] = message;
        ++m_count;
        return true;
    }
    // The ring must hold a message: the caller checks Empty first, under the same lock.
    Message Pop() {
        const Message message = m_slots[m_head];
        m_head = (m_head + 1) % m_slots.size();
        --m_count;
        return message;
    }
    void Clear() { m_head = m_count = 0; }

private:
    // Copies the messages out in order, oldest at index 0, so the head restarts there. The new
    // slots are allocated before anything changes, so a throw leaves the queued messages intact.
    void Grow() {
        std::vector<Message> larger(std::max<size_t>(8, m_slots.size() * 2));
        for (size_t i = 0; i < m_count; ++i) larger[i] = m_slots[(m_head + i) % m_slots.size()];
        m_slots.swap(larger);
        m_head = 0;
    }

    std::vector<Message> m_slots;
    size_t m_head = 0;
    size_t m_count = 0;
};

// Shared by the registry, the owning MessageQueue, the attached thread and posts in progress;
// whoever lets go last frees it.
struct MessageQueueState {
    std::mutex mutex;
    std::condition_variable arrived;
    MessageRing messages;
    bool quit = false;
    bool closed = false;  // the owning MessageQueue is gone
};

namespace {

// Guards g_registry and g_nextId. It is never held together with a queue's own mutex, so the two
// cannot deadlock.
std::mutex g_registryMutex;
std::map<ThreadId, std::shared_ptr<MessageQueueState>> g_registry;
ThreadId g_nextId = 1;

thread_local std::shared_ptr<MessageQueueState> t_currentQueue;

// Returns a shared pointer, so the state stays valid for the caller even if its queue is
// unregistered right afterwards.
std::shared_ptr<MessageQueueState> FindQueue(ThreadId id) {
    std::lock_guard lock(g_registryMutex);
    const auto it = g_registry.find(id);
    return it == g_registry.end() ? nullptr : it->second;
}

}  // namespace

MessageQueue::MessageQueue() : m_state(std::make_shared<MessageQueueState>()) {
    std::lock_guard lock(g_registryMutex);
    m_id = g_nextId++;
    // After the counter wraps, 0 is skipped because it means "no thread".
    if (m_id == 0) m_id = g_nextId++;
    g_registry.emplace(m_id, m_state);
}

MessageQueue::~MessageQueue() {
    {
        // Unregistering comes first, so that new posts find nothing; the closed flag then turns
        // away a post that had already looked the queue up.
        std::lock_guard lock(g_registryMutex);
        g_registry.erase(m_id);
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        m_state->messages.Clear();
    }
    m_state->arrived.notify_all();
}

void MessageQueue::AttachToCurrentThread() {
    t_currentQueue = m_state;
}

bool PostThreadMessage(ThreadId id, uint32_t message, uintptr_t wParam, uintptr_t lParam) {
    const std::shared_ptr<MessageQueueState> queue = FindQueue(id);
    if (!queue) return false;
    {
        std::lock_guard lock(queue->mutex);
        if (queue->closed) return false;
        // Quit takes no slot, so it gets through with 10000 messages waiting; its parameters are
        // dropped.
        if (message == kQuitMessage) {
            queue->quit = true;
        } else {
            if (queue->messages.Size() >= kMaxPostedMessages) return false;
            if (!queue->messages.Push({message, wParam, lParam})) return false;
        }
    }
    queue->arrived.notify_one();
    return true;
}

GetResult GetMessage(Message& message, int timeoutMs) {
    const std::shared_ptr<MessageQueueState> queue = t_currentQueue;
    if (!queue) return GetResult::NoQueue;
    std::unique_lock lock(queue->mutex);
    // Tested under the lock before and after each wait, so neither an early post nor a spurious
    // wake-up is mishandled.
    const auto ready = [&] { return queue->closed || queue->quit || !queue->messages.Empty(); };
    if (timeoutMs == kWaitForever) {
        queue->arrived.wait(lock, ready);
    } else if (!queue->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return GetResult::Timeout;
    }
    if (queue->closed) return GetResult::NoQueue;
    // The ring is looked at before the quit flag, so even a message posted after the quit is
    // handed out first.
    if (!queue->messages.Empty()) {
        message = queue->messages.Pop();
        return GetResult::Message;
    }
    message = {kQuitMessage, 0, 0};
    return GetResult::Quit;
}

ThreadId StartThreadWithQueue(Thread& thread, std::function<int()> body) {
    if (!body) return 0;
    auto queue = std::make_shared<MessageQueue>();
    // Read here because the pointer is moved into the closure below.
    const ThreadId id = queue->Id();
    const bool started = thread.Start([queue = std::move(queue), body = std::move(body)]() mutable {
        queue->AttachToCurrentThread();
        const int code = body();
        queue.reset();  // posts after the body has returned fail instead of piling up
        return code;
    });
    return started ? id : 0;
}

}  // namespace platform
