/*
 * Keeps a fitted relevance model on disk so that a later run can load it instead of fitting again.
 * The file name is a hash of everything the fit depends on, and the file repeats that key beside
 * the fit and a checksum of the fit. Reading returns nothing on any mismatch or damage, and
 * writing only logs a failure, so callers can always go on without the cache.
 */
#include "semantics/relevance_cache.hpp"

#include "config/log.hpp"
#include "core/files.hpp"
#include "core/hashing.hpp"

#include <cmath>
#include <exception>
#include <system_error>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Raise the number when the fit itself changes in a way its settings do not show.
constexpr const char* CACHE_FORMAT = "relevance-fit-cache-1";
constexpr std::uint64_t MAX_CACHE_BYTES = 1 << 20;

// A change to any of these values yields another file name, so a fit made under old settings is
// not looked up again. The same object is stored in the file and compared on reading.
Json cache_key(const RelevanceCacheSite& site) {
    Json key = Json::object();
    key["format"] = CACHE_FORMAT;
    key["identity"] = site.identity;
    key["relevance_version"] = RELEVANCE_VERSION;
    key["seed"] = DEFAULT_RELEVANCE_SEED;
    key["settings"] = relevance_fit_settings();
    return key;
}

// These names must match the ones read_cached_fit looks up, or every stored fit would be rejected.
Json fit_record(const RelevanceFit& fit) {
    Json record = Json::object();
    record["null_mean"] = fit.null_mean;
    record["null_std"] = fit.null_std;
    record["slope"] = fit.slope;
    record["intercept"] = fit.intercept;
    record["calibration"] = fit.calibration;
    return record;
}

// A missing key, a value of another type and a non-finite number all give an empty result, so the
// caller needs one test per field.
std::optional<double> finite_number(const Json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

fs::path cached_fit_path(const RelevanceCacheSite& site) {
    return site.folder / ("relevance-" + sha256_hex(dump_compact(cache_key(site))) + ".json");
}

std::optional<RelevanceFit> read_cached_fit(const RelevanceCacheSite& site) {
    const fs::path path = cached_fit_path(site);
    std::error_code error;
    // The error-code overload treats an inaccessible path as absent instead of throwing, which
    // matters because this test stands outside the try block.
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    try {
        const Json stored = parse_json(read_file(path, MAX_CACHE_BYTES));
        if (!stored.is_object() || stored.value("key", Json()) != cache_key(site)) return std::nullopt;
        const Json fit = stored.value("fit", Json());
        // The checksum catches damage that still parses, such as a changed digit.
        if (!fit.is_object() || stored.value("sha256", Json()) != sha256_hex(dump_compact(fit))) return std::nullopt;
        const auto null_mean = finite_number(fit, "null_mean");
        const auto null_std = finite_number(fit, "null_std");
        const auto slope = finite_number(fit, "slope");
        const auto intercept = finite_number(fit, "intercept");
        const auto calibration = fit.find("calibration");
        // The deviation is later used as a divisor, so zero or less is refused along with missing
        // fields.
        if (!null_mean || !null_std || !slope || !intercept || !(*null_std > 0.0) || calibration == fit.end() ||
            !calibration->is_object()) {
            return std::nullopt;
        }
        return RelevanceFit{*null_mean, *null_std, *slope, *intercept, *calibration};
    } catch (const std::exception&) {
        return std::nullopt;  // unreadable or not JSON: fitted afresh and written again
    }
}

void write_cached_fit(const RelevanceCacheSite& site, const RelevanceFit& fit) {
    Json stored = Json::object();
    stored["key"] = cache_key(site);
    stored["fit"] = fit_record(fit);
    // Hashes the same compact dump that read_cached_fit recomputes from the parsed file, so the
    // indentation of the stored text does not affect it.
    stored["sha256"] = sha256_hex(dump_compact(stored["fit"]));
    try {
        fs::create_directories(site.folder);
        write_file_atomic(cached_fit_path(site), dump_indented(stored) + "\n");
    } catch (const std::exception& error) {
        Logger().warning(std::string("Could not store the semantic relevance fit: ") + error.what());
    }
}

}  // namespace tavrin
