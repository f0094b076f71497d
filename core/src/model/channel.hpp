#pragma once
// Channel<T>: an unbounded queue with many senders and one receiver.
//
// - `send` fails (returns false, the value is dropped) once the receiver is gone.
// - `try_recv` tells a message, "empty" and "disconnected" (every sender gone
//   and nothing queued) apart; `recv` blocks, `recv_for` blocks up to a bound.
// - Dropping the last Sender wakes a blocked receiver with "disconnected".

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vossmark {

enum class RecvStatus { Message, Empty, Disconnected };

template <class T>
struct Received {
    RecvStatus status = RecvStatus::Empty;
    std::optional<T> value;
    explicit operator bool() const { return status == RecvStatus::Message; }
};

namespace detail {
template <class T>
struct ChannelCore {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
        if (core_) {
            std::lock_guard lock(core_->mu);
            ++core_->senders;
        }
    }
    Sender(const Sender& o) : Sender(o.core_) {}
    Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(core_, o.core_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone (or this sender is empty).
    bool send(T value) const {
        if (!core_) return false;
        {
            std::lock_guard lock(core_->mu);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
        }
        core_->cv.notify_one();
        return true;
    }

    // True while a receiver can still take messages.
    bool receiver_alive() const {
        if (!core_) return false;
        std::lock_guard lock(core_->mu);
        return core_->receiver_alive;
    }

    explicit operator bool() const { return static_cast<bool>(core_); }

    void release() {
        if (!core_) return;
        bool last;
        {
            std::lock_guard lock(core_->mu);
            last = --core_->senders == 0;
        }
        if (last) core_->cv.notify_all();
        core_.reset();
    }

private:
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& o) noexcept : core_(std::move(o.core_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            core_ = std::move(o.core_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    explicit operator bool() const { return static_cast<bool>(core_); }

    Received<T> try_recv() {
        if (!core_) return {RecvStatus::Disconnected, std::nullopt};
        std::lock_guard lock(core_->mu);
        return take_locked();
    }

    // Blocks until a message arrives or every sender is gone.
    Received<T> recv() {
        if (!core_) return {RecvStatus::Disconnected, std::nullopt};
        std::unique_lock lock(core_->mu);
        core_->cv.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return take_locked();
    }

    // Blocks up to `timeout`; Empty when it passed without a message.
    template <class Rep, class Period>
    Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!core_) return {RecvStatus::Disconnected, std::nullopt};
        std::unique_lock lock(core_->mu);
        core_->cv.wait_for(lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return take_locked();
    }

    // Drops the receiving end: later sends fail, queued messages are released.
    void release() {
        if (!core_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(core_->mu);
            core_->receiver_alive = false;
            dropped.swap(core_->queue);
        }
        core_.reset();
    }

private:
    Received<T> take_locked() {
        if (!core_->queue.empty()) {
            Received<T> r{RecvStatus::Message, std::move(core_->queue.front())};
            core_->queue.pop_front();
            return r;
        }
        return {core_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty, std::nullopt};
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace vossmark
