#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavrin {

// A flag one thread sets and another waits for, with a timeout.
class ThreadEvent {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool is_set() const {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // True when the flag is set now or becomes set within the timeout.
    bool wait_for(std::chrono::nanoseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace tavrin
