/*
 * Turns stored session records and their events into table rows, labels, counts and metric text.
 * The functions keep no state and work only on what is passed in; in_condition decides which
 * conditions a session meets, and score_sessions supplies the accuracy figures. Condition names,
 * empty texts and counts are all indexed by the numeric value of SessionCondition with All in last
 * place, so a change to that enum must be matched in the tables here.
 */
#include "ui/pages/session_records.hpp"

#include "ui/plain_text.hpp"

#include <limits>
#include <string>

namespace tavrin::ui {

namespace {

constexpr const char* kDot = "   ·   ";

constexpr const char* kConditions[SESSION_CONDITION_COUNT] = {
    "Real controlled evaluation", "Real blind predictions", "Real calibration / studies", "SIMULATED DATA",
    "All sessions (separate labels)"};
// One entry shorter than the names, as All has no empty text; it must not be indexed with All.
constexpr const char* kEmptyConditionTexts[SESSION_CONDITION_COUNT - 1] = {
    "No real evaluation sessions yet", "No real blind predictions yet", "No real calibration or study sessions yet",
    "No simulated sessions yet"};
// Serves both as the bound for loops over the single conditions and as the index of the overall
// count.
constexpr int kAllConditions = static_cast<int>(SessionCondition::All);

QString sessions_text(std::int64_t count) { return QString::number(count) + (count == 1 ? " session" : " sessions"); }

QString percent(double share) { return QString::fromStdString(percent_text(share, 1)); }

// An event without a kind yields null, which does not equal "trial", so it is passed over without
// an exception.
bool is_trial(const Json& event) { return event.value("kind", Json()) == Json("trial"); }

}  // namespace

// The simulated flag is tested first, so a simulated session reads "SIMULATED" whatever its camera
// source. Absent or malformed metadata falls back to "CAMERA".
QString session_source(const Json& session) {
    if (session.value("simulated", Json(false)) == Json(true)) return "SIMULATED";
    const Json metadata = session.value("metadata", Json::object());
    // Looking up a key with value() throws on anything but an object, hence the type check at each
    // level.
    const Json camera = metadata.is_object() ? metadata.value("camera", Json::object()) : Json::object();
    return camera.is_object() && camera.value("source", Json()) == Json("video_file") ? "VIDEO FILE" : "CAMERA";
}

// The trial count comes from the caller, and the fifth cell shows the prediction if there is one
// and the session's status otherwise.
std::vector<Json> session_row(const Json& session, std::int64_t trials) {
    const Json result = session.value("result", Json());
    const bool has_result = result.is_object();
    const Json prediction = has_result ? result.value("prediction", Json()) : Json();
    // Keeps the minutes and drops the rest: "2026-12-15T02:45:08Z" becomes "2026-12-15 02:45".
    std::string created = plain_text(session.value("created", Json(""))).substr(0, 16);
    if (const auto t = created.find('T'); t != std::string::npos) created[t] = ' ';
    return {session.value("participant_id", Json()),
            session.value("mode", Json()),
            session_source(session).toStdString(),
            trials,
            prediction.is_null() ? session.value("status", Json()) : prediction,
            created};
}

QString condition_item(SessionCondition condition, std::int64_t count) {
    return QString("%1 (%2)").arg(kConditions[static_cast<int>(condition)]).arg(count);
}

// A session is counted under each condition it meets, so the entries overlap and must not be added
// up for a total; empty_condition_text uses the All entry for that.
ConditionCounts condition_counts(const Json& sessions) {
    ConditionCounts counts{};
    for (const Json& session : sessions) {
        for (int index = 0; index < SESSION_CONDITION_COUNT; ++index) {
            if (in_condition(session, static_cast<SessionCondition>(index))) ++counts[static_cast<std::size_t>(index)];
        }
    }
    return counts;
}

// The first match in enum order wins, and All is returned only when no single condition fits.
SessionCondition condition_of(const Json& session) {
    for (int index = 0; index < kAllConditions; ++index) {
        if (in_condition(session, static_cast<SessionCondition>(index))) return static_cast<SessionCondition>(index);
    }
    return SessionCondition::All;
}

// Gives no text for All, for a condition that has sessions, or when there are no sessions at all.
// With simulated chosen and empty, and 1 evaluation and 3 blind sessions stored, it reads "No
// simulated sessions yet · 1 session under Real controlled evaluation · 3 sessions under Real
// blind predictions".
QString empty_condition_text(SessionCondition condition, const ConditionCounts& counts) {
    const int chosen = static_cast<int>(condition);
    if (chosen == kAllConditions || counts[static_cast<std::size_t>(chosen)] > 0 || counts[kAllConditions] == 0) return {};
    QString text = kEmptyConditionTexts[chosen];
    for (int index = 0; index < kAllConditions; ++index) {
        const std::int64_t count = counts[static_cast<std::size_t>(index)];
        if (count > 0) text += " · " + sessions_text(count) + " under " + kConditions[index];
    }
    return text;
}

QString dashboard_metrics_text(SessionCondition condition, const std::vector<const Json*>& kept) {
    if (condition == SessionCondition::All) return "Mixed session browser · select a single condition to view accuracy";
    const auto summary = score_sessions(kept);
    // Without a score the text still reports how many sessions were kept, so an unscored condition
    // differs from an empty one.
    if (!summary) return QString("%1 sessions · No scored predictions in this condition").arg(kept.size());
    const int n = summary->sessions;
    // The cast prevents integer division: 3 correct out of 4 must give 0.75, not 0.
    return QString::number(n) + " trials" + kDot + "Top-1 " + percent(static_cast<double>(summary->correct) / n) +
           kDot + "Top-5 " + percent(summary->top5) + kDot + "Chance " +
           (summary->chance ? percent(*summary->chance) : QString("—")) + kDot + "95% CI " +
           percent(summary->interval[0]) + "–" + percent(summary->interval[1]);
}

// A trial without a numeric entropy contributes NaN instead of being dropped, so position i still
// belongs to the i-th trial event and lines up with trial_payloads.
std::vector<double> trial_entropies(const Json& events) {
    std::vector<double> values;
    for (const Json& event : events) {
        if (!is_trial(event)) continue;
        const Json entropy = event.value("payload", Json::object()).value("entropy", Json());
        values.push_back(entropy.is_number() ? entropy.get<double>() : std::numeric_limits<double>::quiet_NaN());
    }
    return values;
}

Json trial_payloads(const Json& events) {
    Json payloads = Json::array();
    for (const Json& event : events) {
        // A trial without a payload is kept as null, which preserves the length and order shared
        // with trial_entropies.
        if (is_trial(event)) payloads.push_back(event.value("payload", Json()));
    }
    return payloads;
}

}  // namespace tavrin::ui
