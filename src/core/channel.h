#pragma once

// A multi-producer, single-consumer channel: workers send, one collector receives with or without a
// deadline. The collector learns when every sender is gone, and a sender learns when the collector
// stopped listening, so neither side waits on the other for good.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvane::core {

namespace channel_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> messages;
  std::size_t senders = 0;
  bool receiver_open = true;
};

}  // namespace channel_detail

// What a wait on the receiving end gave.
enum class Received { Message, Timeout, Disconnected };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiving end is gone; the message is then dropped.
  bool send(T message) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_open) return false;
      state_->messages.push_back(std::move(message));
    }
    state_->ready.notify_one();
    return true;
  }

  // Gives up this sender; once all have, the receiver sees the channel disconnected.
  void release() noexcept {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next message. Messages already sent are delivered before a disconnection.
  Received receive(T& out) { return wait(out, nullptr); }
  Received receive_until(T& out, std::chrono::steady_clock::time_point deadline) { return wait(out, &deadline); }

  // Later sends fail, and what was sent but not received is dropped.
  void close() noexcept {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_open = false;
      dropped.swap(state_->messages);
    }
    state_.reset();
  }

 private:
  Received wait(T& out, const std::chrono::steady_clock::time_point* deadline) {
    if (!state_) return Received::Disconnected;
    std::unique_lock lock(state_->mutex);
    auto settled = [&] { return !state_->messages.empty() || state_->senders == 0; };
    if (deadline) {
      if (!state_->ready.wait_until(lock, *deadline, settled)) return Received::Timeout;
    } else {
      state_->ready.wait(lock, settled);
    }
    if (state_->messages.empty()) return Received::Disconnected;
    out = std::move(state_->messages.front());
    state_->messages.pop_front();
    return Received::Message;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
Channel<T> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  Sender<T> sender(state);
  return Channel<T>{std::move(sender), Receiver<T>(std::move(state))};
}

}  // namespace quorvane::core
