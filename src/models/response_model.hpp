#pragma once

#include "contracts/response_estimate.hpp"
#include "contracts/response_window.hpp"
#include "core/json.hpp"
#include "ml/estimator.hpp"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::ml {
class LogisticRegression;
class StateReader;
class StateWriter;
}  // namespace tavrin::ml

namespace tavrin {

inline constexpr int ARTIFACT_SCHEMA = 1;
// Windows below this quality are never scored; the trainer uses the same cut.
inline constexpr double MIN_RESPONSE_QUALITY = 0.55;
// A channel input, and a trial's summary vector, need at least this share of finite values.
inline constexpr double MIN_FINITE_SHARE = 0.7;

// The response channels in scoring order.
inline const std::array<std::string, 3> RESPONSE_CHANNELS{"recognition", "semantic", "letter"};

// Which input an estimator reads.
inline constexpr const char* VECTOR_INPUT = "vector";        // the window's summary vector
inline constexpr const char* TEMPORAL_INPUT = "temporal";    // the resampled temporal vector
inline constexpr const char* MULTIVIEW_INPUT = "multiview";  // summary vector, then temporal vector

// One fitted channel of a personal response model.
struct ChannelRecord {
    std::shared_ptr<const ml::Classifier> estimator;
    std::shared_ptr<const ml::LogisticRegression> calibrator;  // raw score → positive probability
    std::string input = VECTOR_INPUT;
    Eigen::Index input_dimension = 0;
    bool eligible = false;
    std::optional<double> reliability;  // in [0.05, 0.9]
    double calibration_prevalence = 0.5;  // strictly between 0 and 1
    Eigen::Index vector_dimension = 0;
};

// How the verified search should plan with one channel.
struct PlanningProfile {
    bool enabled = false;
    double sensitivity = 0.5;
    double specificity = 0.5;
    std::string source;

    Json to_json() const;
};
using PlanningProfiles = std::map<std::string, PlanningProfile>;

// The input row a channel of this kind reads from a window: the summary vector, the resampled
// temporal vector of its series at its times, or both. Throws InvalidArgument when the series
// cannot be resampled.
ml::Vector channel_input(const ResponseWindow& window, std::string_view input);

// What the worker, the verified search and the trainer use: a loaded model or the neutral one.
// Immutable once made, so predictions may run on any thread.
class ResponseModelBase {
public:
    virtual ~ResponseModelBase() = default;

    virtual const std::string& model_id() const = 0;
    virtual const Json& manifest() const = 0;
    virtual bool is_neutral() const = 0;

    // The kind is the probe kind of the window's trial; empty means none was given.
    ResponseEstimate predict(const ResponseWindow* window, std::string_view kind = {}) const {
        return estimate(window, kind);
    }
    ResponseEstimate predict(const ResponseWindow& window, std::string_view kind = {}) const {
        return estimate(&window, kind);
    }

    virtual PlanningProfiles planning_profiles(const std::optional<std::string>& embedding_version = std::nullopt,
                                               const std::optional<std::string>& protocol_version = std::nullopt) const = 0;

    // The first element of every pair in the manifest's `trial_ids`: what the model has seen.
    std::vector<std::string> seen_sessions() const;

protected:
    virtual ResponseEstimate estimate(const ResponseWindow* window, std::string_view kind) const = 0;
};

// Always abstains: what runs when no validated model is configured or found.
class NeutralResponseModel final : public ResponseModelBase {
public:
    NeutralResponseModel();

    const std::string& model_id() const override { return model_id_; }
    const Json& manifest() const override { return manifest_; }
    bool is_neutral() const override { return true; }
    PlanningProfiles planning_profiles(const std::optional<std::string>& embedding_version = std::nullopt,
                                       const std::optional<std::string>& protocol_version = std::nullopt) const override;

protected:
    ResponseEstimate estimate(const ResponseWindow*, std::string_view) const override { return {}; }

private:
    std::string model_id_ = "unavailable";
    Json manifest_;
};

// A participant's trained model: calibrated channel scores from one window.
class ResponseModel final : public ResponseModelBase {
public:
    // The manifest must be an object with a string `model_id`; only the named channels of
    // RESPONSE_CHANNELS are accepted.
    ResponseModel(std::map<std::string, ChannelRecord> channels, Json manifest);

    const std::string& model_id() const override { return model_id_; }
    const Json& manifest() const override { return manifest_; }
    bool is_neutral() const override { return false; }
    const std::map<std::string, ChannelRecord>& channels() const { return channels_; }

    PlanningProfiles planning_profiles(const std::optional<std::string>& embedding_version = std::nullopt,
                                       const std::optional<std::string>& protocol_version = std::nullopt) const override;

    // The private encoding of response.model (before packing).
    void save(ml::StateWriter& writer) const;
    // Returns null when the state does not start as a response model; damaged fields throw.
    static std::unique_ptr<ResponseModel> load(ml::StateReader& reader);

protected:
    ResponseEstimate estimate(const ResponseWindow* window, std::string_view kind) const override;

private:
    struct ChannelScore {
        double score = 0.5;
        double disagreement = 0.0;
    };
    // Null when the channel is skipped (wrong input length, too few finite values, a failure).
    std::optional<ChannelScore> score_channel(const ResponseWindow& window, const ChannelRecord& record) const;

    std::map<std::string, ChannelRecord> channels_;
    Json manifest_;
    std::string model_id_;
};

}  // namespace tavrin
