#include "ui/pages/session_filter.hpp"

#include <algorithm>

namespace tavrin::ui {

namespace {

// Qt's lower case for the record and the filter alike, so non-ASCII letters match too; plain
// ASCII text (most records) is lowered byte by byte without the round trip through UTF-16.
std::string lower_case(std::string text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return QString::fromStdString(text).toLower().toStdString();
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

void SessionFilter::reset(std::vector<SessionSummary> summaries) {
    sessions_ = Json::array();
    texts_.clear();
    trials_.clear();
    texts_.reserve(summaries.size());
    trials_.reserve(summaries.size());
    for (SessionSummary& summary : summaries) {
        sessions_.push_back(std::move(summary.record));
        trials_.push_back(summary.trials);
        texts_.push_back(lower_case(std::move(summary.text)));
    }
}

std::vector<int> SessionFilter::matching(SessionCondition condition, const QString& filter) const {
    const std::string needle = lower_case(filter.toStdString());
    std::vector<int> kept;
    for (std::size_t index = 0; index < sessions_.size(); ++index) {
        if (!in_condition(sessions_[index], condition)) continue;
        if (!needle.empty() && texts_[index].find(needle) == std::string::npos) continue;
        kept.push_back(static_cast<int>(index));
    }
    return kept;
}

}  // namespace tavrin::ui
