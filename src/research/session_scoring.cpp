/*
 * Sorts stored sessions into conditions and sums up how well the scored ones hit their target. A
 * summary walks the given sessions, skips those that are not scored, and counts exact predictions
 * and top-five hits. Chance is averaged separately, because some sessions do not state a candidate
 * count. Fields of the wrong type are read as missing, so an incomplete record fails a test
 * instead of raising an error.
 */
#include "research/session_scoring.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace tavrin {

namespace {

constexpr std::array<std::string_view, 4> kLabelledModes = {"calibration", "letter_gradient", "semantic_gradient",
                                                            "recognition"};
constexpr int kTopWords = 5;

std::string text_at(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The fallback is static so that the returned reference stays valid after the call.
const Json& object_at(const Json& record, const char* key) {
    static const Json empty = Json::object();
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? *it : empty;
}

// A missing flag, or one that is not the boolean true, makes the session real.
bool simulated(const Json& session) { return session.value("simulated", Json(false)) == Json(true); }

bool target_in_top_words(const Json& result, const std::string& target) {
    const auto ranking = result.find("ranking");
    if (ranking == result.end() || !ranking->is_array()) return false;
    int position = 0;
    for (const Json& entry : *ranking) {
        // Positions 0 to 4 are compared and the loop stops on reaching the sixth entry. An entry
        // without a word still uses up a place.
        if (position++ == kTopWords) break;
        const Json& word = entry.is_object() ? entry.value("word", Json()) : entry;
        if (word.is_string() && word.get<std::string>() == target) return true;
    }
    return false;
}

}  // namespace

bool in_condition(const Json& session, SessionCondition condition) {
    const std::string mode = text_at(session, "mode");
    switch (condition) {
        case SessionCondition::RealEvaluation: return !simulated(session) && mode == "evaluation";
        case SessionCondition::RealBlind: return !simulated(session) && mode == "blind";
        case SessionCondition::RealLabelled:
            return !simulated(session) &&
                   std::find(kLabelledModes.begin(), kLabelledModes.end(), mode) != kLabelledModes.end();
        case SessionCondition::Simulated: return simulated(session);
        case SessionCondition::All: return true;
    }
    // Reached only by a value outside the enumerators, such as a bad cast from an integer.
    return false;
}

// The simulated flag plays no part here, so a caller that wants real sessions alone must filter
// with `in_condition` as well.
bool is_scored(const Json& session) {
    const std::string mode = text_at(session, "mode");
    const Json& metadata = object_at(session, "metadata");
    return text_at(session, "status") == "complete" && !text_at(session, "target").empty() &&
           (mode == "blind" || mode == "evaluation") && metadata.value("test_fixture", Json(false)) != Json(true);
}

std::optional<double> chance_baseline(const Json& session) {
    const Json& metadata = object_at(session, "metadata");
    const auto count = metadata.find("candidate_count");
    if (count == metadata.end() || !count->is_number()) return std::nullopt;
    const double value = count->get<double>();
    // Written as a negation so that NaN is refused along with zero and negative counts.
    if (!(value > 0.0)) return std::nullopt;
    return 1.0 / value;
}

std::optional<ScoreSummary> score_sessions(const std::vector<const Json*>& sessions) {
    ScoreSummary summary;
    int top5 = 0;
    int with_chance = 0;
    double chance_sum = 0.0;
    for (const Json* session : sessions) {
        if (!is_scored(*session)) continue;
        ++summary.sessions;
        const std::string target = text_at(*session, "target");
        const Json& result = object_at(*session, "result");
        const auto prediction = result.find("prediction");
        if (prediction != result.end() && prediction->is_string() && prediction->get<std::string>() == target) {
            ++summary.correct;
        }
        if (target_in_top_words(result, target)) ++top5;
        // Sessions with 50 and 100 candidates and a third without a count give (0.02 + 0.01) / 2 =
        // 0.015; dividing by all three would understate chance.
        if (const auto chance = chance_baseline(*session)) {
            chance_sum += *chance;
            ++with_chance;
        }
    }
    // Leaving here keeps the division below from a zero count and makes the later dereference
    // valid, since the interval is none only for a total of zero or less.
    if (summary.sessions == 0) return std::nullopt;
    summary.top5 = static_cast<double>(top5) / summary.sessions;
    if (with_chance > 0) summary.chance = chance_sum / with_chance;
    summary.interval = *wilson_interval(summary.correct, summary.sessions);
    return summary;
}

}  // namespace tavrin
