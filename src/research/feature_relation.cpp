/*
 * Builds the rows for a correlation between probe relations and one facial feature, then runs it.
 * The ledger is read twice, first to collect the probe text of each trial and then to process the
 * windows, so a window may stand before its trial. A window that fails one of the checks is
 * skipped without an error. The analysis passes the relation as proximity and the feature as
 * response, then adds labels that say what was analysed.
 */
#include "research/feature_relation.hpp"

#include "research/exploratory_analyses.hpp"
#include "storage/window_file.hpp"

#include <cmath>
#include <exception>
#include <map>

namespace tavrin {

namespace {

namespace fs = std::filesystem;

// With 199 shuffles the smallest possible p-value is 1 / 200 = 0.005.
constexpr int kPermutationRepeats = 199;

// Code points, as a person counts the characters of a probe.
double character_count(const std::string& text) {
    double count = 0.0;
    // UTF-8 continuation bytes have the top bits 10 and are not counted, so "é", stored as C3 A9,
    // counts as one character.
    for (const unsigned char byte : text) count += (byte & 0xC0) != 0x80 ? 1.0 : 0.0;
    return count;
}

// The name comes from the ledger, so anything with a separator or a dot name is refused before it
// is joined; the result lies directly in the session folder.
std::optional<fs::path> window_path(const fs::path& session_dir, const Json& file) {
    if (!file.is_string()) return std::nullopt;
    const std::string name = file.get<std::string>();
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
        return std::nullopt;
    }
    const fs::path path = session_dir / name;
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link is refused just like a folder or a
    // missing file.
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
    return path;
}

// Every failure, including an exception while reading, becomes an empty result, so one bad file
// costs one row and not the whole analysis.
std::optional<double> feature_value(const fs::path& path, int feature_index) {
    try {
        const ResponseWindow window = read_window_file(path);
        if (feature_index < 0 || feature_index >= static_cast<int>(window.vector.size())) return std::nullopt;
        const double value = window.vector[static_cast<std::size_t>(feature_index)];
        if (!std::isfinite(value)) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

FeatureRelation collect_feature_relation(const Json& events, const fs::path& session_dir, const std::string& channel,
                                         int feature_index) {
    std::map<std::int64_t, std::string> probe_values;
    for (const Json& event : events) {
        const Json payload = event.value("payload", Json());
        if (event.value("kind", Json()) != Json("trial") || !payload.is_object()) continue;
        const Json index = payload.value("trial_index", Json());
        const Json probe = payload.value("probe", Json());
        if (!index.is_number_integer()) continue;
        const Json value = probe.is_object() ? probe.value("value", Json()) : Json();
        // A later trial event with the same index replaces the earlier one. A probe value that is
        // not text is stored as empty and later counts as 0 characters.
        probe_values[index.get<std::int64_t>()] = value.is_string() ? value.get<std::string>() : std::string();
    }

    FeatureRelation data;
    std::vector<std::array<double, 2>> confounds;
    for (const Json& event : events) {
        const Json payload = event.value("payload", Json());
        if (event.value("kind", Json()) != Json("window") || !payload.is_object()) continue;
        // A missing flag, or one that is not a boolean, counts as not valid.
        if (payload.value("valid", Json(false)) != Json(true)) continue;
        const Json relation = payload.value(channel, Json());
        if (!relation.is_number()) continue;
        const auto path = window_path(session_dir, payload.value("file", Json()));
        if (!path) continue;
        const auto value = feature_value(*path, feature_index);
        if (!value) continue;
        const Json index = payload.value("trial_index", Json());
        const auto probe = index.is_number_integer() ? probe_values.find(index.get<std::int64_t>()) : probe_values.end();
        const Json quality = payload.value("quality", Json());
        // All checks lie above this point, so the three containers grow together and row i means
        // the same window in each.
        data.relation.push_back(relation.get<double>());
        data.feature.push_back(*value);
        // The two gaps are treated differently: an unknown probe counts as 0 characters and keeps
        // its row, while a missing quality becomes NaN, which makes gradient_analysis drop the row
        // and count it as excluded.
        confounds.push_back({probe == probe_values.end() ? 0.0 : character_count(probe->second),
                             quality.is_number() ? quality.get<double>() : std::nan("")});
    }
    // Resizing even without rows gives a 0 × 2 matrix, which still passes the row check in
    // gradient_analysis.
    data.confounds.resize(static_cast<Eigen::Index>(confounds.size()), 2);
    for (std::size_t row = 0; row < confounds.size(); ++row) {
        data.confounds(static_cast<Eigen::Index>(row), 0) = confounds[row][0];
        data.confounds(static_cast<Eigen::Index>(row), 1) = confounds[row][1];
    }
    return data;
}

Json analyse_feature_relation(const FeatureRelation& data, const std::string& feature, const std::string& channel,
                              const std::string& session_id) {
    // The data come from one session, so no groups are passed and residuals are shuffled across
    // all kept rows. The seed stays at its default, which makes repeated runs agree.
    Json result = gradient_analysis(data.relation, data.feature, data.confounds, std::nullopt, kPermutationRepeats);
    // These labels are added whatever the status is, so an "insufficient" result also says what it
    // was about. The "limitations" text stands beside the "limitation" text that a completed
    // analysis already carries.
    result["feature"] = feature;
    result["channel"] = channel;
    result["confounds"] = Json::array({"probe character count", "window quality"});
    result["session_id"] = session_id;
    result["limitations"] =
        "Unmeasured familiarity, frequency, emotional salience, display ink and lighting confounds may remain. "
        "No multiplicity correction.";
    return result;
}

}  // namespace tavrin
