#pragma once

#include "core/line_file_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// A write call that behaves like a file system filling up: it writes like the system until its
// space runs out, then writes what still fits and fails every later write with ENOSPC ("No space
// left on device"). Copies share one disk. The space runs out after `space` bytes, or, with
// `full_at`, at the first write whose bytes contain that text (after writing `fitting` bytes of
// it), or not before `fill` is called.
namespace tavrin::testing {

class FillingDisk {
public:
    static FillingDisk after_bytes(long long space) {
        FillingDisk disk;
        disk.state_->space = space;
        return disk;
    }
    static FillingDisk at_text(std::string full_at, long long fitting) {
        FillingDisk disk;
        disk.state_->full_at = std::move(full_at);
        disk.state_->fitting = fitting;
        return disk;
    }
    static FillingDisk empty() { return FillingDisk(); }

    // From now on only `bytes` more fit (none by default).
    void fill(long long bytes = 0) {
        std::lock_guard lock(state_->mutex);
        state_->space = bytes;
    }
    // Space is freed: writes succeed again.
    void free_space() {
        std::lock_guard lock(state_->mutex);
        state_->space = -1;
        state_->full_at.clear();
    }
    long long failed_writes() const {
        std::lock_guard lock(state_->mutex);
        return state_->failures;
    }

    tavrin::WriteCall call() const {
        return [state = state_](int fd, const char* bytes, std::size_t size) -> ssize_t {
            std::lock_guard lock(state->mutex);
            if (!state->full_at.empty() && std::string_view(bytes, size).find(state->full_at) != std::string_view::npos) {
                state->full_at.clear();
                state->space = state->fitting;
            }
            if (state->space < 0) return ::write(fd, bytes, size);
            const auto fits = static_cast<std::size_t>(std::min<long long>(state->space, static_cast<long long>(size)));
            if (fits == 0) {
                ++state->failures;
                errno = ENOSPC;
                return -1;
            }
            const ssize_t written = ::write(fd, bytes, fits);
            if (written > 0) state->space -= written;
            return written;
        };
    }

private:
    struct State {
        std::mutex mutex;
        long long space = -1;  // bytes that still fit; negative for unlimited
        std::string full_at;
        long long fitting = 0;
        long long failures = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavrin::testing
