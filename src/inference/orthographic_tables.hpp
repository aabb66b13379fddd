#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin {

// Letter bitmaps and substring/affix postings of a word list, so that a letter-level relation is
// a column read or a scatter from a posting list rather than a scan of every word.
class OrthographicTables {
public:
    static constexpr std::size_t kSubstringLimit = 3;
    static constexpr std::size_t kAffixLimit = 4;

    using Entries = std::vector<std::uint32_t>;
    using PositionTable = std::map<char32_t, Entries>;

    // `words` are normalised UTF-8; `alphabet` their sorted distinct code points.
    OrthographicTables(const std::vector<std::string>& words, const std::u32string& alphabet);

    std::size_t size() const { return words_.size(); }
    const std::u32string& letters() const { return alphabet_; }
    const std::vector<std::u32string>& words() const { return words_; }

    // N x A booleans: entry i contains / starts with / ends with letter column c.
    const Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic>& presence() const { return presence_; }

    Eigen::VectorXf contains(const std::u32string& chunk) const;       // letter, bigram, trigram
    Eigen::VectorXf starts_with(const std::u32string& chunk) const;    // prefix
    Eigen::VectorXf ends_with(const std::u32string& chunk) const;      // suffix
    Eigen::VectorXf contains_any(const std::u32string& letters) const; // letter_group
    Eigen::VectorXf first_any(const std::u32string& letters) const;    // first
    Eigen::VectorXf last_any(const std::u32string& letters) const;     // last
    Eigen::VectorXf position_any(const std::u32string& letters, int position);  // position
    Eigen::VectorXf length_between(int low, int high) const;           // length

    // Entries per character at a position (negative counts from the end); built once per position.
    const PositionTable& position_members(int position);

private:
    using Postings = std::unordered_map<std::u32string, Entries>;
    using BoolMatrix = Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic>;

    Eigen::VectorXf from_postings(const Postings& postings, const std::u32string& key) const;
    Eigen::VectorXf any_column(const BoolMatrix& bitmap, const std::u32string& letters) const;

    std::vector<std::u32string> words_;
    std::u32string alphabet_;
    Eigen::ArrayXi lengths_;
    std::unordered_map<char32_t, Eigen::Index> column_;
    BoolMatrix presence_, first_, last_;
    Postings substrings_, prefixes_, suffixes_;
    std::mutex position_mutex_;
    std::map<int, PositionTable> positions_;
};

// UTF-8 to code points and back (invalid bytes become U+FFFD).
std::u32string to_u32(const std::string& text);
std::string to_utf8(const std::u32string& text);

}  // namespace tavrin
