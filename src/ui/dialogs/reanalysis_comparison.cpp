/*
 * Prepares two stored runs for a side-by-side comparison: table rows, a short label, the target's
 * rank per trial and a sentence on the outcome. The functions keep no state and read the JSON
 * records with fallbacks for absent fields. Rows and ranks both get their trials through
 * trials_of, so a record without a trial list counts as an empty run.
 */
#include "ui/dialogs/reanalysis_comparison.hpp"

#include "ui/plain_text.hpp"

#include <algorithm>
#include <limits>

namespace tavrin::ui {

namespace {

const Json kMissing = "—";

// Returns a reference into the record, so the record must outlive it. The static empty array gives
// the fallback a lasting object to refer to.
const Json& trials_of(const Json& record) {
    static const Json none = Json::array();
    if (!record.is_object()) return none;
    const auto found = record.find("trials");
    return found != record.end() && found->is_array() ? *found : none;
}

// Takes the first ranking entry without sorting, so it relies on the stored order being best
// first.
Json leader(const Json& trial) {
    const Json ranking = trial.value("ranking", Json::array());
    return ranking.is_array() && !ranking.empty() ? ranking[0].value("word", kMissing) : kMissing;
}

QString source_text(const Json& record) {
    const std::string samples = record.value("source", Json::object()).value("samples", std::string("windows"));
    // A missing or unknown source reads as "stored windows".
    return samples == "stored" ? "stored samples" : samples == "reextracted" ? "re-extracted samples" : "stored windows";
}

}  // namespace

QString redecoding_label(const Json& record) {
    const std::string created = plain_text(record.value("created", Json("")));
    // In a timestamp of the form YYYY-MM-DDTHH:MM, the five characters from position 11 are HH:MM,
    // which needs at least 16 characters.
    const QString time = created.size() >= 16 ? QString::fromStdString(created.substr(11, 5)) : QString("—");
    QString text = time + " · " + QString::fromStdString(plain_text(record.value("strategy", Json("")))) + " · " +
                   source_text(record);
    if (const Json model = record.value("model", Json()); model.is_string()) {
        text += " · model " + QString::fromStdString(model.get<std::string>().substr(0, 8));
    }
    return text;
}

std::vector<std::vector<Json>> comparison_rows(const Json& left, const Json& right) {
    const Json& a = trials_of(left);
    const Json& b = trials_of(right);
    std::vector<std::vector<Json>> rows;
    // Pairs trials by position. With 3 trials on the left and 5 on the right there are 5 rows, and
    // the last two show dashes on the left and take their probe from the right.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const Json& reference = i < a.size() ? a[i] : b[i];
        const Json probe = reference.value("probe", Json::object());
        const Json index = reference.value("trial_index", Json(i));
        // Stored indices count from 0 and the table from 1, so index 4 is shown as 5.
        std::vector<Json> row{index.is_number() ? Json(index.get<int>() + 1) : Json(i + 1), probe.value("text", kMissing)};
        // Left before right fixes the column order: leader and target rank of each run.
        for (const Json* run : {&a, &b}) {
            if (i < run->size()) {
                const Json& trial = (*run)[i];
                const Json rank = trial.value("target_rank", Json());
                row.push_back(leader(trial));
                row.push_back(rank.is_null() ? kMissing : rank);
            } else {
                row.push_back(kMissing);
                row.push_back(kMissing);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<double> target_ranks(const Json& record) {
    std::vector<double> ranks;
    for (const Json& trial : trials_of(record)) {
        const Json rank = trial.value("target_rank", Json());
        // NaN holds the place of a trial without a rank, so entry i still belongs to trial i.
        ranks.push_back(rank.is_number() ? rank.get<double>() : std::numeric_limits<double>::quiet_NaN());
    }
    return ranks;
}

QString outcome_text(const Json& record) {
    if (!record.is_object()) return "No run chosen";
    if (record.value("abstained", false)) {
        return "Abstained: " + QString::fromStdString(plain_text(record.value("abstain_reason", Json(""))));
    }
    const Json commit = record.value("commit", Json());
    const Json prediction = commit.is_object() ? commit.value("prediction", Json()) : Json();
    const Json after = record.value("would_commit_after_trial", Json());
    QString text = prediction.is_string() ? "Prediction " + QString::fromStdString(prediction.get<std::string>())
                                          : QString("No prediction");
    // The stored trial counts from 0: a value of 6 reads "after trial 7".
    text += after.is_number() ? " · would have committed after trial " + QString::number(after.get<int>() + 1)
                              : QString(" · no commit before the stored trials ran out");
    return text;
}

}  // namespace tavrin::ui
