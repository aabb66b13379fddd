#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavrin {

// A flag threads wait on: set once, seen by every waiter at once; clear makes it wait again.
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
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return set_; });
    }

    void wait() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace tavrin
