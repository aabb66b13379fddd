/*
 * Maps stored names to tooltip texts through constant tables. Strategies, modes, protocol fields
 * and channels are direct lookups by exact name. An analysis item is taken apart instead:
 * feature_description() splits off the statistic, and face_feature_description() looks up the rest
 * whole or splits it again into a region and a measure. A name that fails at any step gives an
 * empty text, not an error, so a renamed key silently loses its tooltip.
 */
#include "ui/descriptions.hpp"

#include <array>
#include <string>
#include <utility>

namespace tavrin::ui {

namespace {

using HelpEntry = std::pair<std::string_view, const char*>;

// Scans the table in order and returns the first entry whose name equals the key exactly,
// including case. The size is a template parameter so that one function serves tables of different
// lengths.
template <std::size_t N>
QString help_text(const std::array<HelpEntry, N>& table, std::string_view key) {
    for (const auto& [name, text] : table) {
        if (name == key) return QString::fromUtf8(text);
    }
    return {};
}

// The keys are the stored strategy names. The array size is written out here and in the tables
// below, so adding an entry means raising the number too; with too many entries for the size the
// code does not compile.
constexpr std::array<HelpEntry, 8> kStrategyHelp{{
    {"field",
     "Default. Reads this session's own responses against every candidate's predicted pattern, needs no "
     "calibration, and answers only when the permutation and confidence checks pass."},
    {"verified",
     "Uses your validated personal response model and re-tests the finalists on fresh trials. Needs "
     "calibration sessions and a trained model first."},
    {"adaptive",
     "Bayesian search that mixes letter and meaning questions and ends with repeated finalist tests. A "
     "general choice when a personal model exists."},
    {"random",
     "Control condition: probes drawn at random, ignoring what was learned. Use it to measure chance-level "
     "behaviour."},
    {"letter", "Asks only about letters, word beginnings and endings, chunks and lengths. Use it to study spelling responses."},
    {"semantic", "Asks only about meanings: categories, related words and contrasts. Use it to study meaning responses."},
    {"information_gain",
     "Always asks the question expected to remove the most uncertainty, letters, meanings and finalists "
     "alike. Use it to compare against the adaptive mix."},
    {"finalist", "Repeatedly shows the few leading candidates as whole words. Use it to test recognition of finalists."},
}};

// Each text says who knows the target, since that is what separates the modes: in "blind" only the
// participant knows it, while in "evaluation" the controller assigns it.
constexpr std::array<HelpEntry, 6> kModeHelp{{
    {"blind", "You choose a word privately; Tavrin predicts it and only then may you reveal it."},
    {"calibration", "Known targets are shown and every trial is labelled, to train a personal response model."},
    {"evaluation", "The controller assigns the target, so accuracy can be scored against chance."},
    {"recognition", "A labelled study of responses to whole-word recognition of a known target."},
    {"letter_gradient", "A labelled study of how responses change with letter overlap with a known target."},
    {"semantic_gradient", "A labelled study of how responses change with meaning similarity to a known target."},
}};

// Keys are protocol field names. A text that applies only to some runs says so first, as in "Field
// search:", "Synthetic demo only:" or "Automatic pacing:". Keep that lead when editing, because
// the tooltip is shown whatever strategy is selected. Minimum and maximum fields are described as
// pairs, so change both texts together.
constexpr std::array<HelpEntry, 37> kFieldHelp{{
    {"name", "A name for this protocol, stored with every session that uses it."},
    {"version", "The protocol version; a personal model is used only with the versions it was trained for."},
    {"instruction_mode", "Whether instructions wait for Space or Enter, or advance after a reading allowance."},
    {"instruction_min_ms", "Automatic pacing: the shortest time an instruction stays on screen."},
    {"instruction_words_per_minute", "Automatic pacing: the reading speed that sets the extra time for long instructions."},
    {"fixation_ms", "How long the fixation cross shows before each probe."},
    {"baseline_min_ms", "Shortest quiet interval before a probe; the response window's reference part."},
    {"baseline_max_ms", "Longest quiet interval before a probe; the interval varies between the minimum and this."},
    {"probe_ms", "How long each probe stays on screen."},
    {"response_ms", "How long responses are measured after a probe appears; at least the probe time."},
    {"isi_min_ms", "Shortest blank pause between two probes (inter-stimulus interval)."},
    {"isi_max_ms", "Longest blank pause between two probes; the pause varies between the minimum and this."},
    {"max_probes", "The most probes a session shows before it must decide or abstain."},
    {"vocabulary_size", "How many of the most common words are candidates."},
    {"confidence_threshold", "The posterior probability at which the Bayesian searches commit to a word."},
    {"finalist_count", "How many leading candidates the finalist tests compare."},
    {"repetitions", "How often each finalist is shown again in the finalist tests."},
    {"exploration_rate", "The share of probes chosen for exploration instead of the best expected gain."},
    {"seed", "Starts the random choices; the same seed draws the same target in a synthetic demo."},
    {"fresh_live_seed", "Camera sessions draw a fresh random seed instead of the protocol's."},
    {"prior", "Whether all candidates start equally likely (uniform) or common words start more likely (frequency)."},
    {"strategy", "How the next probe is chosen; each strategy's own tooltip says when to use it."},
    {"background", "Stimulus window background colour, as # and six hexadecimal digits."},
    {"foreground", "Stimulus text colour, as # and six hexadecimal digits; must differ from the background."},
    {"font", "The font family of the stimulus text."},
    {"font_size", "The size of the stimulus text."},
    {"normalize_width", "Shows every probe at the same width, so longer words do not look different in size."},
    {"quality_threshold", "The tracking quality a response window and the camera signal need to count as usable."},
    {"simulation_noise", "Synthetic demo only: the spread of the artificial response noise."},
    {"simulation_strength", "Synthetic demo only: how strongly the artificial participant responds to related probes."},
    {"separation_threshold", "Field search: how far the leader must stand apart before confirmation starts early."},
    {"permutation_alpha", "Field search: the largest chance that shuffled responses look this good for a word to be reported."},
    {"target_confidence", "Field search: the chance of being right at which the search stops and reports."},
    {"use_confirmation", "Field search: re-tests the finalists on fresh, randomised trials before reporting."},
    {"field_preparation", "Field search: how camera responses are prepared: variance keeps the few strongest components; whitened keeps every measure, balanced against shared noise."},
    {"baseline_mode", "Which resting recording serves as reference: an idle recording, the calibration, or none."},
    {"idle_baseline_seconds", "Length of the idle resting recording at the start of a session."},
}};

// "label" is also the ending of the other two keys. That does no harm, because help_text()
// compares whole names and the order here does not matter.
constexpr std::array<HelpEntry, 3> kChannelHelp{{
    {"semantic_label", "How close in meaning each probe was to the known target (meaning-channel probes only)."},
    {"letter_label", "How much each probe shared the known target's letters (letter-channel probes only)."},
    {"label", "Whether each probe was the known target itself (recognition probes only)."},
}};

// These texts open the sentence that feature_description() builds, so they start with a capital
// and have no full stop. A statistic missing here leaves all its features without a tooltip, even
// when the feature itself is known.
constexpr std::array<HelpEntry, 4> kStatisticHelp{{
    {"mean", "Average over the response window, relative to the baseline"},
    {"std", "Spread over the response window"},
    {"peak", "Largest deviation from the baseline in the response window"},
    {"slope", "Trend over the response window"},
}};

// Features described by their whole name. The texts are lower-case fragments without a full stop
// because they finish a sentence begun by the statistic. Several names also end like a landmark
// measure: without its entry here "left_gaze_x" would become "horizontal position of the landmark
// left gaze".
constexpr std::array<HelpEntry, 29> kFaceFeatureHelp{{
    {"left_ear", "left eye openness (eye aspect ratio)"},
    {"right_ear", "right eye openness (eye aspect ratio)"},
    {"ear_asymmetry", "difference between the two eyes' openness"},
    {"blink_probability_proxy", "how likely the eyes are closing in a blink"},
    {"blink_onset", "the start of a blink"},
    {"blink_duration_s", "how long blinks last, in seconds"},
    {"blink_interval_s", "time between blinks, in seconds"},
    {"left_gaze_x", "left iris position, horizontal"},
    {"left_gaze_y", "left iris position, vertical"},
    {"right_gaze_x", "right iris position, horizontal"},
    {"right_gaze_y", "right iris position, vertical"},
    {"gaze_velocity", "how fast the gaze moves"},
    {"gaze_acceleration", "how fast the gaze speed changes"},
    {"fixation_variance", "how unsteady the gaze is"},
    {"iris_size_proxy_left", "apparent left iris size (an image proxy, not pupil diameter)"},
    {"iris_size_proxy_right", "apparent right iris size (an image proxy, not pupil diameter)"},
    {"left_eye_brightness", "brightness of the left eye region"},
    {"right_eye_brightness", "brightness of the right eye region"},
    {"mouth_opening", "how far the mouth is open"},
    {"lip_compression", "how tightly the lips press together"},
    {"mouth_width", "width of the mouth"},
    {"left_brow_height", "height of the left eyebrow"},
    {"right_brow_height", "height of the right eyebrow"},
    {"head_pitch", "head nodding angle"},
    {"head_yaw", "head turning angle"},
    {"head_roll", "head tilting angle"},
    {"head_tx", "head position, horizontal"},
    {"head_ty", "head position, vertical"},
    {"head_tz_proxy", "head distance from the camera (a proxy)"},
}};

// Endings of landmark features, matched after an underscore. None of them is an
// underscore-separated ending of another, so unlike the flow table below this one can be in any
// order.
constexpr std::array<HelpEntry, 6> kMotionStatHelp{{
    {"x", "horizontal position"},
    {"y", "vertical position"},
    {"z", "depth"},
    {"speed", "speed"},
    {"acceleration", "acceleration"},
    {"variance", "unsteadiness"},
}};

// Longer names first: "median_dx" also ends in "_dx".
constexpr std::array<HelpEntry, 11> kFlowStatHelp{{
    {"median_dx", "median horizontal motion"},
    {"median_dy", "median vertical motion"},
    {"dx", "mean horizontal motion"},
    {"dy", "mean vertical motion"},
    {"magnitude", "motion strength"},
    {"p90", "strongest motion (90th percentile)"},
    {"variance", "motion spread"},
    {"dir_right", "share of motion to the right"},
    {"dir_down", "share of motion downwards"},
    {"dir_left", "share of motion to the left"},
    {"dir_up", "share of motion upwards"},
}};

// The length is passed along because a string_view need not end in a null character. "left_eye"
// becomes "left eye".
QString spaced_words(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).replace('_', ' '); }

// "flow_left_eye_p90" and "upper_lip_speed": a region or point followed by its statistic.
template <std::size_t N>
QString split_description(std::string_view name, const std::array<HelpEntry, N>& stats, const QString& what) {
    // The first matching ending wins, which is why the order of the table counts: were "dx" tried
    // first, "left_eye_median_dx" would give the region "left eye median".
    for (const auto& [stat, text] : stats) {
        // The length test demands at least one character of region before the underscore and also
        // keeps the index from wrapping below zero: for the name "x" and the ending "x", 1 > 2
        // fails and the index is never computed. The underscore test stops "index" from matching
        // "x".
        if (name.size() > stat.size() + 1 && name.ends_with(stat) && name[name.size() - stat.size() - 1] == '_') {
            // For "left_eye_p90" the ending is 3 characters long and the underscore is at 8, so
            // the region is the first 8 characters. The result is "strongest motion (90th
            // percentile) in the optical flow of the left eye".
            return QString::fromUtf8(text) + " " + what + " " + spaced_words(name.substr(0, name.size() - stat.size() - 1));
        }
    }
    return {};
}

QString face_feature_description(std::string_view name) {
    // Whole names go first, because the ending rules below would also accept some of them.
    if (QString text = help_text(kFaceFeatureHelp, name); !text.isEmpty()) return text;
    // The five characters of "flow_" are cut off before the split. This branch always returns, so
    // a flow name with an unknown ending stays empty; "flow_mouth_variance" must not reach the
    // landmark table, which also knows "variance" and would describe a landmark called "flow
    // mouth".
    if (name.starts_with("flow_")) return split_description(name.substr(5), kFlowStatHelp, "in the optical flow of the");
    // "upper_lip_speed" becomes "speed of the landmark upper lip".
    return split_description(name, kMotionStatHelp, "of the landmark");
}

}  // namespace

QString strategy_description(std::string_view strategy) { return help_text(kStrategyHelp, strategy); }

QString mode_description(std::string_view mode) { return help_text(kModeHelp, mode); }

// The key "strategy" describes the field itself; for one of its values, such as "field", use
// strategy_description().
QString protocol_field_description(std::string_view key) { return help_text(kFieldHelp, key); }

QString channel_description(std::string_view channel) { return help_text(kChannelHelp, channel); }

// Expects the form "statistic: feature", which the analysis dialog uses for its selector items.
// "mean: left_ear" splits at 4 into "mean" and "left_ear" and gives "Average over the response
// window, relative to the baseline of: left eye openness (eye aspect ratio)."
QString feature_description(std::string_view item) {
    const std::size_t colon = item.find(": ");
    // Must come before the substr() calls: npos + 2 wraps around to 1 and would cut the item at
    // the wrong place.
    if (colon == std::string_view::npos) return {};
    const QString statistic = help_text(kStatisticHelp, item.substr(0, colon));
    const QString feature = face_feature_description(item.substr(colon + 2));
    // Half a description would mislead, so both parts must be known.
    if (statistic.isEmpty() || feature.isEmpty()) return {};
    return statistic + " of: " + feature + ".";
}

}  // namespace tavrin::ui
