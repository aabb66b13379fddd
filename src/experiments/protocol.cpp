/*
 * Builds, checks, loads and saves the settings of a session. Given fields are laid over a full set
 * of defaults without looking at their types, and `validate` then applies the rules in a fixed
 * order and throws at the first one broken. The typed readers rely on that check, so `from_dict`
 * and `load` validate before returning, and `save` validates before writing.
 */
#include "experiments/protocol.hpp"

#include "config/appearance.hpp"
#include "config/resources.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// These keys are also the list of accepted names: the constructor refuses any key that is not
// here. A new field changes `kFieldCount` too, and its value goes unchecked until `validate` gets
// a rule for it.
Json default_fields() {
    Json f = Json::object();
    f["name"] = "field_word_search";
    f["version"] = "2.3.0";
    f["instruction_mode"] = "self_paced";
    f["instruction_min_ms"] = 3000;
    f["instruction_words_per_minute"] = 180;
    f["fixation_ms"] = 300;
    f["baseline_min_ms"] = 500;
    f["baseline_max_ms"] = 700;
    f["probe_ms"] = 400;
    f["response_ms"] = 2200;
    f["isi_min_ms"] = 400;
    f["isi_max_ms"] = 700;
    f["max_probes"] = 160;
    f["vocabulary_size"] = 20000;
    f["confidence_threshold"] = 0.95;
    f["finalist_count"] = 4;
    f["repetitions"] = 3;
    f["exploration_rate"] = 0.08;
    f["seed"] = 42;
    f["fresh_live_seed"] = true;
    f["prior"] = "uniform";
    f["strategy"] = "field";
    f["background"] = DAWN_PINK;
    f["foreground"] = DAWN_TEXT;
    f["font"] = "Segoe UI";
    f["font_size"] = 54;
    f["normalize_width"] = false;
    f["quality_threshold"] = 0.6;
    f["simulation_noise"] = 0.2;
    f["simulation_strength"] = 0.8;
    f["separation_threshold"] = 5.0;
    f["permutation_alpha"] = 0.05;
    f["target_confidence"] = 0.9;
    f["use_confirmation"] = true;
    f["baseline_mode"] = "idle";
    f["idle_baseline_seconds"] = 10;
    // A stored protocol without this field gets it here, so it runs as it always ran.
    f["field_preparation"] = "variance";
    return f;
}

// Bounds are kept as text so that the message shows them exactly as written, for example 0.9999,
// while the check parses the same text. One entry therefore serves both and they cannot drift
// apart.
struct Range {
    const char* key;
    const char* low;  // as written in the message
    const char* high;
};

// In the order the checks run.
constexpr std::array<Range, 23> kRanges{{
    {"instruction_min_ms", "0", "30000"},     {"instruction_words_per_minute", "60", "60000"},
    {"fixation_ms", "0", "3000"},             {"baseline_min_ms", "200", "5000"},
    {"baseline_max_ms", "200", "5000"},       {"probe_ms", "100", "3000"},
    {"response_ms", "300", "5000"},           {"isi_min_ms", "0", "5000"},
    {"isi_max_ms", "0", "5000"},              {"max_probes", "5", "1000"},
    {"vocabulary_size", "10", "60000"},       {"finalist_count", "2", "20"},
    {"repetitions", "1", "20"},               {"confidence_threshold", "0.5001", "0.9999"},
    {"exploration_rate", "0", "0.5"},         {"font_size", "18", "120"},
    {"quality_threshold", "0.1", "1"},        {"simulation_noise", "0.01", "5"},
    {"simulation_strength", "0", "3"},        {"separation_threshold", "2", "20"},
    {"permutation_alpha", "0.0001", "0.5"},   {"target_confidence", "0.5", "0.999999"},
    {"idle_baseline_seconds", "0", "120"},
}};

// Being within range is not enough for these: 400.0 for `probe_ms` passes the range check but is
// refused here as a floating-point value. `seed` is the one entry with no range, so any integer
// will do.
constexpr std::array<const char*, 16> kIntegers{
    "instruction_min_ms", "instruction_words_per_minute", "fixation_ms", "baseline_min_ms", "baseline_max_ms",
    "probe_ms",           "response_ms",                  "isi_min_ms",  "isi_max_ms",      "max_probes",
    "vocabulary_size",    "seed",                         "font_size",   "finalist_count",  "repetitions",
    "idle_baseline_seconds"};

[[noreturn]] void refuse(const std::string& message) { throw InvalidArgument(message); }

// The length is tested before the first character is read. The cast matters because `isxdigit` is
// undefined for negative char values, which non-ASCII bytes can produce.
bool is_hex_colour(const Json& value) {
    if (!value.is_string()) return false;
    const std::string text = value.get<std::string>();
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A value of the wrong type counts as no match instead of throwing, so the caller can refuse it
// with that field's own message.
bool one_of(const Json& value, std::initializer_list<const char*> choices) {
    if (!value.is_string()) return false;
    const std::string text = value.get<std::string>();
    return std::any_of(choices.begin(), choices.end(), [&](const char* choice) { return text == choice; });
}

}  // namespace

Protocol::Protocol() : fields_(default_fields()) {}

// Values replace the defaults as they are, so a wrong type survives until `validate`. Unknown keys
// are gathered over the whole loop to be named in one error.
Protocol::Protocol(const Json& fields) : fields_(default_fields()) {
    if (!fields.is_object()) refuse("A protocol must be a JSON object");
    std::vector<std::string> unknown;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (fields_.contains(it.key())) fields_[it.key()] = it.value();
        else unknown.push_back(it.key());
    }
    if (!unknown.empty()) {
        // Sorted so that the message does not depend on key order: zeta and alpha are reported as
        // "alpha, zeta".
        std::sort(unknown.begin(), unknown.end());
        std::string names;
        for (const auto& name : unknown) names += (names.empty() ? "" : ", ") + name;
        refuse("Unknown protocol fields: " + names);
    }
}

// The order of the rules matters. The range and integer loops come first, so the comparisons
// further down can call `integer` without meeting a missing or wrongly typed value.
const Protocol& Protocol::validate() const {
    for (const auto& range : kRanges) {
        const Json& value = fields_.at(range.key);
        // The type test comes first because `get<double>` throws on a value that is not a number
        // or boolean.
        const bool numeric = value.is_number() && std::isfinite(value.get<double>());
        // The bounds are read without the process locale, which may want a decimal comma.
        if (!numeric || value.get<double>() < *parse_real(range.low) || value.get<double>() > *parse_real(range.high)) {
            refuse(std::string(range.key) + " must be between " + range.low + " and " + range.high);
        }
    }
    for (const char* key : kIntegers) {
        if (!fields_.at(key).is_number_integer()) refuse(std::string(key) + " must be an integer");
    }
    if (!fields_.at("fresh_live_seed").is_boolean()) refuse("fresh_live_seed must be a boolean");
    if (!fields_.at("use_confirmation").is_boolean()) refuse("use_confirmation must be a boolean");
    if (!one_of(fields_.at("baseline_mode"), {"idle", "calibration", "none"})) refuse("Baseline mode must be idle, calibration or none");
    if (!one_of(fields_.at("field_preparation"), {"variance", "whitened"})) refuse("Field preparation must be variance or whitened");
    if (!one_of(fields_.at("instruction_mode"), {"self_paced", "automatic"})) refuse("Instruction mode must be self_paced or automatic");
    // Equal bounds are allowed and give a fixed time: 500 and 500 pass, 500 and 499 do not.
    if (integer("baseline_max_ms") < integer("baseline_min_ms") || integer("isi_max_ms") < integer("isi_min_ms")) {
        refuse("Maximum timing must be at least the minimum");
    }
    // With the defaults a 400 ms probe fits in a 2200 ms response. A 300 ms response is within its
    // own range but is refused for that probe.
    if (integer("response_ms") < integer("probe_ms")) refuse("Response window must include the full probe presentation");
    if (!one_of(fields_.at("prior"), {"uniform", "frequency"})) refuse("Unknown prior");
    const Json& strategy = fields_.at("strategy");
    // The string test must stay in front, as the search calls `get<std::string>` on the value.
    if (!strategy.is_string() || std::find_if(STRATEGIES.begin(), STRATEGIES.end(), [&](const char* name) {
                                     return strategy.get<std::string>() == name;
                                 }) == STRATEGIES.end()) {
        refuse("Unknown search strategy");
    }
    if (!is_hex_colour(fields_.at("background")) || !is_hex_colour(fields_.at("foreground"))) {
        refuse("Stimulus colors must be six-digit hex colors");
    }
    // Compared in lower case, so "#FFAA00" and "#ffaa00" count as the same colour. Both are known
    // to be strings by now.
    if (lower(text("background")) == lower(text("foreground"))) refuse("Foreground must differ from background");
    return *this;
}

Protocol Protocol::from_dict(const Json& fields) {
    Protocol protocol(fields);
    protocol.validate();
    return protocol;
}

Protocol Protocol::load(const fs::path& path) {
    // Protocol files are small; a huge file is not one.
    const std::string text = read_file(path, 1u << 20);
    return from_dict(parse_json(text));
}

// Validation throws before the write begins, so a protocol that breaks a rule leaves an existing
// file as it was.
void Protocol::save(const fs::path& path) const {
    validate();
    write_file_atomic(path, dump_ascii(fields_, 2) + "\n");
}

// One second plus the reading time rounded up, but at least `instruction_min_ms`. At 180 words per
// minute, ten words take 3334 ms and give 4334; four words come to 2334 and are raised to the
// default minimum of 3000. Needs a validated protocol, whose rate is at least 60, as the rate is
// the divisor.
int Protocol::instruction_duration_ms(const std::string& text) const {
    std::istringstream words(text);
    long long count = 0;
    for (std::string word; words >> word;) ++count;
    const long long per_minute = integer("instruction_words_per_minute");
    const long long reading = 1000 + (count * 60000 + per_minute - 1) / per_minute;
    return static_cast<int>(std::max(integer("instruction_min_ms"), reading));
}

std::map<std::string, Protocol> built_in_protocols() {
    std::map<std::string, Protocol> protocols;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(resource_path("protocols"))) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    // Directory order is unspecified. Sorting makes the same file fail first each time when
    // several are bad.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        try {
            protocols.emplace(file.stem().string(), Protocol::load(file));
        } catch (const std::exception& error) {
            // Rethrown with the file name in front, so the message tells which protocol stopped
            // the call.
            throw Error(file.filename().string() + ": " + error.what());
        }
    }
    return protocols;
}

}  // namespace tavrin
