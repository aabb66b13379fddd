/*
 * Turns the JSON of a stored result into the sentences that the result dialog shows. The functions
 * keep no state and expect entries to be missing: a helper puts a dash, a zero or a question mark
 * in the gap, and a section with no data comes back as empty text, which the caller takes as a
 * sign to leave out its label. Lists are used in stored order and cut to a fixed length so that
 * the lines stay short.
 */
#include "ui/dialogs/result_texts.hpp"

#include "core/text.hpp"
#include "ui/plain_text.hpp"

#include <QStringList>

#include <charconv>
#include <iterator>

namespace tavrin::ui {

namespace {

// For values where a missing entry means unknown. or_zero below is for counts, where missing reads
// as none.
QString or_dash(const Json& value) { return value.is_null() ? QString("—") : plain_qtext(value); }

QString or_zero(const Json& value) { return value.is_null() ? QString("0") : plain_qtext(value); }

// A permutation p-value such as 1/257 reads as 0.003891, not as its seventeen stored digits.
QString p_value_text(const Json& value) {
    // Only floating-point values need shortening. An integer is shown as stored and null becomes a
    // dash.
    if (!value.is_number_float()) return or_dash(value);
    char digits[32];
    // General format with precision 4 keeps four significant digits, not four decimals, so small
    // values keep their detail: 0.00001234 comes out as 1.234e-05. The buffer is ample for any
    // double at this precision.
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value.get<double>(),
                                       std::chars_format::general, 4);
    // to_chars writes no terminating zero, so the length has to come from the returned end
    // pointer.
    return QString::fromLatin1(digits, static_cast<int>(written.ptr - digits));
}

// A probability that is missing or not a number is treated as 0.
QString whole_percent(const Json& probability) {
    return QString::fromStdString(percent_text(probability.is_number() ? probability.get<double>() : 0.0, 0));
}

// Takes entry 0 as the leader, which relies on the letters being stored with the most likely
// first.
QString first_letter(const Json& letters) {
    if (!letters.is_array() || letters.empty()) return "?";
    return QString::fromStdString(upper_case(plain_text(member_or_null(letters[0], "letter"))));
}

}  // namespace

QString confirmation_text(const Json& confirmation) {
    const Json& reason = member_or_null(confirmation, "reason");
    // The three values go into one arg() call, which fills all markers in a single pass. A percent
    // sign followed by a digit in the stored reason is therefore not taken for another marker.
    return QString("Fresh confirmation: %1 complete rounds · %2 consistent wins. %3")
        .arg(or_zero(member_or_null(confirmation, "complete_rounds")), or_zero(member_or_null(confirmation, "round_wins")),
             reason.is_null() ? QString() : plain_qtext(reason));
}

QString evidence_checks_text(const Json& checks) {
    QStringList items;
    if (checks.is_object()) {
        for (auto it = checks.begin(); it != checks.end(); ++it) {
            // Only a JSON true passes. Null, a number or a text such as "true" is listed as FAIL.
            const bool passed = it.value().is_boolean() && it.value().get<bool>();
            items << QString(passed ? "PASS " : "FAIL ") + QString::fromStdString(it.key());
        }
    }
    return "Evidence checks · " + items.join("  ");
}

QString field_evidence_text(const Json& result) {
    const Json& permutation = member_or_null(result, "permutation");
    return QString(
               "Chance that shuffled responses would look this good: p = %1 over %2 permutations. Each half of the "
               "session ranked the leader %3. ")
               .arg(p_value_text(member_or_null(permutation, "p_value")), or_dash(member_or_null(permutation, "permutations")),
                    or_dash(member_or_null(member_or_null(result, "leader_stability"), "half_ranks"))) +
           confirmation_text(member_or_null(result, "confirmation"));
}

QString hot_zone_text(const Json& hot_zone) {
    const Json& members = member_or_null(hot_zone, "members");
    if (!members.is_array() || members.empty()) return {};
    QStringList words;
    // With twelve members, those at indexes 0 to 7 are named and the other four are dropped
    // without a mark.
    for (std::size_t i = 0; i < members.size() && i < 8; ++i) words << plain_qtext(member_or_null(members[i], "word"));
    return "Leading region of the map: " + words.join(", ");
}

// The heading carries up to four lengths and the leading letter of every position, while the
// second text gives up to three letters for each of the first seven positions. A length of 5 with
// probability 0.62 becomes "5:62%".
SpellingTexts spelling_texts(const Json& letter_profile) {
    const Json& positions = member_or_null(letter_profile, "positions");
    if (!positions.is_array() || positions.empty()) return {};
    QStringList lengths;
    const Json& length_list = member_or_null(letter_profile, "lengths");
    if (length_list.is_array()) {
        for (std::size_t i = 0; i < length_list.size() && i < 4; ++i) {
            lengths << plain_qtext(member_or_null(length_list[i], "length")) + ":" +
                           whole_percent(member_or_null(length_list[i], "probability"));
        }
    }
    QStringList shape;
    QStringList spelled;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Json& letters = member_or_null(positions[i], "letters");
        shape << first_letter(letters);
        // Skips only the detailed entry. The leading letter has already been added, so a
        // nine-position profile shows nine letters in the heading and seven entries per position.
        if (i >= 7) continue;
        QStringList leading;
        // The array test in the condition leaves the list empty when the letters are missing,
        // which then prints as a question mark.
        for (std::size_t k = 0; letters.is_array() && k < letters.size() && k < 3; ++k) {
            leading << QString::fromStdString(upper_case(plain_text(member_or_null(letters[k], "letter")))) +
                           whole_percent(member_or_null(letters[k], "probability"));
        }
        // A position without letters reads like the shape line, not as a dangling colon.
        spelled << plain_qtext(member_or_null(positions[i], "position")) + ":" + (leading.isEmpty() ? "?" : leading.join("/"));
    }
    return {"Implied spelling · most likely lengths " + lengths.join(" ") + " · leading letters " + shape.join(" "),
            "Per position: " + spelled.join(" ")};
}

QString chance_text(const Json& trials, const Json& candidate_count) {
    // Chance is that of one uniform guess: 200 candidates give 1 / 200 = 0.005. A count that is
    // missing, zero or negative shows a dash, which also avoids dividing by zero.
    const QString chance = candidate_count.is_number() && candidate_count.get<double>() > 0
                               ? QString::fromStdString(percent_text(1.0 / candidate_count.get<double>(), 2))
                               : QString("—");
    return QString("%1 probes · %2 candidates · Chance %3").arg(or_zero(trials), or_dash(candidate_count), chance);
}

QString unfinished_text(const Json& status, long long trials) {
    const QString state = plain_qtext(status);
    if (state == "complete") return {};
    // A status outside the four known ones is shown by its own name, so "paused" would give "Ended
    // (paused)".
    const QString ended = state == "aborted"       ? QString("Stopped")
                          : state == "interrupted" ? QString("Interrupted")
                          : state == "failed"      ? QString("Failed")
                          : state == "running"     ? QString("Running")
                                                   : "Ended (" + state + ")";
    return QString("%1 after %2 probes · no prediction · data kept").arg(ended).arg(trials);
}

// One wording serves the status line, the locked word, the score header and the score cells, so
// these tooltips cannot drift apart.
QString confidence_explanation() {
    return "Confidence is the search's own estimate, from its decision checks, that the locked word is right. "
           "The model scores in the candidate table only rank the candidates against each other: they are not "
           "validated probabilities, so a word can lead with a modest score while the confidence is high.";
}

}  // namespace tavrin::ui
