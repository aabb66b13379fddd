#pragma once

#include <memory>
#include <mutex>

namespace tavrin {

// One shared reference that threads replace and read whole. A mutex rather than
// std::atomic<std::shared_ptr>: g++ 12's lock inside the latter is invisible to the thread
// sanitizer, which then reports every use as a race.
template <class T>
class SharedSlot {
public:
    std::shared_ptr<T> load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void store(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_.swap(value);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace tavrin
