#pragma once
// The two channels of the audio worker: an unbounded request channel that many threads send on
// and one thread receives from, and a one-shot reply channel per request. A receiver learns
// when no sender is left (the worker is gone, or a request was dropped unanswered).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kel::stt {

template <class T>
class Channel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool closed = false;  // no sender left, or closed by its owner
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) {
      detach();
      shared_ = std::move(other.shared_);
      return *this;
    }
    ~Sender() { detach(); }

    // False when the receiving side is gone or the channel was closed; the value is dropped.
    bool send(T value) const {
      if (!shared_) return false;
      {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->closed) return false;
        shared_->queue.push_back(std::move(value));
      }
      shared_->ready.notify_one();
      return true;
    }
    // Refuses every later send; the receiver still gets what was queued, then the end.
    void close() const {
      if (!shared_) return;
      {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->closed = true;
      }
      shared_->ready.notify_all();
    }

   private:
    void attach() {
      if (!shared_) return;
      std::lock_guard<std::mutex> lock(shared_->mutex);
      ++shared_->senders;
    }
    void detach() {
      if (!shared_) return;
      bool last = false;
      {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        last = --shared_->senders == 0;
        if (last) shared_->closed = true;
      }
      if (last) shared_->ready.notify_all();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!shared_) return;
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->closed = true;  // later sends fail instead of queueing for nobody
      shared_->queue.clear();
    }
    // The next value, waiting without a time limit; none once the channel is closed and empty.
    std::optional<T> receive() {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->closed; });
      if (shared_->queue.empty()) return std::nullopt;
      T value = std::move(shared_->queue.front());
      shared_->queue.pop_front();
      return value;
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

// One reply: the receiver waits for the value, or learns that the sender was dropped unsent.
template <class T>
class OneShot {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool done = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { finish(std::nullopt); }
    void send(T value) { finish(std::move(value)); }

   private:
    void finish(std::optional<T> value) {
      if (!shared_) return;
      {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (!shared_->done) shared_->value = std::move(value);
        shared_->done = true;
      }
      shared_->ready.notify_all();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // The reply, or none when the sender was dropped without one.
    std::optional<T> wait() {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      shared_->ready.wait(lock, [&] { return shared_->done; });
      return std::move(shared_->value);
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace kel::stt
