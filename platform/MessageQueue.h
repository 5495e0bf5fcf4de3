// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Thread message queues: messages posted to a thread id, taken by that thread with a wait.
//
// A queue is registered under a fresh id before the thread that reads it runs, so a message
// posted as soon as the starter holds the id (a quit included) is never lost.
//
// Thread rules: PostThreadMessage may be called from any thread, at any time; it fails,
// harmlessly, once the queue is gone. GetMessage reads the calling thread's own queue, so
// only that thread takes messages from it. A MessageQueue object is made and destroyed by
// one thread (the starter or the reader) while the other may still post through the id.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Thread.h"

namespace platform {

using ThreadId = uint32_t;  // 0 names no thread

// Posted to end a thread's message loop (the value of the classic quit message).
inline constexpr uint32_t kQuitMessage = 0x0012;

struct Message {
    uint32_t id = 0;
    uintptr_t wParam = 0;
    uintptr_t lParam = 0;
};

enum class GetResult {
    Message,  // a posted message was taken
    Quit,     // kQuitMessage: every later call answers Quit as well
    Timeout,  // nothing arrived within the time limit
    NoQueue,  // the calling thread has no queue
};

// A waiting time without limit.
inline constexpr int kWaitForever = -1;

struct MessageQueueState;

// One registered queue. Constructing it registers a new id; destroying it unregisters the
// id (later posts fail) and drops what was not taken.
class MessageQueue {
public:
    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    ThreadId Id() const { return m_id; }
    // Makes this the queue that GetMessage reads on the calling thread, for as long as the
    // object lives. One queue per thread; the last one attached wins.
    void AttachToCurrentThread();

private:
    ThreadId m_id = 0;
    std::shared_ptr<MessageQueueState> m_state;
};

// Appends a message to the queue of thread id; false when there is no such queue or the
// queue is full. A quit message is kept as a flag, so it always fits.
bool PostThreadMessage(ThreadId id, uint32_t message, uintptr_t wParam = 0, uintptr_t lParam = 0);

// Takes the oldest message of the calling thread's queue, waiting at most timeoutMs
// (kWaitForever: no limit). Messages posted before a quit are taken first; after them
// Quit is answered.
GetResult GetMessage(Message& message, int timeoutMs = kWaitForever);

// Starts body on thread with a queue registered beforehand and attached on the new thread.
// Returns the queue's id, or 0 when the thread could not be started. The queue lives until
// body returns; posts after that fail.
ThreadId StartThreadWithQueue(Thread& thread, std::function<int()> body);

}  // namespace platform
