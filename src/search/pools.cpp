/*
 * Builds the lists of probes that can be shown next and picks the most useful one. One pool asks
 * about spelling: letters, word beginnings and ends, letter groups, frequent chunks and word
 * length. The other asks about meaning, through category probes, single words and contrasting
 * pairs. Both read the current candidates from the strategy state, so their content shifts as the
 * ranking changes. The final choice scores a whole pool at once and keeps the earliest of equal
 * scores, which makes pool order the tie-breaker.
 */
#include "search/probe_strategy.hpp"

#include "core/error.hpp"
#include "core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <map>
#include <span>
#include <set>

namespace tavrin {

namespace {

constexpr const char* kEllipsis = "\xe2\x80\xa6";

std::string utf8_of(const std::u32string& text) {
    std::string out;
    icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

// Steps by code point rather than by UTF-16 unit, so a character outside the basic plane stays one
// letter instead of splitting into two surrogates.
std::u32string u32_of(const std::string& text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::u32string out;
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) out.push_back(static_cast<char32_t>(unicode.char32At(i)));
    return out;
}

std::string spaced_upper(const std::u32string& letters) {
    std::string out;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        if (i) out += ' ';
        out += upper_case(utf8_of(std::u32string(1, letters[i])));
    }
    return out;
}

// For abcdefg, step 3 and offset 1 give b and e. The offsets 0 to step - 1 together cover the
// alphabet without overlap.
std::u32string every_nth(const std::u32string& alphabet, std::size_t step, std::size_t offset) {
    std::u32string group;
    for (std::size_t i = offset; i < alphabet.size(); i += step) group.push_back(alphabet[i]);
    return group;
}

Probe make(const std::string& kind, std::string text, std::string value) {
    return Probe{kind, std::move(text), std::move(value), std::nullopt, std::nullopt};
}

// The ten most frequent chunks, ties in order of first occurrence.
std::vector<std::u32string> frequent_chunks(const std::vector<std::u32string>& words, const std::string& kind) {
    std::vector<std::u32string> order;
    std::map<std::u32string, std::size_t> counts;
    auto count = [&](const std::u32string& chunk) {
        // The map iterates in key order, so first occurrences are recorded separately; the stable
        // sort below relies on that order for ties.
        if (counts[chunk]++ == 0) order.push_back(chunk);
    };
    for (const auto& word : words) {
        if (kind == "prefix") {
            // substr stops at the end of the word, so a one-letter word counts as its own prefix.
            count(word.substr(0, 2));
        } else if (kind == "suffix") {
            count(word.size() <= 2 ? word : word.substr(word.size() - 2));
        } else {
            const std::size_t width = kind == "bigram" ? 2 : 3;
            // Written as i + width so that a word shorter than the chunk gives no pass; a
            // subtraction from the unsigned size would wrap around.
            for (std::size_t i = 0; i + width <= word.size(); ++i) count(word.substr(i, width));
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return counts[a] > counts[b]; });
    if (order.size() > 10) order.resize(10);
    return order;
}

}  // namespace

// The shown text is upper case while the value keeps the word as stored.
Probe word_probe(const std::string& kind, const std::string& word) { return make(kind, upper_case(word), word); }

std::vector<Probe> orthographic_pool(StrategyState& state) {
    const std::u32string& alphabet = state.letters();
    std::vector<Probe> pool;
    for (const char32_t c : alphabet) pool.push_back(make("letter", upper_case(utf8_of({c})), utf8_of({c})));
    for (const std::string kind : {"first", "last"}) {
        const bool first = kind == "first";
        for (const char32_t c : alphabet) {
            const std::string letter = upper_case(utf8_of({c}));
            pool.push_back(make(kind, first ? letter + kEllipsis : kEllipsis + letter, utf8_of({c})));
        }
        for (std::size_t offset = 0; offset < 3; ++offset) {
            const std::u32string group = every_nth(alphabet, 3, offset);
            // An alphabet of fewer than three letters leaves some offsets without letters. With 26
            // letters the three groups hold 9, 9 and 8.
            if (group.empty()) continue;
            const std::string shown = spaced_upper(group);
            pool.push_back(make(kind, first ? shown + kEllipsis : kEllipsis + shown, utf8_of(group)));
        }
    }
    for (std::size_t step = 2; step <= 4; ++step) {
        for (std::size_t offset = 0; offset < step; ++offset) {
            const std::u32string group = every_nth(alphabet, step, offset);
            pool.push_back(make("letter_group", spaced_upper(group), utf8_of(group)));
        }
    }
    std::vector<std::u32string> leaders;
    // Chunks are counted over the 60 leading candidates only, so these probes follow what is
    // currently likely.
    for (const auto index : state.top_indices(60)) leaders.push_back(u32_of(state.word_at(index)));
    for (const std::string kind : {"prefix", "suffix", "bigram", "trigram"}) {
        for (const auto& chunk : frequent_chunks(leaders, kind)) {
            const std::string text = upper_case(utf8_of(chunk));
            pool.push_back(make(kind, kind == "prefix" ? text + kEllipsis : text, utf8_of(chunk)));
        }
    }
    // One probe for each length from 3 to 12, shown as that many underscores, with the number
    // itself as the value.
    for (int length = 3; length <= 12; ++length) {
        std::string text;
        for (int i = 0; i < length; ++i) text += "_ ";
        pool.push_back(make("length", text, std::to_string(length)));
    }
    return pool;
}

std::vector<Probe> semantic_pool(StrategyState& state, std::size_t size) {
    std::vector<Probe> pool = state.category_probes();
    const std::size_t n = state.candidate_count();
    const std::size_t w = std::max<std::size_t>(4, size / 2);
    // Merges the leaders with the random draw: a word picked by both is kept once, and the members
    // come out in index order.
    std::set<std::size_t> chosen;
    for (const auto index : state.top_indices(w)) chosen.insert(index);
    // A fifth of the weight is spread evenly, so unlikely candidates can still be drawn: with 1000
    // candidates each gets at least 0.0002.
    const Eigen::VectorXd weights = 0.8 * state.posterior().array() + 0.2 / static_cast<double>(n);
    for (const auto index : state.rng().weighted_choice(std::span<const double>(weights.data(), n), std::min(w, n))) {
        chosen.insert(index);
    }
    const std::vector<std::size_t> members(chosen.begin(), chosen.end());
    for (const auto index : members) {
        const std::string& word = state.word_at(index);
        pool.push_back(word_probe("semantic", word));
    }
    const MatrixXfR& directions = state.semantic_directions();
    // Pairs up to four chosen words with the member whose semantic direction has the lowest dot
    // product with theirs. With no members the loop does not run, so members[0] is not read.
    for (std::size_t k = 0; k < std::min<std::size_t>(4, members.size()); ++k) {
        std::size_t farthest = members[0];
        float lowest = std::numeric_limits<float>::infinity();
        for (const auto other : members) {
            const float dot = directions.row(static_cast<Eigen::Index>(members[k])).dot(directions.row(static_cast<Eigen::Index>(other)));
            if (dot < lowest) {
                lowest = dot;
                farthest = other;
            }
        }
        // A word that is its own farthest member, as when only one was chosen, has nothing to be
        // contrasted with.
        if (farthest == members[k]) continue;
        const std::string& a = state.word_at(members[k]);
        const std::string& b = state.word_at(farthest);
        pool.push_back(Probe{"contrast", upper_case(a) + "    " + upper_case(b), a, std::nullopt, b});
    }
    return pool;
}

Probe best(StrategyState& state, const std::vector<Probe>& pool) {
    // Index 0 is the starting choice below, so an empty pool has to be refused first.
    if (pool.empty()) throw Error("A probe pool must not be empty");
    const Eigen::VectorXd utility = state.selection_utility(pool);
    Eigen::Index chosen = 0;
    for (Eigen::Index i = 1; i < utility.size(); ++i) {
        // The strict comparison keeps the earlier probe on a tie.
        if (utility(i) > utility(chosen)) chosen = i;
    }
    return pool[static_cast<std::size_t>(chosen)];
}

}  // namespace tavrin
