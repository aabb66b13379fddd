#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin {

// Timing of the capture thread's recovery from a camera that stops delivering frames.
inline constexpr double READ_RETRY_GRACE_S = 0.8;     // first failed read → first reconnect attempt
inline constexpr double RECOVERY_TIMEOUT_S = 20.0;    // continuous failure → the camera fails
inline constexpr double RECONNECT_INTERVAL_S = 1.0;   // between reconnect attempts
inline constexpr int MAX_RECONNECT_ATTEMPTS = 5;      // per interruption
inline constexpr double STALE_FRAME_S = 1.0;          // a streaming camera this silent reads as interrupted

inline constexpr std::size_t FRAME_QUEUE_CAPACITY = 3;       // capture → processing
inline constexpr std::size_t RECORDING_QUEUE_CAPACITY = 90;  // capture → recorder: 3 s at 30 fps
inline constexpr std::size_t RATE_WINDOW_FRAMES = 120;

// A camera frame this many nominal periods after the previous one follows a gap.
inline constexpr double GAP_FRAME_PERIODS = 2.5;
// How long `stop` waits for each worker thread.
inline constexpr double THREAD_JOIN_TIMEOUT_S = 5.0;

inline constexpr std::int64_t seconds_to_ns(double seconds) {
    return static_cast<std::int64_t>(seconds * 1e9);
}

}  // namespace tavrin
