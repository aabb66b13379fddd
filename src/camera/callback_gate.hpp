#pragma once

#include "config/log.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace tavrin {

// Lets the service's threads call its owner's callbacks until the owner goes away. `close` waits
// for calls in flight (except one on the closing thread itself) and refuses every later call, so
// a thread that outlives the service never reaches into objects its owner has freed.
class CallbackGate {
public:
    // Runs `callback` unless closed; an exception it throws is logged under `failure_message`.
    template <class Callback>
    void call(const char* failure_message, Callback&& callback) {
        if (!enter()) return;
        const CallbackGate* outer = inside_;
        inside_ = this;
        try {
            callback();
        } catch (const std::exception& error) {
            Logger().exception(failure_message, error);
        } catch (...) {
            Logger().error(failure_message);
        }
        inside_ = outer;
        leave();
    }

    void close() {
        std::unique_lock lock(mutex_);
        open_ = false;
        const int own_calls = inside_ == this ? 1 : 0;
        left_.wait(lock, [&] { return active_ == own_calls; });
    }

private:
    bool enter() {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        ++active_;
        return true;
    }

    void leave() {
        {
            std::lock_guard lock(mutex_);
            --active_;
        }
        left_.notify_all();
    }

    static inline thread_local const CallbackGate* inside_ = nullptr;
    std::mutex mutex_;
    std::condition_variable left_;
    int active_ = 0;
    bool open_ = true;
};

}  // namespace tavrin
