/*
 * Turns the sense records into pairs of entry indices that share a key, then removes duplicates
 * and caps their number. Each record yields text keys, an index maps every key to the entries that
 * carry it, and each group of suitable size contributes all its pairs. The share of related pairs
 * is taken before the cap, so thinning does not distort it.
 */
#include "semantics/relatedness_pairs.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tavrin {

namespace {

// Any JSON value compared as text: strings as they are, other values in their JSON spelling.
std::string as_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : dump_compact(value);
}

// Zero and false count as present; only null and empty strings, arrays or objects are skipped.
bool is_absent(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
           ((value.is_array() || value.is_object()) && value.empty());
}

// Keys of one record; the one-letter prefix keeps the three kinds apart.
std::vector<std::string> relatedness_keys(const Json& record) {
    std::vector<std::string> keys;
    if (!record.is_object()) return keys;
    const auto senses = record.find("senses");
    if (senses == record.end() || !senses->is_array()) return keys;
    for (const Json& sense : *senses) {
        if (!sense.is_object()) continue;
        if (const auto id = sense.find("id"); id != sense.end() && !is_absent(*id)) {
            keys.push_back("s" + as_text(*id));
        }
        if (const auto synonyms = sense.find("synonyms"); synonyms != sense.end() && synonyms->is_array()) {
            for (const Json& synonym : *synonyms) {
                if (!is_absent(synonym)) keys.push_back("w" + normalize_word(as_text(synonym)));
            }
        }
        if (const auto hypernyms = sense.find("hypernyms"); hypernyms != sense.end() && hypernyms->is_array()) {
            for (const Json& hypernym : *hypernyms) {
                if (!is_absent(hypernym)) keys.push_back("h" + as_text(hypernym));
            }
        }
    }
    // Each key may appear once per record. A word repeated in two senses would otherwise put the
    // entry into its group twice, enlarge the group and pair the entry with itself.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

}  // namespace

RelatednessPairs relatedness_pairs(std::span<const Json> records, std::size_t count, Random& random) {
    RelatednessPairs result;
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < std::min(count, records.size()); ++i) {
        for (std::string& key : relatedness_keys(records[i])) groups[std::move(key)].push_back(i);
    }
    std::vector<std::uint64_t> codes;  // a * count + b
    for (const auto& [key, members] : groups) {
        // A single member forms no pair, and pairs grow with the square of the size: 64 members
        // already give 2016.
        if (members.size() < 2 || members.size() > LARGEST_RELATEDNESS_GROUP) continue;
        for (std::size_t x = 0; x < members.size(); ++x) {
            for (std::size_t y = x + 1; y < members.size(); ++y) {
                // Members were added in rising order, so a < b holds here. With a count of 1000,
                // entries 3 and 17 become 3017, which division and remainder turn back into 3 and
                // 17.
                codes.push_back(static_cast<std::uint64_t>(members[x]) * count + members[y]);
            }
        }
    }
    if (codes.empty()) return result;
    // Two entries may share several keys, so repeated pairs have to go. Sorting also removes the
    // hash map's arbitrary order, so the same random picks select the same pairs.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());

    const double total_pairs = static_cast<double>(count) * static_cast<double>(count - 1) / 2.0;
    result.population_rate = total_pairs > 0.0 ? static_cast<double>(codes.size()) / total_pairs : 0.0;
    if (codes.size() > MAX_POSITIVE_PAIRS) {
        std::vector<std::uint64_t> kept;
        kept.reserve(MAX_POSITIVE_PAIRS);
        for (const std::size_t pick : random.choice(codes.size(), MAX_POSITIVE_PAIRS, false)) kept.push_back(codes[pick]);
        codes = std::move(kept);
    }
    result.pairs.reserve(codes.size());
    for (const std::uint64_t code : codes) result.pairs.emplace_back(code / count, code % count);
    return result;
}

}  // namespace tavrin
