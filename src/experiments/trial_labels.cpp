/*
 * Builds the label record for one probe against the known target, choosing by the probe's channel
 * which of the three label fields gets a value.
 */
#include "experiments/trial_labels.hpp"

#include "contracts/probe_kinds.hpp"
#include "core/error.hpp"
#include "inference/relation_index.hpp"
#include "semantics/vocabulary.hpp"

namespace tavrin {

Json trial_labels(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& target, const Probe& probe) {
    Json labels = Json::object();
    // Control probes carry only their kind; the label keys are absent here, not null.
    if (is_control_kind(probe.kind)) {
        labels["probe_kind"] = probe.kind;
        return labels;
    }
    labels["label"] = nullptr;
    labels["semantic_label"] = nullptr;
    labels["letter_label"] = nullptr;
    labels["probe_kind"] = probe.kind;
    // Routed by the same channel function the response model scores with.
    const std::string channel = channel_for_kind(probe.kind);
    if (channel == RECOGNITION_CHANNEL) {
        // Recognition compares the texts directly, so this path needs no vocabulary entry for the
        // target.
        labels["label"] = probe_value(probe) == target ? 1.0 : 0.0;
        return labels;
    }
    const auto target_index = vocabulary->find(target);
    if (!target_index) throw Error("Calibration target must be in the session vocabulary");
    const Relation relation = probe_relationship(vocabulary, probe);
    // The relation holds one value per vocabulary word, read at the target's index; the other
    // label fields stay null.
    labels[channel == LETTER_CHANNEL ? "letter_label" : "semantic_label"] =
        static_cast<double>((*relation)(static_cast<Eigen::Index>(*target_index)));
    return labels;
}

}  // namespace tavrin
