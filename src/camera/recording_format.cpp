/*
 * Converts feature samples and frame timings to the JSON lines of a recording, and parsed sample
 * lines back to samples. Sample rows are assembled as text so that 32-bit floats keep their short
 * form, with only flags and diagnostics going through the JSON library. Reading checks a field's
 * presence and type before using it, and throws rather than return a partly filled sample.
 * Non-finite feature values and landmarks are stored as null and come back as NaN, so an infinity
 * does not survive the round trip. The functions share no state.
 */
#include "camera/recording_format.hpp"

#include "core/error.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tavrin {

namespace {

// `std::to_chars` without a precision gives the shortest text that reads back to the same value of
// this type. A float 0.1f therefore becomes 0.1, where widening it to double first would give
// 0.10000000149011612. The 32-byte buffer is enough for the types used here: a 64-bit integer
// needs at most 20 characters and a double in this form at most 24.
template <class Number>
void append_number(std::string& out, Number value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, result.ptr);
}

void append_float_list(std::string& out, const float* values, Eigen::Index count) {
    out += '[';
    for (Eigen::Index i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        append_number(out, values[i]);
    }
    out += ']';
}

// `field` serves only the error text. A null is accepted as NaN, the counterpart of what
// `append_number` writes for a non-finite value.
float float_or_nan(const Json& value, const char* field) {
    if (value.is_null()) return std::numeric_limits<float>::quiet_NaN();
    if (!value.is_number()) throw Error(std::string("Recorded sample field ") + field + " holds a value that is not a number");
    return value.get<float>();
}

}  // namespace

std::string ledger_row(std::int64_t video_index, std::int64_t capture_ns, std::int64_t capture_sequence,
                       std::optional<double> source_pts_ms) {
    if (source_pts_ms && !std::isfinite(*source_pts_ms)) {
        throw Error("Frame ledger rows must hold finite numbers; the video position was not finite");
    }
    Json row = Json::object();
    row["video_index"] = video_index;
    row["capture_ns"] = capture_ns;
    row["capture_sequence"] = capture_sequence;
    // An absent position is written as an explicit null, so the row has the same four keys either
    // way.
    row["source_pts_ms"] = source_pts_ms ? Json(*source_pts_ms) : Json(nullptr);
    return dump_compact(row);
}

std::string sample_row(const FeatureSample& sample) {
    // Quality is refused instead of written as null, because `sample_from_row` accepts only a
    // number there.
    if (!std::isfinite(sample.quality)) throw Error("Feature sample rows must hold a finite quality");
    std::string out;
    // A size estimate of about 12 characters per number that saves reallocations; a longer row
    // still grows the string as needed.
    out.reserve(64 + sample.values.size() * 12 + (sample.landmarks ? sample.landmarks->size() * 12 : 0));
    out += "{\"capture_ns\":";
    append_number(out, sample.capture_ns);
    out += ",\"processed_ns\":";
    append_number(out, sample.processed_ns);
    out += ",\"values\":";
    append_float_list(out, sample.values.data(), static_cast<Eigen::Index>(sample.values.size()));
    out += ",\"quality\":";
    append_number(out, sample.quality);
    out += ",\"flags\":";
    out += dump_compact(Json(sample.flags));
    out += ",\"landmarks\":";
    if (!sample.landmarks) {
        out += "null";
    } else {
        const MatrixXfR& points = *sample.landmarks;
        out += '[';
        for (Eigen::Index row = 0; row < points.rows(); ++row) {
            if (row > 0) out += ',';
            // Reads `cols()` consecutive floats from the start of the row, which relies on the
            // matrix storing each row contiguously.
            append_float_list(out, points.row(row).data(), points.cols());
        }
        out += ']';
    }
    out += ",\"diagnostics\":";
    // Non-finite diagnostics are replaced before dumping, in line with the null used for feature
    // values.
    out += dump_compact(with_null_for_non_finite(sample.diagnostics));
    out += '}';
    return out;
}

FeatureSample sample_from_row(const Json& row, std::size_t feature_count) {
    if (!row.is_object()) throw Error("Recorded sample line is not a JSON object");
    for (const char* key : {"capture_ns", "processed_ns"}) {
        if (!row.contains(key) || !row[key].is_number_integer()) {
            throw Error(std::string("Recorded sample has no integer ") + key);
        }
    }
    // The values carry no names in the row, so the count must match exactly: 3 values against a
    // `feature_count` of 4 are refused, not padded.
    if (!row.contains("values") || !row["values"].is_array() || row["values"].size() != feature_count) {
        throw Error("Recorded sample does not hold " + std::to_string(feature_count) + " feature values");
    }
    if (!row.contains("quality") || !row["quality"].is_number()) throw Error("Recorded sample has no numeric quality");
    if (!row.contains("flags") || !row["flags"].is_array()) throw Error("Recorded sample has no flag list");

    FeatureSample sample;
    sample.capture_ns = row["capture_ns"].get<std::int64_t>();
    sample.processed_ns = row["processed_ns"].get<std::int64_t>();
    sample.values.reserve(feature_count);
    for (const Json& value : row["values"]) sample.values.push_back(float_or_nan(value, "values"));
    sample.quality = row["quality"].get<double>();
    for (const Json& flag : row["flags"]) {
        if (!flag.is_string()) throw Error("Recorded sample flags must be texts");
        sample.flags.push_back(flag.get<std::string>());
    }
    // The conditional yields a temporary, which the const reference keeps alive to the end of the
    // function. A missing key is treated like a null.
    const Json& landmarks = row.contains("landmarks") ? row["landmarks"] : Json(nullptr);
    if (!landmarks.is_null()) {
        if (!landmarks.is_array()) throw Error("Recorded sample landmarks must be a list of [x, y, z]");
        // An empty list gives a 0 x 3 matrix, which stays distinct from null, where `landmarks`
        // remains unset.
        MatrixXfR points(static_cast<Eigen::Index>(landmarks.size()), 3);
        for (std::size_t i = 0; i < landmarks.size(); ++i) {
            const Json& point = landmarks[i];
            if (!point.is_array() || point.size() != 3) throw Error("Recorded sample landmarks must be a list of [x, y, z]");
            for (std::size_t axis = 0; axis < 3; ++axis) {
                points(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(axis)) = float_or_nan(point[axis], "landmarks");
            }
        }
        sample.landmarks = std::move(points);
    }
    if (row.contains("diagnostics")) {
        if (!row["diagnostics"].is_object()) throw Error("Recorded sample diagnostics must be a map");
        sample.diagnostics = row["diagnostics"];
    }
    return sample;
}

}  // namespace tavrin
