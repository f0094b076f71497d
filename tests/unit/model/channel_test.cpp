/*
 * Tests a channel made by make_channel, which returns a sender and a receiver. Senders queue
 * values with send, which returns false once the receiver is gone. The receiver takes values with
 * try_recv, recv_for or recv, and each reports Message, Empty or Disconnected. Disconnected comes
 * only after every sender copy is released and the queue is drained.
 */
#include "model/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vossmark;
using namespace std::chrono_literals;

TEST(Channel, TryRecvTellsMessageEmptyAndDisconnectedApart) {
    auto [tx, rx] = make_channel<std::string>();
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
    ASSERT_TRUE(tx.send("a"));
    ASSERT_TRUE(tx.send("b"));
    tx.release();
    // Messages sent before the last sender went are still delivered first.
    auto first = rx.try_recv();
    ASSERT_EQ(first.status, RecvStatus::Message);
    EXPECT_EQ(*first.value, "a");
    EXPECT_EQ(*rx.try_recv().value, "b");
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.receiver_alive());
    rx.release();
    EXPECT_FALSE(tx.receiver_alive());
    EXPECT_FALSE(tx.send(1));
    // A default-constructed Sender has no channel, so its send fails as well.
    Sender<int> empty;
    EXPECT_FALSE(empty.send(1));
}

TEST(Channel, CopiedSendersKeepTheChannelOpenUntilTheLastGoes) {
    auto [tx, rx] = make_channel<int>();
    {
        Sender<int> copy = tx;
        // The copy alone keeps the channel connected, so the receiver sees Empty rather than
        // Disconnected.
        tx.release();
        EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
        EXPECT_TRUE(copy.send(7));
    }
    EXPECT_EQ(*rx.try_recv().value, 7);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected);
}

TEST(Channel, TimedReceiveReturnsEmptyAfterTheBoundAndWakesOnSend) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.recv_for(20ms).status, RecvStatus::Empty);
    // tx moves into the thread's lambda, so when the thread ends no sender is left.
    std::thread sender([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(10ms);
        tx.send(42);
    });
    auto got = rx.recv_for(10s);
    sender.join();
    ASSERT_EQ(got.status, RecvStatus::Message);
    EXPECT_EQ(*got.value, 42);
    // The sender thread is over and took the last sender with it.
    EXPECT_EQ(rx.recv().status, RecvStatus::Disconnected);
}

TEST(Channel, ManySendersOneReceiverLosesNothingAndKeepsPerSenderOrder) {
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, tx]() {
            for (int i = 0; i < kEach; ++i) tx.send({t, i});
        });
    tx.release();
    std::vector<int> next(kThreads, 0);
    int total = 0;
    while (true) {
        auto r = rx.recv();
        if (r.status == RecvStatus::Disconnected) break;
        auto [t, i] = *r.value;
        // next[t] is the index expected from thread t, so each thread's values must arrive in the
        // order they were sent.
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++);
        ++total;
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(total, kThreads * kEach);
}

TEST(Channel, DroppingTheReceiverReleasesQueuedMessages) {
    auto payload = std::make_shared<int>(5);
    std::weak_ptr<int> watch = payload;
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    tx.send(std::move(payload));
    rx.release();
    // The queued shared_ptr was the last owner after the move, so releasing the receiver expires
    // the weak_ptr.
    EXPECT_TRUE(watch.expired());
}
