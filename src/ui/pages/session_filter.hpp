#pragma once

#include "core/json.hpp"
#include "research/session_scoring.hpp"
#include "storage/research_store.hpp"

#include <QString>

#include <string>
#include <vector>

namespace tavrin::ui {

// The stored sessions with their whole records as lower-cased JSON text, so a keystroke in the
// filter searches prepared texts instead of serialising every record again.
class SessionFilter {
public:
    // Keeps the records of `summaries` (newest first) and their lower-cased texts.
    void reset(std::vector<SessionSummary> summaries);

    const Json& sessions() const { return sessions_; }
    // The trials recorded for the session at `index` (its ledger's count when it has no result).
    std::int64_t trials(std::size_t index) const { return trials_.at(index); }

    // Positions of the sessions of the condition whose record text contains `filter`, ignoring
    // case; every session of the condition when the filter is empty.
    std::vector<int> matching(SessionCondition condition, const QString& filter) const;

private:
    Json sessions_ = Json::array();
    std::vector<std::int64_t> trials_;
    std::vector<std::string> texts_;  // lower-cased UTF-8: half the memory of UTF-16 and a byte search
};

}  // namespace tavrin::ui
