// SPDX-License-Identifier: GPL-2.0-or-later
// Thread message queues: posting by id, waiting, quit, and the queue's life.

#include "platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>
#include <vector>

#include "platform/Sync.h"

namespace {

using platform::GetResult;
using platform::Message;

// Holds the thread's body on mayRead so that the quit is in the queue before the first GetMessage;
// the exit code is 1 only if that call then returns Quit.
TEST(MessageQueue, QuitPostedBeforeTheThreadReadsIsNotLost) {
    platform::Thread thread;
    std::atomic<bool> mayRead{false};
    const platform::ThreadId id = platform::StartThreadWithQueue(thread, [&] {
        while (!mayRead) platform::SleepMs(1);  // not yet in its loop when the quit comes
        Message msg;
        return platform::GetMessage(msg) == GetResult::Quit ? 1 : 0;
    });
    ASSERT_NE(id, 0u);
    // The body may still be spinning here, so this post succeeds only if the queue exists once
    // StartThreadWithQueue has returned its id, not from the first read on.
    EXPECT_TRUE(platform::PostThreadMessage(id, platform::kQuitMessage));
    mayRead = true;
    thread.Join();
    EXPECT_EQ(thread.ExitCode(), 1);
}

TEST(MessageQueue, MessagesArriveInOrderThenQuitStays) {
    platform::MessageQueue queue;
    queue.AttachToCurrentThread();
    // Each message carries values derived from its id, so a mix-up shows: 1002 has wParam 2 and
    // lParam 20.
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(platform::PostThreadMessage(queue.Id(), 1000 + i, i, i * 10));
    }
    ASSERT_TRUE(platform::PostThreadMessage(queue.Id(), platform::kQuitMessage));
    ASSERT_TRUE(platform::PostThreadMessage(queue.Id(), 2000));  // after the quit, still taken

    std::vector<uint32_t> ids;
    Message msg;
    // With a wait of 0 a lost message ends the loop and fails the checks below instead of hanging.
    // Quit is reported only once the ordinary messages are drained, so 2000 comes out ahead of it.
    while (platform::GetMessage(msg, 0) == GetResult::Message) {
        ids.push_back(msg.id);
        if (msg.id < 2000) {
            EXPECT_EQ(msg.wParam, msg.id - 1000);
            EXPECT_EQ(msg.lParam, (msg.id - 1000) * 10);
        }
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1001, 1002, 1003, 2000}));
    EXPECT_EQ(msg.id, platform::kQuitMessage);
    // Reading the quit does not use it up: a second read reports it again.
    EXPECT_EQ(platform::GetMessage(msg, 0), GetResult::Quit);
}

TEST(MessageQueue, OrderHoldsWhileTheQueueWrapsAndGrows) {
    platform::MessageQueue queue;
    queue.AttachToCurrentThread();
    uint32_t posted = 0, taken = 0;
    Message msg;
    // Uneven rounds of posts and gets move the oldest message around the ring while it grows.
    for (const auto& [posts, gets] : {std::pair{5, 3}, {10, 4}, {30, 20}, {3, 21}}) {
        // The backlog after the rounds is 2, 8, 18 and 0, with a peak of 38 in the third. Posts
        // and gets both total 48, which the final Timeout relies on.
        for (int i = 0; i < posts; ++i)
            ASSERT_TRUE(platform::PostThreadMessage(queue.Id(), 1000 + ++posted));
        for (int i = 0; i < gets; ++i) {
            ASSERT_EQ(platform::GetMessage(msg, 0), GetResult::Message);
            EXPECT_EQ(msg.id, 1000 + ++taken);
        }
    }
    EXPECT_EQ(taken, posted);
    EXPECT_EQ(platform::GetMessage(msg, 0), GetResult::Timeout);
}

TEST(MessageQueue, GetWaitsForAPostFromAnotherThread) {
    platform::MessageQueue queue;
    queue.AttachToCurrentThread();
    Message msg;
    EXPECT_EQ(platform::GetMessage(msg, 1), GetResult::Timeout);

    platform::Thread poster;
    // The sleep makes it likely that the main thread is already blocked in GetMessage when the
    // post comes; the checks hold in either order. The poster has no queue of its own and needs
    // only the id.
    ASSERT_TRUE(poster.Start([id = queue.Id()] {
        platform::SleepMs(20);
        return platform::PostThreadMessage(id, 42, 7, 8) ? 1 : 0;
    }));
    ASSERT_EQ(platform::GetMessage(msg), GetResult::Message);
    EXPECT_EQ(msg.id, 42u);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.lParam, 8u);
    poster.Join();
    EXPECT_EQ(poster.ExitCode(), 1);
}

TEST(MessageQueue, PostsFailWithoutAQueue) {
    EXPECT_FALSE(platform::PostThreadMessage(0, 1));
    platform::ThreadId gone;
    {
        platform::MessageQueue queue;
        gone = queue.Id();
        // No thread has attached to this queue; its id alone is enough to post.
        EXPECT_TRUE(platform::PostThreadMessage(gone, 1));
    }
    EXPECT_FALSE(platform::PostThreadMessage(gone, 1));

    // A thread that never got a queue has nothing to read; a started one loses its queue
    // when its body returns.
    platform::Thread plain;
    ASSERT_TRUE(plain.Start([] {
        Message msg;
        return platform::GetMessage(msg, 0) == GetResult::NoQueue ? 1 : 0;
    }));
    plain.Join();
    EXPECT_EQ(plain.ExitCode(), 1);

    platform::Thread withQueue;
    const platform::ThreadId id = platform::StartThreadWithQueue(withQueue, [] { return 5; });
    ASSERT_NE(id, 0u);
    // Join comes before the post so that the body has surely returned and its queue is gone.
    withQueue.Join();
    EXPECT_EQ(withQueue.ExitCode(), 5);
    EXPECT_FALSE(platform::PostThreadMessage(id, 1));
}

TEST(MessageQueue, AFullQueueRefusesMoreButNotQuit) {
    platform::MessageQueue queue;
    // The loop counts accepted posts only, so the refused 10001st leaves 10000. The 20000 bound
    // ends it should the queue have no limit.
    int accepted = 0;
    while (platform::PostThreadMessage(queue.Id(), 1) && accepted < 20000) ++accepted;
    EXPECT_EQ(accepted, 10000);
    EXPECT_TRUE(platform::PostThreadMessage(queue.Id(), platform::kQuitMessage));
}

TEST(MessageQueue, DestroyingTheQueueWakesItsReader) {
    auto queue = std::make_unique<platform::MessageQueue>();
    platform::MessageQueue* const shared = queue.get();
    platform::Thread reader;
    std::atomic<bool> attached{false};
    ASSERT_TRUE(reader.Start([&] {
        shared->AttachToCurrentThread();
        // Set only after attaching, so the queue is not destroyed while the reader is still
        // attaching to it.
        attached = true;
        Message msg;
        return platform::GetMessage(msg) == GetResult::NoQueue ? 1 : 0;
    }));
    while (!attached) platform::SleepMs(1);
    // The reader may be blocked in GetMessage or just about to call it; both must end in NoQueue,
    // or the Join below would hang.
    queue.reset();
    reader.Join();
    EXPECT_EQ(reader.ExitCode(), 1);
}

}  // namespace
