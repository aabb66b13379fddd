/*
 * Turns one response window into an accepted trial or a refusal. Each window is encoded first and
 * judged afterwards on its validity and encoded quality; an accepted encoding then has its vectors
 * moved out and its non-finite values replaced. The two counters are the only state that changes
 * between calls, and the report gives them next to the dimensions and basis in use.
 */
#include "signals/trial_response_encoder.hpp"

#include "signals/channel_groups.hpp"
#include "signals/temporal_basis.hpp"
#include "signals/trial_encoding.hpp"

#include <cmath>
#include <limits>

namespace tavrin {

TrialResponseEncoder::TrialResponseEncoder(double min_quality, std::optional<IdleBaseline> baseline)
    : min_quality_(min_quality), baseline_(std::move(baseline)) {}

std::optional<EncodedTrial> TrialResponseEncoder::encode(const ResponseWindow& window) {
    TrialEncoding encoding = encode_response_window(window, baseline_ ? &*baseline_ : nullptr);
    // The negated comparison also refuses a NaN quality, which a plain less-than test would let
    // through.
    if (!window.valid || !(encoding.quality >= min_quality_)) {
        ++rejected_;
        return std::nullopt;
    }
    ++encoded_;
    EncodedTrial trial;
    trial.signal = std::move(encoding.signal);
    // An infinity becomes NaN too, which leaves later code a single marker for missing values.
    for (double& value : trial.signal) {
        if (!std::isfinite(value)) {
            value = std::numeric_limits<double>::quiet_NaN();
        }
    }
    trial.nuisance = std::move(encoding.nuisance);
    // Gaps become 0 here, unlike in the signal, so this vector holds finite numbers only.
    for (double& value : trial.nuisance) {
        if (!std::isfinite(value)) {
            value = 0.0;
        }
    }
    trial.quality = encoding.quality;
    trial.flags = std::move(encoding.flags);
    return trial;
}

Json TrialResponseEncoder::report() const {
    Json basis = Json::array();
    for (const EvokedShape& shape : TEMPORAL_BASIS) {
        basis.push_back(Json{{"peak_s", shape.peak_s}, {"width_s", shape.width_s}});
    }
    Json report = Json::object();
    report["version"] = version;
    report["encoded"] = encoded_;
    report["rejected"] = rejected_;
    report["baseline"] = baseline_ ? baseline_->report() : Json(nullptr);
    report["signal_dimension"] = SIGNAL_NAMES.size();
    report["nuisance_dimension"] = NUISANCE_NAMES.size();
    report["basis"] = std::move(basis);
    report["note"] = "image-geometry proxies; not calibrated pupil diameter or gaze angle";
    return report;
}

const std::vector<std::string>& TrialResponseEncoder::signal_names() { return SIGNAL_NAMES; }
const std::vector<std::string>& TrialResponseEncoder::nuisance_names() { return NUISANCE_NAMES; }

}  // namespace tavrin
