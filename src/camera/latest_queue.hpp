#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace tavrin {

// A bounded first-in-first-out queue whose producer never waits: when full, the oldest item makes
// room for the newest. The consumer waits on a condition, so it wakes as soon as an item arrives.
template <class T>
class LatestQueue {
public:
    explicit LatestQueue(std::size_t capacity) : capacity_(capacity) {}

    // Returns 1 when the oldest item was discarded to make room, else 0.
    int put_latest(T item) {
        int discarded = 0;
        {
            std::lock_guard lock(mutex_);
            if (items_.size() >= capacity_) {
                items_.pop_front();
                discarded = 1;
            }
            items_.push_back(std::move(item));
        }
        arrived_.notify_one();
        return discarded;
    }

    // The oldest item, waiting at most `timeout` for one.
    template <class Rep, class Period>
    std::optional<T> take(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<T> items_;
};

}  // namespace tavrin
