/*
 * Builds the list that describes the trial table's columns: a fixed block, a pair of columns for
 * each phase, a second fixed block, then the signal and nuisance columns. Position in the list is
 * the column order, so an inserted entry shifts everything after it. trial_column_specs builds the
 * list on its first call and returns the same one afterwards.
 */
#include "research/trial_columns.hpp"

#include "signals/channel_groups.hpp"

namespace tavrin {

namespace {

// Copied into the levels of the mode column when the list is built. It is initialised with this
// file's other namespace-scope objects, so trial_column_specs() must not be called first from
// another file's static initialiser.
const std::vector<std::string> kModes = {"blind", "calibration", "evaluation", "recognition", "letter_gradient",
                                         "semantic_gradient"};
// The summary page's charts filter rows by the literal attempt_rejected, so its spelling must
// agree in both places.
const std::vector<std::string> kExcluded = {"unusable_response_window", "unusable_response_estimate",
                                            "control_excluded_from_evidence", "response_rejected_by_decoder",
                                            "attempt_rejected"};

// Each entry gives name, description, unit, type and levels in that order. The first four are all
// strings, so swapping unit and type would still compile.
std::vector<TrialColumn> build_specs() {
    std::vector<TrialColumn> columns = {
        {"session_id", "Session identifier (32 hexadecimal digits)", "", "string", {}},
        {"participant", "Participant pseudonym", "", "string", {}},
        {"mode", "Session mode", "", "string", kModes},
        {"simulated", "True for a simulated session (synthetic participant, no camera)", "", "boolean", {}},
        {"data_label", "Data label of the session", "", "string", {"SIMULATED DATA", "CAMERA DATA"}},
        {"strategy", "Probe strategy of the session's protocol", "", "string", {}},
        {"clock_offset_ns",
         "Wall-clock nanoseconds since 1970-01-01 UTC minus monotonic nanoseconds, from the clock pair recorded when "
         "the session was created; every *_utc column is the *_ns column plus this offset",
         "ns", "integer", {}},
        {"trial_index", "Logical probe index from 0; a repeated attempt keeps its trial index", "", "integer", {}},
        {"attempt_index", "Presentation attempt number; also numbers the response-window file", "", "integer", {}},
        {"probe_kind", "Kind of probe shown", "", "string", {}},
        {"probe_text", "Text shown on the screen", "", "string", {}},
        {"probe_value", "Value the probe stands for (word, letter, length, category)", "", "string", {}},
        {"probe_position", "Letter position of positional probes", "", "integer", {}},
        {"probe_contrast", "Contrast word of contrast probes", "", "string", {}},
        {"stage", "Engine stage after the trial", "", "string", {}},
        {"phase", "Field-search phase of the trial", "", "string", {"discovery", "confirmation", "complete"}},
    };
    // Each phase adds its monotonic column and then its UTC one. With 16 columns before them, the
    // probe phase, at position 3 from 0, takes indices 22 and 23. The UTC column has no unit
    // because it holds formatted text.
    for (const std::string& phase : trial_phase_names()) {
        columns.push_back({phase + "_onset_ns",
                           "First painted frame of the " + phase + " phase on the monotonic clock (as stored)", "ns",
                           "integer", {}});
        columns.push_back({phase + "_onset_utc",
                           "The " + phase + " onset as UTC ISO 8601 with milliseconds (floored)", "", "string", {}});
    }
    // Kept apart from the first block because the generated phase columns go between them; it
    // starts at index 16 + 6 * 2 = 28.
    const std::vector<TrialColumn> rest = {
        {"quality", "Response quality used for the trial (0 to 1)", "", "number", {}},
        {"accepted", "True when the trial counted as evidence", "", "boolean", {}},
        {"excluded_reason", "Why the trial did not count; attempt_rejected for a presentation that was repeated", "",
         "string", kExcluded},
        {"window_flags", "Flags of the response window, joined by \"; \"", "", "string", {}},
        {"recognition_score", "Response estimate: recognition score (0 to 1)", "", "number", {}},
        {"semantic_score", "Response estimate: semantic score (0 to 1)", "", "number", {}},
        {"letter_score", "Response estimate: letter score (0 to 1)", "", "number", {}},
        {"entropy_before", "Posterior entropy before the trial", "nats", "number", {}},
        {"entropy_after", "Posterior entropy after the trial", "nats", "number", {}},
        {"separation", "Field decoder's separation of its leader after the trial", "sigma", "number", {}},
        {"leader", "Leading candidate after the trial", "", "string", {}},
        {"leader_score", "Posterior probability of the leading candidate after the trial", "", "number", {}},
        {"selection_ms", "Time the engine spent choosing this probe", "ms", "number", {}},
        {"label", "Calibration label on the recognition channel (1 = the probe is the target)", "", "number", {}},
        {"semantic_label", "Calibration label on the semantic channel (relation to the target, 0 to 1)", "", "number",
         {}},
        {"letter_label", "Calibration label on the letter channel (relation to the target, 0 to 1)", "", "number", {}},
        {"calibration_target", "Known target of a calibration block", "", "string", {}},
        {"target", "Target revealed after the commit; empty while private", "", "string", {}},
        {"target_rank",
         "Rank of the revealed target after the trial (1 = leader); empty when it was outside the stored ranking "
         "(five leading words per trial, ten for the Bayesian engines)",
         "", "integer", {}},
    };
    columns.insert(columns.end(), rest.begin(), rest.end());
    // These start at index 28 + 19 = 47. Names and count follow SIGNAL_NAMES, so a name added
    // there adds a column here without an edit.
    for (const std::string& name : SIGNAL_NAMES) {
        columns.push_back({name,
                           "Encoded response: baseline-corrected evoked-shape coefficient of the channel group "
                           "(trial-response-1, no idle scale); camera sessions only",
                           "feature units", "number", {}});
    }
    // Nuisance columns come last, so their positions also depend on how many signal names there
    // are.
    for (const std::string& name : NUISANCE_NAMES) {
        columns.push_back({name,
                           "Encoded nuisance (illumination, head pose, head motion) coefficient of the channel group; "
                           "camera sessions only",
                           "feature units", "number", {}});
    }
    return columns;
}

}  // namespace

// The order here sets the order of the onset pairs, and each string is the prefix of two column
// names, so renaming a phase renames both columns. The list is a local static, so it is ready
// whenever build_specs asks for it.
const std::vector<std::string>& trial_phase_names() {
    static const std::vector<std::string> phases = {"instruction", "fixation", "baseline", "probe", "response", "isi"};
    return phases;
}

// The local static is initialised once, even when several threads make the first call together,
// and callers share that one list by reference instead of copying it.
const std::vector<TrialColumn>& trial_column_specs() {
    static const std::vector<TrialColumn> specs = build_specs();
    return specs;
}

}  // namespace tavrin
