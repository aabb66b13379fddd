// Camera-session steps of ExperimentWorker: target assignment, collecting one usable attempt of a
// probe, rejection, recovery and the waits. All waits poll in 0.1 s slices and end on stop.
#include "experiments/experiment_worker.hpp"

#include "contracts/flags.hpp"
#include "core/clock.hpp"
#include "experiments/trial_labels.hpp"
#include "experiments/trial_observation.hpp"
#include "signals/window_builder.hpp"
#include "storage/research_store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tavrin {

namespace {

constexpr std::chrono::milliseconds kCameraWaitSlice{100};

// Makes the flags readable for the participant: "low_light" and "face_lost" become "low light,
// face lost". Only the first four are shown, and an empty list falls back to a general phrase so
// the message never has empty brackets.
std::string joined_flags(const std::vector<std::string>& flags) {
    std::string details;
    for (std::size_t i = 0; i < flags.size() && i < 4; ++i) {
        std::string flag = flags[i];
        std::replace(flag.begin(), flag.end(), '_', ' ');
        details += (i ? ", " : "") + flag;
    }
    return details.empty() ? "tracking quality too low" : details;
}

// The flag is appended before the list is normalized, so it goes through the same treatment as the
// flags already there. The quality value is left as measured.
void invalidate(ResponseWindow& window, const char* flag) {
    window.valid = false;
    window.flags.emplace_back(flag);
    normalize_flags(window.flags);
}

}  // namespace

// Shows the target until the participant confirms it. Returns false only on a stop; a pause goes
// through recover() and then round the loop again.
bool ExperimentWorker::assign_target() {
    const QString description =
        QString::fromUtf8(labelled_ ? "Calibration target" : "Controlled evaluation target");
    while (!cancel_.is_set()) {
        if (pause_requested_.is_set() && !recover(pause_reason())) return false;
        // Cleared before the request goes out, so an earlier confirmation cannot count for this
        // screen and a quick answer to it is not wiped.
        ready_.clear();
        emit request_target(QString::fromStdString(*target_), description);
        // A pause during the target screen leads to recovery, then the target is shown again.
        if (wait_until_ready()) return true;
    }
    return false;
}

// Repeats the same probe until one attempt yields a valid window, and returns that attempt. An
// empty result means the session was stopped, since recover() fails only then.
std::optional<ExperimentWorker::Measurement> ExperimentWorker::collect_camera_trial(int index, const Probe& probe) {
    const Protocol& protocol = *session_protocol_;
    const int max_probes = static_cast<int>(protocol.integer("max_probes"));
    while (true) {
        const Readiness readiness = check_readiness(readiness_provider_);
        if (pause_requested_.is_set() || !readiness.ready) {
            const std::string reason = pause_requested_.is_set() ? pause_reason()
                                       : readiness.detail.empty() ? "Waiting for a usable camera signal."
                                                                  : readiness.detail;
            if (!recover(reason)) return std::nullopt;
            continue;
        }
        // Taken only once the camera is ready, so waiting uses up no number. A rejected attempt
        // does use one: a probe repeated once may hold attempts 4 and 5 under a single trial
        // index.
        const std::int64_t attempt_index = attempt_counter_++;
        // An engine prepared during an earlier attempt must not be matched with this one.
        ahead_.reset();
        {
            // Everything left from the last attempt is wiped before the stimulus is requested. A
            // stale onset would make wait_for_presentation() observe ahead on the wrong window,
            // and a stale ready signal would end the wait at once.
            std::lock_guard lock(state_mutex_);
            ready_.clear();
            timing_.reset();
            response_onset_ns_.reset();
            attempt_start_ns_ = monotonic_ns();
            presentation_pending_ = true;
        }
        emit request_stimulus(probe, index + 1, max_probes);
        const bool presented = wait_for_presentation(probe, attempt_index);
        std::optional<Json> timing;
        {
            // The timing is taken out and the onset cleared in one locked step, so the rest of the
            // attempt works on a private copy.
            std::lock_guard lock(state_mutex_);
            presentation_pending_ = false;
            timing = std::move(timing_);
            timing_.reset();
            response_onset_ns_.reset();
        }
        // A stop leaves before anything is stored, so an attempt under way at that moment has
        // neither a window nor a rejection event.
        if (cancel_.is_set()) return std::nullopt;

        std::optional<ResponseWindow> window;
        // Timing may have arrived even though the wait ended in a pause. Such a window is still
        // built and saved, but marked invalid below.
        bool interrupted = !presented;
        if (timing) {
            presentation_timings_.push_back(*timing);
            window = measured_window((*timing)["onset_ns"].get<std::int64_t>());
            // A pause can also come after the wait succeeded, so the flag is read once more.
            interrupted = interrupted || pause_requested_.is_set();
            if (interrupted) invalidate(*window, "presentation_interrupted");
            Json labels = labelled_ ? trial_labels(vocabulary_, *target_, probe) : Json{{"probe_kind", probe.kind}};
            labels["trial_index"] = index;
            labels["attempt_index"] = attempt_index;
            // Saved before validity is checked, so rejected attempts keep their windows too, each
            // under its own attempt index.
            store_.save_window(*session_id(), attempt_index, *window, labels);
            if (window->valid) {
                // Must run before the response is chosen: it drops the engine that ran ahead if
                // the window has changed since. What survives already holds the estimate for
                // exactly this window, so the model need not run again.
                keep_ahead_if_same(attempt_index, *window);
                Measurement measurement;
                measurement.response = ahead_ ? ahead_->response : estimate_for(*window, probe);
                measurement.timing = std::move(*timing);
                measurement.attempt_index = attempt_index;
                measurement.window = std::move(window);
                return measurement;
            }
        }
        // An interruption takes precedence over quality flags, because its window was invalidated
        // by the pause itself. The last text covers a presentation that ended without any timing.
        const std::string reason =
            interrupted ? pause_reason()
            : window    ? "This probe could not be measured reliably (" + joined_flags(window->flags) +
                           "). Check your camera and face position, then continue to repeat this probe."
                        : "The presentation was interrupted. Continue when you are ready to repeat this probe.";
        ahead_.reset();  // the engine never sees a rejected attempt
        reject_attempt(index, probe, attempt_index, timing, window, reason);
        if (!recover(reason)) return std::nullopt;
    }
}

// Stores why an attempt failed, with or without a window and timing. Without a window the only
// flag is the interruption.
void ExperimentWorker::reject_attempt(int index, const Probe& probe, std::int64_t attempt_index,
                                      const std::optional<Json>& timing, const std::optional<ResponseWindow>& window,
                                      const std::string& reason) {
    Json payload = Json::object();
    payload["trial_index"] = index;
    payload["attempt_index"] = attempt_index;
    payload["probe"] = probe.to_json();
    payload["timing"] = timing ? *timing : Json(nullptr);
    payload["reason"] = reason;
    payload["valid"] = false;
    // JSON has no NaN or infinity, so a quality that is not finite is written as 0.
    payload["quality"] = window && std::isfinite(window->quality) ? window->quality : 0.0;
    payload["flags"] = window ? window->flags : std::vector<std::string>{"presentation_interrupted"};
    // The event is dated by the probe's onset where there is one, otherwise by the moment of
    // rejection.
    const std::int64_t timestamp = timing ? (*timing)["onset_ns"].get<std::int64_t>() : monotonic_ns();
    store_.append_event(*session_id(), "trial_rejected", payload, timestamp);
}

// Holds the session in a pause until the participant resumes with a ready camera (true) or stops
// it (false). It raises the pause flag itself, so callers can use it for a weak signal as well as
// for a requested pause.
bool ExperimentWorker::recover(const std::string& reason) {
    {
        std::lock_guard lock(state_mutex_);
        presentation_pending_ = false;
        timing_.reset();
        pause_requested_.set();
        pause_reason_ = reason;
        // A resume pressed before this pause does not count.
        resume_requested_.clear();
    }
    store_.append_event(*session_id(), "session_paused", Json{{"reason", reason}});
    emit request_recovery(QString::fromStdString(reason));
    while (!cancel_.is_set()) {
        if (!resume_requested_.wait_for(kCameraWaitSlice)) continue;
        resume_requested_.clear();
        if (cancel_.is_set()) break;
        // Resuming is not enough while the camera is unready: the screen is updated with the
        // current detail, or the first reason if there is none, and the wait goes on with the
        // pause still set.
        const Readiness readiness = check_readiness(readiness_provider_);
        if (!readiness.ready) {
            emit request_recovery(QString::fromStdString(readiness.detail.empty() ? reason : readiness.detail));
            continue;
        }
        // The next window must have a fresh baseline.
        window_builder_->clear();
        {
            // The ready signal is dropped together with the pause, so one raised while paused
            // cannot pass for an answer to the next screen.
            std::lock_guard lock(state_mutex_);
            pause_requested_.clear();
            ready_.clear();
        }
        store_.append_event(*session_id(), "session_resumed", Json{{"fresh_baseline_required", true}});
        emit recovery_resumed();
        return true;
    }
    return false;
}

// Used both for observing ahead and for the final window, so for the same onset the two differ
// only if the builder's samples have changed in between.
ResponseWindow ExperimentWorker::measured_window(std::int64_t onset_ns) const {
    return protocol_window(*window_builder_, *session_protocol_, onset_ns);
}

// The namespace is spelled out because this member hides the free function of the same name;
// without it the call would look only among the members.
ResponseEstimate ExperimentWorker::estimate_for(const ResponseWindow& window, const Probe& probe) const {
    return tavrin::estimate_for(model_.get(), window, probe);
}

// Stop and pause are checked again after the wake-up, since either may have been raised together
// with the ready signal.
bool ExperimentWorker::wait_until_ready() {
    while (!cancel_.is_set() && !pause_requested_.is_set()) {
        if (ready_.wait_for(kCameraWaitSlice)) return !cancel_.is_set() && !pause_requested_.is_set();
    }
    return false;
}

}  // namespace tavrin
