/*
 * Turns raw parts into a checked set of words, with one row of vectors, frequencies and records
 * per word, and answers word queries over it. The constructor normalises and validates everything,
 * after which the word index, vectors and lists all use the same row number. Cutting down to fewer
 * or reordered words copies the rows and goes through that constructor again, whereas keeping
 * every entry under a new version shares the entries and vectors. Derived values such as word
 * lengths, map positions and the relevance model are computed on first use under once flags held
 * in the shared entries, so vocabularies that share entries also share those results. Neighbour
 * and control queries look up the word's row, build one cost per entry and take the smallest.
 */
#include "semantics/vocabulary.hpp"

#include "core/error.hpp"
#include "core/hashing.hpp"
#include "core/text.hpp"
#include "semantics/principal_scores.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

namespace tavrin {

namespace {

// Shortest row length accepted before scaling; dividing by a length of zero or nearly zero would
// give non-finite values or magnified noise.
constexpr double MIN_ROW_LENGTH = 1e-10;
constexpr std::uint64_t MAP_SEED = 42;
// Weighs frequency against length in matched_controls: a difference of one character costs 1, a
// tenfold difference in frequency costs 0.6.
constexpr double CONTROL_FREQUENCY_WEIGHT = 0.6;
// Keeps the logarithm finite for entries of frequency 0, which the constructor allows: they count
// as log10 = -12, and two of them compare as equal rather than as infinity minus infinity.
constexpr double FREQUENCY_FLOOR = 1e-12;

// Over the storage in order: a row-major matrix's own check walks it column by column.
bool all_finite(const MatrixXfR& m) { return Eigen::Map<const Eigen::ArrayXf>(m.data(), m.size()).allFinite(); }

// What the construction checks find in a vector view, from one pass over its rows.
enum class RowCheck { Usable, NotFinite, TooShort };

// Checks the rows and scales them to unit length. A non-finite value always makes its row's
// length non-finite, so the values themselves are examined only when some length is.
RowCheck normalize_rows(MatrixXfR& m) {
    const Eigen::VectorXf lengths = m.rowwise().norm();
    if (!lengths.allFinite() && !all_finite(m)) {
        return RowCheck::NotFinite;
    }
    // The row test comes first because minCoeff needs at least one element. A rejected matrix is
    // left unscaled.
    if (m.rows() > 0 && lengths.cast<double>().minCoeff() < MIN_ROW_LENGTH) return RowCheck::TooShort;
    // Divides each column elementwise by the list of lengths, so every row is divided by its own
    // length.
    m.array().colwise() /= lengths.array();
    return RowCheck::Usable;
}

// The UTF-8 characters of a (valid UTF-8) word.
std::vector<std::string> characters_of(const std::string& word) {
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < word.size();) {
        const auto lead = static_cast<unsigned char>(word[i]);
        // The first byte tells how many bytes the character takes. Since i moves by whole
        // characters, it lands on a first byte each time: bytes 6E C3 A9 give one character of
        // width 1, then one of width 2.
        const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        characters.push_back(word.substr(i, width));
        i += width;
    }
    return characters;
}

// Copies the listed rows in the listed order; each must be a valid row of `m`, as no range check
// is made here.
MatrixXfR take_rows(const MatrixXfR& m, const std::vector<std::size_t>& rows) {
    MatrixXfR out(static_cast<Eigen::Index>(rows.size()), m.cols());
    for (std::size_t r = 0; r < rows.size(); ++r) out.row(static_cast<Eigen::Index>(r)) = m.row(static_cast<Eigen::Index>(rows[r]));
    return out;
}

// The `k` positions of smallest key, ties by position.
std::vector<std::size_t> smallest(const std::vector<double>& keys, std::size_t k, std::size_t excluded) {
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // An `excluded` at or past the end leaves every position in, which is how a caller asks for no
    // exclusion.
    if (excluded < order.size()) order.erase(order.begin() + static_cast<std::ptrdiff_t>(excluded));
    // Clamped after the removal, so that the sort's middle iterator cannot pass the end. With keys
    // {0.3, 0.1, 0.3}, k = 5 and position 1 excluded, k becomes 2 and the result is {0, 2}.
    k = std::min(k, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                      [&](std::size_t a, std::size_t b) { return keys[a] < keys[b] || (keys[a] == keys[b] && a < b); });
    order.resize(k);
    return order;
}

// The identity of a cut-down vocabulary's content: the same as the whole when it keeps every row
// in order, else the whole's identity with a hash of the rows kept.
std::string rows_identity(const std::string& whole, std::size_t whole_size, const std::vector<std::size_t>& rows) {
    // Both the count and the order must match: of three rows, {0, 1, 2} keeps the whole's
    // identity, while {0, 2} and {1, 0, 2} get their own.
    bool every_row = rows.size() == whole_size;
    for (std::size_t r = 0; r < rows.size() && every_row; ++r) every_row = rows[r] == r;
    if (every_row) return whole;
    std::string listed;
    // The comma after each number keeps lists apart that would otherwise run together, such as {1,
    // 23} and {12, 3}.
    for (const std::size_t row : rows) listed += std::to_string(row) + ",";
    return whole + "|rows:" + sha256_hex(listed);
}

// The pack's own embedding version when its metadata names one, else the vocabulary's version.
std::string embedding_version_of(const Json& metadata, const std::string& version) {
    // A name from the metadata survives cutting and renaming, because the metadata is carried
    // along; without one, each new version name changes the embedding version too. The relevance
    // version is appended so that a change of model also shows.
    const auto own = metadata.find("embedding_version");
    const std::string base = own != metadata.end() && own->is_string() ? own->get<std::string>() : version;
    return base + "+" + RELEVANCE_VERSION;
}

}  // namespace

// The embedding version is built from `version_`, not from the parameter, which has been moved
// from by then; this relies on `version_` being declared before `embedding_version_`. The once
// flags live in the shared entries, so a value already computed through either vocabulary is not
// computed again.
Vocabulary::Vocabulary(const Vocabulary& whole, std::string version)
    : entries_(whole.entries_),
      vectors_(whole.vectors_),
      version_(std::move(version)),
      embedding_version_(embedding_version_of(whole.metadata_, version_)),
      metadata_(whole.metadata_),
      relevance_cache_(whole.relevance_cache_) {}

Vocabulary::Vocabulary(VocabularyParts parts) : entries_(std::make_shared<Entries>()) {
    Entries& entries = *entries_;
    const std::size_t n = parts.words.size();
    entries.words.reserve(n);
    for (const std::string& word : parts.words) {
        std::string normalized = normalize_word(word);
        // The position stored is the word count before the push, so it equals the word's row. Two
        // spellings that normalise alike count as duplicates, since the second emplace fails.
        if (normalized.empty() || !entries.index.emplace(normalized, entries.words.size()).second) {
            throw Error("Vocabulary must contain unique, nonempty normalized words");
        }
        entries.words.push_back(std::move(normalized));
    }
    if (n == 0) throw Error("Vocabulary must contain unique, nonempty normalized words");

    MatrixXfR& vectors = parts.vectors;
    const RowCheck semantic_rows =
        static_cast<std::size_t>(vectors.rows()) != n || vectors.cols() == 0 ? RowCheck::NotFinite : normalize_rows(vectors);
    if (semantic_rows == RowCheck::NotFinite) throw Error("Embedding rows must match vocabulary and contain finite numbers");
    if (semantic_rows == RowCheck::TooShort) throw Error("Every vocabulary entry must have a nonzero semantic vector");
    // From here on the unit-length matrix is const and shared; relevance_model_for recognises this
    // vocabulary's own vectors by this pointer.
    vectors_ = std::make_shared<const MatrixXfR>(std::move(vectors));

    std::vector<double>& frequencies = entries.frequencies;
    frequencies = parts.frequencies ? std::move(*parts.frequencies) : std::vector<double>(n, 1.0);
    // Single zeros are allowed but not a total of zero, so a cut that keeps only zero-frequency
    // words is rejected here as well.
    const bool frequencies_valid =
        frequencies.size() == n &&
        std::all_of(frequencies.begin(), frequencies.end(), [](double f) { return std::isfinite(f) && f >= 0.0; }) &&
        std::accumulate(frequencies.begin(), frequencies.end(), 0.0) > 0.0;
    if (!frequencies_valid) throw Error("Frequencies must be finite, nonnegative, and have positive total");

    if (parts.lexical_vectors) {
        MatrixXfR& lexical = *parts.lexical_vectors;
        // Scaled to unit rows like the semantic vectors, but its number of columns may differ from
        // theirs.
        if (static_cast<std::size_t>(lexical.rows()) != n || lexical.cols() == 0 || normalize_rows(lexical) != RowCheck::Usable) {
            throw Error("Invalid lexical embedding view");
        }
        entries.lexical_vectors = std::move(lexical);
    }
    if (parts.coordinates3d) {
        MatrixXfR& coordinates = *parts.coordinates3d;
        if (static_cast<std::size_t>(coordinates.rows()) != n || coordinates.cols() != 3 || !all_finite(coordinates)) {
            throw Error("Invalid 3D inspection coordinates");
        }
        // Kept at the scale they were given in, unlike the two vector views.
        entries.coordinates3d = std::move(coordinates);
    }

    version_ = parts.version ? *parts.version : "custom-1";
    metadata_ = parts.metadata.is_object() ? std::move(parts.metadata) : Json::object();
    // Needs both `version_` and `metadata_`, so it must come after the two lines that set them.
    embedding_version_ = embedding_version_of(metadata_, version_);

    if (parts.records && parts.records->size() == n) {
        entries.records = std::move(*parts.records);
    } else if (parts.records) {
        throw Error("Vocabulary records must match the words one to one");
    } else {
        entries.records.reserve(n);
        for (const std::string& word : entries.words) entries.records.push_back(Json{{"word", word}});
    }
    relevance_cache_ = std::move(parts.relevance_cache);
}

std::optional<std::size_t> Vocabulary::find(std::string_view word) const {
    // The query is normalised with the same function as the stored keys, so any spelling that
    // normalises to a stored word finds it.
    const auto found = entries_->index.find(normalize_word(word));
    if (found == entries_->index.end()) return std::nullopt;
    return found->second;
}

std::size_t Vocabulary::require_index(std::string_view word) const {
    const auto position = find(word);
    if (!position) throw Error("Word is not in the vocabulary: " + normalize_word(word));
    return *position;
}

// Builds a separate vocabulary from copied rows, which must be valid positions. It passes through
// the public constructor, so the checks run again, a repeated row fails as a duplicate word, and
// the lazy values start out empty.
std::shared_ptr<Vocabulary> Vocabulary::with_rows(const std::vector<std::size_t>& rows, std::string version) const {
    VocabularyParts parts;
    parts.words.reserve(rows.size());
    std::vector<double> frequencies;
    std::vector<Json> records;
    for (const std::size_t row : rows) {
        parts.words.push_back(entries_->words[row]);
        frequencies.push_back(entries_->frequencies[row]);
        records.push_back(entries_->records[row]);
    }
    parts.vectors = take_rows(*vectors_, rows);
    parts.frequencies = std::move(frequencies);
    parts.records = std::move(records);
    parts.version = std::move(version);
    parts.metadata = metadata_;
    if (entries_->lexical_vectors) parts.lexical_vectors = take_rows(*entries_->lexical_vectors, rows);
    if (entries_->coordinates3d) parts.coordinates3d = take_rows(*entries_->coordinates3d, rows);
    // The cut gets its own identity so that a fit made on all the rows is not reused for some of
    // them, or for the same rows in another order.
    if (relevance_cache_) parts.relevance_cache = RelevanceCacheSite{relevance_cache_->folder, rows_identity(relevance_cache_->identity, size(), rows)};
    return std::make_shared<Vocabulary>(std::move(parts));
}

std::shared_ptr<Vocabulary> Vocabulary::subset(std::size_t n) const {
    n = std::clamp<std::size_t>(n, 1, size());
    // Uses the clamped n: asking for 500 of 200 entries gives ":first-200", and asking for 0 gives
    // ":first-1".
    std::string version = version_ + ":first-" + std::to_string(n);
    // Every entry in order is the same content under another name: nothing to copy or refit.
    if (n == size()) return std::shared_ptr<Vocabulary>(new Vocabulary(*this, std::move(version)));
    std::vector<std::size_t> rows(n);
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    return with_rows(rows, std::move(version));
}

std::shared_ptr<Vocabulary> Vocabulary::select(std::span<const std::string> words) const {
    std::vector<std::size_t> rows;
    std::set<std::size_t> seen;
    for (const std::string& word : words) {
        const std::size_t row = require_index(word);
        // Compares rows rather than spellings, so two spellings of one entry count as a repeat.
        if (!seen.insert(row).second) throw Error("Selected words must be unique: " + normalize_word(word));
        rows.push_back(row);
    }
    if (rows.empty()) throw Error("Vocabulary must contain unique, nonempty normalized words");
    // The version does not say which words were chosen; for stored fits, the row hash added in
    // with_rows tells selections apart.
    return with_rows(rows, version_ + ":selection");
}

const std::vector<std::string>& Vocabulary::alphabet() const {
    Entries& entries = *entries_;
    // A const method can fill this in because `entries_` points to non-const Entries; call_once
    // makes other threads wait until the list is complete.
    std::call_once(entries.alphabet_once, [this, &entries] {
        std::set<std::string> characters;  // UTF-8 byte order is code point order
        for (const std::string& word : entries_->words) {
            for (std::string& character : characters_of(word)) characters.insert(std::move(character));
        }
        entries.alphabet.assign(characters.begin(), characters.end());
    });
    return entries.alphabet;
}

const std::vector<std::int16_t>& Vocabulary::lengths() const {
    Entries& entries = *entries_;
    std::call_once(entries.lengths_once, [this, &entries] {
        entries.lengths.reserve(entries_->words.size());
        for (const std::string& word : entries_->words) {
            const auto count = std::count_if(word.begin(), word.end(), [](char c) {
                // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives
                // one per character: 6E C3 A9 counts as 2.
                return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            });
            // Capped at 32767 so that the narrowing cast cannot wrap to a negative length.
            entries.lengths.push_back(static_cast<std::int16_t>(std::min<std::ptrdiff_t>(count, INT16_MAX)));
        }
    });
    return entries.lengths;
}

const MatrixXfR& Vocabulary::map_coordinates3d() const {
    Entries& entries = *entries_;
    std::call_once(entries.map_once, [this, &entries] {
        // Given coordinates take precedence; otherwise the three columns are computed from the
        // semantic vectors with a fixed seed.
        entries.map_coordinates3d = entries_->coordinates3d ? *entries_->coordinates3d : principal_scores(*vectors_, 3, MAP_SEED);
    });
    return entries.map_coordinates3d;
}

const SemanticRelevance& Vocabulary::relevance_model() const {
    Entries& entries = *entries_;
    // If fitting throws, the once flag stays unset and the next call tries again.
    std::call_once(entries.relevance_once, [this, &entries] {
        if (relevance_cache_) {
            if (std::optional<RelevanceFit> fit = read_cached_fit(*relevance_cache_)) {
                // A stored fit holds only the fitted numbers, so the directions are still derived
                // from the vectors here, but the fitting on records is skipped.
                entries.relevance_model = std::make_shared<const SemanticRelevance>(std::move(*fit), *vectors_);
                return;
            }
        }
        entries.relevance_model = std::make_shared<const SemanticRelevance>(*vectors_, entries_->records);
        if (relevance_cache_) write_cached_fit(*relevance_cache_, entries.relevance_model->fit());
    });
    return *entries.relevance_model;
}

std::shared_ptr<const SemanticRelevance> Vocabulary::relevance_model_for(const Matrix& view) const {
    if (!view || view.get() == vectors_.get()) {
        // Called for its side effect: once it returns, the shared pointer is set and can be handed
        // out, so the caller's model may outlive this vocabulary.
        relevance_model();
        return entries_->relevance_model;
    }
    if (static_cast<std::size_t>(view->rows()) != size()) {
        throw InvalidArgument("An alternative vector view must have one row per vocabulary entry");
    }
    Entries& entries = *entries_;
    // Held during the fit too, so threads asking for the same new view wait and reuse one model
    // instead of each fitting their own.
    std::lock_guard lock(entries.alternative_mutex);
    // The address alone is not enough, because a new matrix may be allocated where a freed one
    // was; the expired test rules that out. Matching is by object, so an equal matrix held
    // elsewhere is fitted afresh.
    if (entries.alternative_model && entries.alternative_address == view.get() && !entries.alternative_view.expired()) {
        return entries.alternative_model;
    }
    auto model = std::make_shared<const SemanticRelevance>(*view, entries_->records);
    // A weak pointer, so the cache does not keep the caller's matrix alive. One view is remembered
    // at a time, and a different one replaces it.
    entries.alternative_view = view;
    entries.alternative_address = view.get();
    entries.alternative_model = model;
    return model;
}

Eigen::VectorXf Vocabulary::semantic_relevance(std::string_view word, const Matrix& view) const {
    const std::size_t position = require_index(word);
    return relevance_model_for(view)->relevance(position);
}

std::vector<ScoredWord> Vocabulary::neighbors(std::string_view word, std::size_t k, bool exclude_self) const {
    const std::size_t position = require_index(word);
    const Eigen::VectorXf similarity = relevance_model().similarity(position);
    std::vector<double> keys(size());
    // Negated because `smallest` puts low keys first: a cosine of 0.9 becomes -0.9 and comes ahead
    // of -0.2. The sign is turned back for the score, which is thus a cosine and not a
    // probability.
    for (std::size_t i = 0; i < size(); ++i) keys[i] = -static_cast<double>(similarity[static_cast<Eigen::Index>(i)]);
    std::vector<ScoredWord> result;
    for (const std::size_t i : smallest(keys, k, exclude_self ? position : size())) {
        result.push_back({entries_->words[i], -keys[i]});
    }
    return result;
}

std::vector<std::string> Vocabulary::matched_controls(std::string_view word, std::size_t k, bool semantic_dissimilar) const {
    const std::size_t position = require_index(word);
    const std::vector<std::int16_t>& length = lengths();
    const double own_log_frequency = std::log10(std::max(entries_->frequencies[position], FREQUENCY_FLOOR));
    std::vector<double> cost(size());
    for (std::size_t i = 0; i < size(); ++i) {
        // An entry one character longer and a hundred times rarer costs 1 + 0.6 * 2 = 2.2.
        cost[i] = std::abs(static_cast<double>(length[i]) - static_cast<double>(length[position])) +
                  CONTROL_FREQUENCY_WEIGHT * std::abs(std::log10(std::max(entries_->frequencies[i], FREQUENCY_FLOOR)) - own_log_frequency);
    }
    if (semantic_dissimilar) {
        const Eigen::VectorXf similarity = relevance_model().similarity(position);
        for (std::size_t i = 0; i < size(); ++i) {
            // Adds at most 1, as much as one character of length. Negative cosines count as 0, so
            // an entry gains nothing by pointing away from the word rather than being unrelated.
            cost[i] += std::clamp(static_cast<double>(similarity[static_cast<Eigen::Index>(i)]), 0.0, 1.0);
        }
    }
    std::vector<std::string> result;
    // The word itself is left out, so at most size() - 1 controls come back even when k is larger.
    for (const std::size_t i : smallest(cost, k, position)) result.push_back(entries_->words[i]);
    return result;
}

}  // namespace tavrin
