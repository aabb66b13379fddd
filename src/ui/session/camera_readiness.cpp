/*
 * Judges a camera's quality record and words the result for the participant. camera_readiness runs
 * its checks from the most basic fault to the finest and returns at the first failure, so the
 * advice names the thing to fix first; its last check takes the wording from camera_quality_hint.
 * quality_checklist prints the same record without judging it. The small readers at the top give
 * missing or mistyped fields a neutral value, and nothing is kept between calls.
 */
#include "ui/session/camera_readiness.hpp"

#include <QStringList>

#include <string>

namespace tavrin::ui {

namespace {

// One second in nanoseconds, the unit of the record's timestamps.
constexpr std::int64_t kFreshNs = 1'000'000'000;
constexpr double kMinimumFps = 10.0;

// A missing or non-numeric field reads as 0, which fails the face count and both frame rate checks
// instead of passing unnoticed.
double number(const Json& quality, const char* key) {
    const auto it = quality.find(key);
    return it != quality.end() && it->is_number() ? it->get<double>() : 0.0;
}

QString text(const Json& quality, const char* key) {
    const auto it = quality.find(key);
    return it != quality.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// An age of exactly one second still passes. A missing timestamp, or one that is not an integer,
// counts as stale.
bool fresh(const Json& quality, const char* key, std::int64_t now_ns) {
    const auto it = quality.find(key);
    return it != quality.end() && it->is_number_integer() && now_ns - it->get<std::int64_t>() <= kFreshNs;
}

QStringList flags_of(const Json& quality) {
    QStringList flags;
    const auto it = quality.find("flags");
    if (it == quality.end() || !it->is_array()) return flags;
    for (const Json& flag : *it) {
        if (flag.is_string()) flags.append(QString::fromStdString(flag.get<std::string>()));
    }
    return flags;
}

}  // namespace

SignalReadiness camera_readiness(bool running, const Json& quality, double quality_threshold, std::int64_t now_ns) {
    if (!running) return {false, "Start the camera in Camera & signal."};
    if (const QString error = text(quality, "error"); !error.isEmpty()) return {false, error};
    // Only a JSON true counts as active; a missing field or a number such as 1 keeps the camera
    // waiting.
    if (quality.value("active", Json(false)) != Json(true) || text(quality, "state") != "streaming") {
        const QString status = text(quality, "recoverable_status");
        return {false, status.isEmpty() ? "Waiting for camera frames." : status};
    }
    // Both times are needed: frames can keep arriving while the tracking delivers no new samples.
    if (!fresh(quality, "last_frame_ns", now_ns) || !fresh(quality, "last_sample_ns", now_ns)) {
        return {false, "Waiting for fresh camera frames and face tracking."};
    }
    if (number(quality, "face_count") != 1.0) return {false, "Keep one face fully visible in the camera preview."};
    // Capture is checked before processing, because a slow camera also limits the rate at which
    // frames can be processed.
    if (number(quality, "actual_fps") < kMinimumFps) {
        return {false, "Camera is too slow. Improve the connection or reduce resolution."};
    }
    if (number(quality, "processed_fps") < kMinimumFps) {
        return {false, "Face tracking is too slow. Lower camera resolution or close other busy applications."};
    }
    if (number(quality, "quality") < quality_threshold) return {false, camera_quality_hint(quality)};
    return {true, "Fresh camera signal is ready."};
}

QString camera_quality_hint(const Json& quality) {
    const QStringList flags = flags_of(quality);
    // Several flags can be set at once, and the order of these tests decides which advice wins:
    // framing, then extra faces, then a lost face, then light.
    if (flags.contains("face_outside_frame") || flags.contains("roi_invalid")) {
        return "Center your whole face with space around it; keep both eyes visible.";
    }
    if (flags.contains("multiple_faces")) return "Only one face should be visible.";
    if (flags.contains("face_lost")) return "Face tracking lost. Face the camera with both eyes visible.";
    // Matches part of the name, so any flag containing "light" leads to the lighting advice.
    for (const QString& flag : flags) {
        if (flag.contains("light")) return "Use even light in front of your face and avoid bright backlighting.";
    }
    return "Keep your face centered and still, with both eyes clearly lit.";
}

QString quality_checklist(const Json& quality) {
    const QStringList flags = flags_of(quality);
    const QString backend = text(quality, "backend");
    // Each arg call fills the lowest marker left, so the calls must follow the order of the lines.
    // Quality is a share shown as a whole percentage: 0.876 becomes 88%.
    return QString("Faces detected     %1\n\n"
                   "Capture rate          %2 FPS\n"
                   "Processing rate     %3 FPS\n\n"
                   "Dropped / skipped   %4\n"
                   "Processing latency  %5 ms\n\n"
                   "Tracking quality     %6%\n"
                   "Flags  %7\n\n"
                   "Backend  %8")
        .arg(static_cast<long long>(number(quality, "face_count")))
        .arg(number(quality, "actual_fps"), 0, 'f', 1)
        .arg(number(quality, "processed_fps"), 0, 'f', 1)
        .arg(static_cast<long long>(number(quality, "dropped_frames")))
        .arg(number(quality, "latency_ms"), 0, 'f', 1)
        .arg(qRound(number(quality, "quality") * 100.0))
        .arg(flags.isEmpty() ? QString("None") : flags.join(", "))
        .arg(backend.isEmpty() ? QString("Unavailable") : backend);
}

}  // namespace tavrin::ui
