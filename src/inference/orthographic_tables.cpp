/*
 * Builds lookup tables from a word list once, in the constructor, then answers letter questions
 * with one float per word, 1 for a match and 0 otherwise. Words are held as code points, so
 * lengths and positions count code points rather than bytes. Short chunks read posting lists,
 * longer chunks scan the words, and letter sets combine bitmap columns. After construction the
 * tables stay fixed except the per-position ones, which are filled on first request under a mutex.
 */
#include "inference/orthographic_tables.hpp"

#include <unicode/unistr.h>

namespace tavrin {

// Goes through UTF-16, where a character beyond U+FFFF takes two units; moveIndex32 steps over
// both, so it still becomes one element. The reserved length counts UTF-16 units and is therefore
// an upper bound.
std::u32string to_u32(const std::string& text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::u32string out;
    out.reserve(static_cast<std::size_t>(unicode.length()));
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) out.push_back(static_cast<char32_t>(unicode.char32At(i)));
    return out;
}

// The cast relies on char32_t and UChar32 both being 32 bits wide. toUTF8String appends, so `out`
// has to start empty.
std::string to_utf8(const std::u32string& text) {
    std::string out;
    icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

// Entry numbers are positions in `words`, and words are visited in order, so each posting list is
// ascending. Characters outside `alphabet` get no bitmap column but still appear in the postings.
OrthographicTables::OrthographicTables(const std::vector<std::string>& words, const std::u32string& alphabet)
    : alphabet_(alphabet) {
    words_.reserve(words.size());
    for (const auto& word : words) words_.push_back(to_u32(word));
    for (std::size_t c = 0; c < alphabet_.size(); ++c) column_[alphabet_[c]] = static_cast<Eigen::Index>(c);
    const auto n = static_cast<Eigen::Index>(words_.size());
    const auto a = static_cast<Eigen::Index>(alphabet_.size());
    presence_ = BoolMatrix::Constant(n, a, false);
    first_ = BoolMatrix::Constant(n, a, false);
    last_ = BoolMatrix::Constant(n, a, false);
    lengths_.resize(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const std::u32string& word = words_[static_cast<std::size_t>(i)];
        lengths_(i) = static_cast<int>(word.size());
        const auto entry = static_cast<std::uint32_t>(i);
        for (const char32_t c : word) {
            if (const auto it = column_.find(c); it != column_.end()) presence_(i, it->second) = true;
        }
        // front() and back() are undefined on an empty string; an empty word keeps all-false rows
        // and length 0.
        if (!word.empty()) {
            if (const auto it = column_.find(word.front()); it != column_.end()) first_(i, it->second) = true;
            if (const auto it = column_.find(word.back()); it != column_.end()) last_(i, it->second) = true;
        }
        // "cat" is filed under c, ca, cat, a, at and t. A repeated chunk files the entry again, so
        // "anna" is listed twice under "n"; readers must tolerate duplicates.
        for (std::size_t start = 0; start < word.size(); ++start) {
            for (std::size_t length = 1; length <= kSubstringLimit && start + length <= word.size(); ++length) {
                substrings_[word.substr(start, length)].push_back(entry);
            }
        }
        // "house" gives prefixes h, ho, hou, hous and suffixes e, se, use, ouse; the min stops
        // shorter words at their own length.
        for (std::size_t length = 1; length <= std::min(kAffixLimit, word.size()); ++length) {
            prefixes_[word.substr(0, length)].push_back(entry);
            suffixes_[word.substr(word.size() - length)].push_back(entry);
        }
    }
}

// Assigns 1 instead of adding, so duplicate entries in a posting list do no harm. A key without
// postings yields all zeros.
Eigen::VectorXf OrthographicTables::from_postings(const Postings& postings, const std::u32string& key) const {
    Eigen::VectorXf relation = Eigen::VectorXf::Zero(static_cast<Eigen::Index>(size()));
    if (const auto it = postings.find(key); it != postings.end()) {
        for (const auto entry : it->second) relation(entry) = 1.0f;
    }
    return relation;
}

Eigen::VectorXf OrthographicTables::contains(const std::u32string& chunk) const {
    const auto n = static_cast<Eigen::Index>(size());
    if (chunk.empty()) return Eigen::VectorXf::Ones(n);
    // Postings exist up to three characters; a longer chunk must take the scan below, since a
    // lookup would miss and wrongly report no matches.
    if (chunk.size() <= kSubstringLimit) return from_postings(substrings_, chunk);
    Eigen::VectorXf relation(n);
    for (Eigen::Index i = 0; i < n; ++i) relation(i) = words_[static_cast<std::size_t>(i)].find(chunk) != std::u32string::npos;
    return relation;
}

Eigen::VectorXf OrthographicTables::starts_with(const std::u32string& chunk) const {
    const auto n = static_cast<Eigen::Index>(size());
    if (chunk.empty()) return Eigen::VectorXf::Ones(n);
    if (chunk.size() <= kAffixLimit) return from_postings(prefixes_, chunk);
    Eigen::VectorXf relation(n);
    for (Eigen::Index i = 0; i < n; ++i) relation(i) = words_[static_cast<std::size_t>(i)].starts_with(chunk);
    return relation;
}

Eigen::VectorXf OrthographicTables::ends_with(const std::u32string& chunk) const {
    const auto n = static_cast<Eigen::Index>(size());
    if (chunk.empty()) return Eigen::VectorXf::Ones(n);
    if (chunk.size() <= kAffixLimit) return from_postings(suffixes_, chunk);
    Eigen::VectorXf relation(n);
    for (Eigen::Index i = 0; i < n; ++i) relation(i) = words_[static_cast<std::size_t>(i)].ends_with(chunk);
    return relation;
}

// ORs the columns of the given letters, treating spaces and commas as separators: "a, b" means a
// or b. Letters without a column add nothing, and an empty set matches no word, unlike an empty
// chunk in contains().
Eigen::VectorXf OrthographicTables::any_column(const BoolMatrix& bitmap, const std::u32string& letters) const {
    Eigen::Matrix<bool, Eigen::Dynamic, 1> any = Eigen::Matrix<bool, Eigen::Dynamic, 1>::Constant(bitmap.rows(), false);
    for (const char32_t c : letters) {
        if (c == U' ' || c == U',') continue;
        if (const auto it = column_.find(c); it != column_.end()) any = any.array() || bitmap.col(it->second).array();
    }
    return any.cast<float>();
}

Eigen::VectorXf OrthographicTables::contains_any(const std::u32string& letters) const { return any_column(presence_, letters); }
Eigen::VectorXf OrthographicTables::first_any(const std::u32string& letters) const { return any_column(first_, letters); }
Eigen::VectorXf OrthographicTables::last_any(const std::u32string& letters) const { return any_column(last_, letters); }

// The lock covers the build, so a second caller waits for a complete table. The returned reference
// outlives the lock because std::map nodes do not move on insertion and a table is not changed
// once built.
const OrthographicTables::PositionTable& OrthographicTables::position_members(int position) {
    std::lock_guard lock(position_mutex_);
    auto [it, inserted] = positions_.try_emplace(position);
    if (inserted) {
        for (std::size_t i = 0; i < words_.size(); ++i) {
            const auto length = static_cast<long>(words_[i].size());
            // Negative positions count from the end: in a five-letter word -1 is index 4 and -6
            // falls outside. Words too short for the position are left out.
            const long at = position >= 0 ? position : length + position;
            if (at < 0 || at >= length) continue;
            it->second[words_[i][static_cast<std::size_t>(at)]].push_back(static_cast<std::uint32_t>(i));
        }
    }
    return it->second;
}

Eigen::VectorXf OrthographicTables::position_any(const std::u32string& letters, int position) {
    const PositionTable& table = position_members(position);
    Eigen::VectorXf relation = Eigen::VectorXf::Zero(static_cast<Eigen::Index>(size()));
    for (const char32_t c : letters) {
        if (c == U' ' || c == U',') continue;
        if (const auto it = table.find(c); it != table.end()) {
            for (const auto entry : it->second) relation(entry) = 1.0f;
        }
    }
    return relation;
}

// Both bounds are inclusive; low above high gives all zeros.
Eigen::VectorXf OrthographicTables::length_between(int low, int high) const {
    return ((lengths_ >= low) && (lengths_ <= high)).cast<float>();
}

}  // namespace tavrin
