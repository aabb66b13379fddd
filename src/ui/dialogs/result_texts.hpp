#pragma once

#include "core/json.hpp"

#include <QString>

namespace tavrin::ui {

// The sentences of the session result dialog, built from a stored result.

// "Fresh confirmation: {rounds} complete rounds · {wins} consistent wins. {reason}".
QString confirmation_text(const Json& confirmation);

// "Evidence checks · PASS a  FAIL b", in stored order.
QString evidence_checks_text(const Json& checks);

// The permutation, leader-stability and confirmation sentence of a field search.
QString field_evidence_text(const Json& result);

// "Leading region of the map: ..." with the first eight hot-zone words; empty without members.
QString hot_zone_text(const Json& hot_zone);

struct SpellingTexts {
    QString heading;       // "Implied spelling · most likely lengths ... · leading letters ..."
    QString per_position;  // "Per position: 1:S41%/C12%/T9% ..."
};
// Empty texts when the profile has no positions.
SpellingTexts spelling_texts(const Json& letter_profile);

// What happened to a session that ended without a result: "Stopped after 530 probes · no
// prediction · data kept". Empty for a complete session.
QString unfinished_text(const Json& status, long long trials);

// How the result's confidence differs from the ranking's model scores (tooltip text).
QString confidence_explanation();

// "{trials} probes · {count} candidates · Chance {1 / count}".
QString chance_text(const Json& trials, const Json& candidate_count);

}  // namespace tavrin::ui
