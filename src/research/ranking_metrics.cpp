/*
 * Scores revealed session results by where the target stands in the ranking. Results without a
 * usable target or ranking are set aside first, and the rest feed one loop that sums hits,
 * reciprocal ranks, chance, probes and entropy loss. The sums become means at the end, and a mean
 * with nothing sound to rest on is stored as null rather than zero.
 */
#include "research/metrics.hpp"

#include <limits>
#include <optional>
#include <string>

namespace tavrin {

namespace {

// A number or boolean counts as present whatever its value, so a target of 0 is kept, while "" and
// [] are not.
bool non_empty(const Json& result, const char* key) {
    const auto it = result.find(key);
    if (it == result.end() || it->is_null()) return false;
    if (it->is_string() || it->is_array() || it->is_object()) return !it->empty();
    return true;
}

// Puts targets and ranking words in one form, so the number 7 and the string "7" match.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// 1-based position of the target, or infinity when the ranking lacks it.
double rank_of(const Json& result) {
    const std::string target = text_of(result["target"]);
    double rank = 1.0;
    for (const auto& entry : result["ranking"]) {
        // Entries are objects with a "word" or bare words. One without a word matches nothing but
        // still takes up a rank.
        const Json& word = entry.is_object() ? entry.value("word", Json()) : entry;
        if (!word.is_null() && text_of(word) == target) return rank;
        rank += 1.0;
    }
    return std::numeric_limits<double>::infinity();
}

std::optional<double> number_at(const Json& result, const char* key) {
    const auto it = result.find(key);
    if (it == result.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// With 50 words the chance is 0.02. A `vocabulary_size` that is present but no number gives none;
// `candidate_count` is not tried then.
std::optional<double> chance_of(const Json& result) {
    const auto size = result.contains("vocabulary_size") ? number_at(result, "vocabulary_size") : number_at(result, "candidate_count");
    if (!size || !(*size > 0.0)) return std::nullopt;
    return 1.0 / *size;
}

// An explicit "probes" wins, then the length of "history", then "trials" as a list or a count.
double probes_of(const Json& result) {
    if (result.contains("probes")) return number_at(result, "probes").value_or(0.0);
    const char* key = result.contains("history") ? "history" : "trials";
    const auto it = result.find(key);
    if (it == result.end()) return 0.0;
    if (it->is_array()) return static_cast<double>(it->size());
    return it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

Json ranking_metrics(const std::vector<Json>& results) {
    std::vector<const Json*> scored;
    for (const auto& result : results) {
        if (result.is_object() && non_empty(result, "target") && non_empty(result, "ranking") && result["ranking"].is_array()) {
            scored.push_back(&result);
        }
    }
    if (scored.empty()) return Json{{"n", 0}, {"status", "unavailable"}, {"reason", "No revealed committed trials."}};

    const auto n = static_cast<double>(scored.size());
    double top1 = 0, top3 = 0, top5 = 0, reciprocal = 0, chance_sum = 0, probe_sum = 0, information_sum = 0;
    bool chance_defined = true;
    int information_count = 0;
    for (const Json* result : scored) {
        const double rank = rank_of(*result);
        // Rank 4 adds 0, 0 and 1 to the three hit counts and 0.25 to the reciprocal sum; infinity
        // fails all three comparisons.
        top1 += rank <= 1;
        top3 += rank <= 3;
        top5 += rank <= 5;
        reciprocal += 1.0 / rank;  // 0 for an absent target
        const auto chance = chance_of(*result);
        // One result without a known chance makes the whole mean null, as a mean over the others
        // would describe a different set than top1 does.
        chance_defined = chance_defined && chance.has_value();
        chance_sum += chance.value_or(0.0);
        const double probes = probes_of(*result);
        probe_sum += probes;
        const auto initial = number_at(*result, "initial_entropy"), final_entropy = number_at(*result, "final_entropy");
        // Falling from 3.0 to 1.0 over 4 probes adds 0.5. Zero probes would divide by zero, so
        // such results stay out of this mean and its count.
        if (initial && final_entropy && probes != 0.0) {
            information_sum += (*initial - *final_entropy) / probes;
            ++information_count;
        }
    }
    Json metrics = Json::object();
    metrics["n"] = scored.size();
    metrics["top1"] = top1 / n;
    metrics["top3"] = top3 / n;
    metrics["top5"] = top5 / n;
    metrics["mrr"] = reciprocal / n;
    metrics["top1_ci95"] = wilson_json(top1, n);
    metrics["chance"] = chance_defined ? Json(chance_sum / n) : Json(nullptr);
    metrics["mean_probes"] = probe_sum / n;
    metrics["entropy_reduction_per_probe"] = information_count ? Json(information_sum / information_count) : Json(nullptr);
    metrics["mrr_note"] = "Reciprocal rank is zero for targets absent from the supplied ranking; provide a complete ranking for exact MRR.";
    return metrics;
}

}  // namespace tavrin
