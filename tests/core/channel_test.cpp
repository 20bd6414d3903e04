// The outcome channel: delivery, deadlines, and both ends learning that the other is gone.
#include "core/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvane::core {
namespace {

// Both senders are released only after sending. The receiver is expected to drain both queued
// values in send order before reporting Disconnected.
TEST(Channel, DeliversInOrderThenReportsDisconnection) {
  auto channel = make_channel<int>();
  Sender<int> second = channel.sender;
  EXPECT_TRUE(channel.sender.send(1));
  EXPECT_TRUE(second.send(2));
  channel.sender.release();
  second.release();
  int got = 0;
  ASSERT_EQ(channel.receiver.receive(got), Received::Message);
  EXPECT_EQ(got, 1);
  ASSERT_EQ(channel.receiver.receive(got), Received::Message);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(channel.receiver.receive(got), Received::Disconnected);
}

// The channel's own sender is still held, so an empty queue at the 20 ms deadline gives Timeout
// rather than Disconnected.
TEST(Channel, WaitEndsAtTheDeadlineWhileSendersRemain) {
  auto channel = make_channel<int>();
  int got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  EXPECT_EQ(channel.receiver.receive_until(got, deadline), Received::Timeout);
}

TEST(Channel, AMessageFromAnotherThreadWakesTheReceiver) {
  auto channel = make_channel<int>();
  // After the main copy is released below, the worker holds the only sender. The final
  // Disconnected check relies on std::thread destroying the worker's callable copy before join
  // returns.
  std::thread worker([sender = channel.sender]() mutable { sender.send(7); });
  channel.sender.release();
  int got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  EXPECT_EQ(channel.receiver.receive_until(got, deadline), Received::Message);
  EXPECT_EQ(got, 7);
  worker.join();
  EXPECT_EQ(channel.receiver.receive_until(got, deadline), Received::Disconnected);
}

TEST(Channel, SendingFailsOnceTheReceiverIsGone) {
  auto channel = make_channel<int>();
  channel.receiver.close();
  EXPECT_FALSE(channel.sender.send(1));
  // A copy taken after the receiver closed fails to send both before and after it is released.
  Sender<int> released = channel.sender;
  released.release();
  EXPECT_FALSE(released.send(1));
}

}  // namespace
}  // namespace quorvane::core
