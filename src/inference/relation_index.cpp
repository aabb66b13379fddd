/*
 * Turns a probe into one relation value per vocabulary word, choosing by the probe's kind between
 * letter tables, category masks and the relevance model. relation() looks in a least-recently-used
 * cache, computes a miss without holding the cache lock, then stores it. matrix() first lets
 * prefetch() fill the cache with pending meaning-based probes in one product, then reads row by
 * row through relation(). The relevance model is created on first need. At the end, a process-wide
 * list shares whole indexes between callers by the addresses of vocabulary and view.
 */
#include "inference/relation_index.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "semantics/semantic_relevance.hpp"
#include "semantics/vocabulary.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace tavrin {

namespace {

// The set both removes duplicates and sorts, which gives the sorted distinct code points the
// tables' constructor asks for; a letter's rank here becomes its bitmap column.
std::u32string alphabet_of(const std::vector<std::string>& words) {
    std::set<char32_t> letters;
    for (const auto& word : words) {
        for (const char32_t c : to_u32(word)) letters.insert(c);
    }
    return {letters.begin(), letters.end()};
}

// Whole number in decimal, surrounding blanks allowed.
std::optional<int> whole_number(const std::string& text) {
    const std::string trimmed = normalize_word(text);
    if (trimmed.empty()) return std::nullopt;
    std::size_t start = trimmed[0] == '-' || trimmed[0] == '+' ? 1 : 0;
    // A sign alone has no digits and is rejected before the loop, which would otherwise accept it.
    if (start == trimmed.size()) return std::nullopt;
    for (std::size_t i = start; i < trimmed.size(); ++i) {
        if (trimmed[i] < '0' || trimmed[i] > '9') return std::nullopt;
    }
    // The digits are already checked, so stoi can still fail on size: "99999999999" does not fit
    // an int and becomes nullopt.
    try {
        return std::stoi(trimmed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Accepts one number or a range: "5" means 5 to 5 and "4-7" means 4 to 7. The dash search starts
// at the second character, so a leading minus is read as a sign. A missing side, as in "4-",
// throws.
Eigen::VectorXf length_relation(const OrthographicTables& tables, const std::string& value) {
    const auto dash = value.find('-', value.empty() ? 0 : 1);
    std::optional<int> low, high;
    if (dash == std::string::npos) {
        low = high = whole_number(value);
    } else {
        low = whole_number(value.substr(0, dash));
        high = whole_number(value.substr(value.rfind('-') + 1));
    }
    if (!low || !high) throw Error("Length probe needs an integer or inclusive range");
    return tables.length_between(*low, *high);
}

}  // namespace

std::string probe_value(const Probe& probe) { return normalize_word(probe.value.empty() ? probe.text : probe.value); }

// The initialisers depend on member declaration order: custom_view_ and tables_ read the members
// vocabulary_ and view_, because the parameters have been moved from by then. Passing the
// vocabulary's own vectors as the view does not count as a custom view.
RelationIndex::RelationIndex(std::shared_ptr<const Vocabulary> vocabulary, std::shared_ptr<const MatrixXfR> view)
    : vocabulary_(std::move(vocabulary)),
      view_(std::move(view)),
      custom_view_(view_ && view_.get() != &vocabulary_->vectors()),
      tables_(vocabulary_->words(), alphabet_of(vocabulary_->words())) {
    const auto n = static_cast<Eigen::Index>(vocabulary_->size());
    // Inverts the records into category name to entry list, using the record's position as the
    // entry number. Records without a category array, and categories that are not strings, are
    // skipped.
    std::map<std::string, std::vector<std::uint32_t>> members;
    const auto& records = vocabulary_->records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto categories = records[i].find("categories");
        if (categories == records[i].end() || !categories->is_array()) continue;
        for (const auto& category : *categories) {
            if (category.is_string()) members[category.get<std::string>()].push_back(static_cast<std::uint32_t>(i));
        }
    }
    // A group's mask is the union of its categories, so a word in two of them is still marked
    // once.
    for (const auto& group : CATEGORY_GROUPS()) {
        Eigen::Matrix<bool, Eigen::Dynamic, 1> mask = Eigen::Matrix<bool, Eigen::Dynamic, 1>::Constant(n, false);
        for (const auto& category : group.categories) {
            if (const auto it = members.find(category); it != members.end()) {
                for (const auto entry : it->second) mask(entry) = true;
            }
        }
        // A mask that covers no word or every word cannot tell candidates apart and is dropped:
        // with 100 words, counts 1 to 99 are kept. compute() then throws for that group's key.
        const auto count = mask.count();
        if (count > 0 && count < n) category_masks_.emplace(group.key, std::move(mask));
    }
}

// call_once lets concurrent first callers share one model. If creating it throws, the flag stays
// unset and the next call tries again.
const SemanticRelevance& RelationIndex::relevance() {
    std::call_once(relevance_once_, [this] {
        relevance_ = vocabulary_->relevance_model_for(custom_view_ ? view_ : nullptr);
    });
    return *relevance_;
}

std::shared_ptr<const AnchorRelevance> RelationIndex::anchor_relevance(const std::vector<std::size_t>& anchors) {
    std::lock_guard lock(anchor_mutex_);  // a second caller waits for the rows rather than computing them again
    // Anchor lists are compared by content and order, and one result is kept, so a different list
    // replaces it. Replacing the pointer rather than editing the rows leaves earlier callers'
    // copies intact.
    if (!anchor_relevance_ || anchor_relevance_->anchors != anchors) {
        anchor_relevance_ = std::make_shared<const AnchorRelevance>(AnchorRelevance{anchors, relevance().relevance_rows(anchors)});
    }
    return anchor_relevance_;
}

std::optional<std::size_t> RelationIndex::word_index(const std::string& word) const { return vocabulary_->find(word); }

// Offers the groups that kept a mask, in the order of CATEGORY_GROUPS().
std::vector<Probe> RelationIndex::category_probes() const {
    std::vector<Probe> probes;
    for (const auto& group : CATEGORY_GROUPS()) {
        if (category_masks_.count(group.key)) probes.push_back(Probe{"category", group.stimulus, group.key, std::nullopt, std::nullopt});
    }
    return probes;
}

// Row r of the result is vocabulary entry rows[r], so order and repeats carry over. Each index
// must be below the vocabulary size.
Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic> RelationIndex::presence_matrix(const std::vector<std::size_t>& rows) const {
    Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic> selected(static_cast<Eigen::Index>(rows.size()), tables_.presence().cols());
    for (std::size_t r = 0; r < rows.size(); ++r) selected.row(static_cast<Eigen::Index>(r)) = tables_.presence().row(static_cast<Eigen::Index>(rows[r]));
    return selected;
}

// Splits at commas and drops empty or unknown pieces; the call fails only when no known word
// remains.
Eigen::VectorXf RelationIndex::semantic_group(const std::string& value) {
    std::vector<std::size_t> known;
    std::size_t start = 0;
    // The bound includes size() so that a trailing comma yields one last empty piece, for which
    // substr is still valid.
    while (start <= value.size()) {
        const auto comma = value.find(',', start);
        const std::string piece = normalize_word(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty()) {
            if (const auto index = word_index(piece)) known.push_back(*index);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (known.empty()) throw Error("Semantic group needs at least one known word");
    // Takes the largest relevance per candidate: 0.2 to one group word and 0.7 to another gives
    // 0.7, so closeness to a single member is enough.
    return relevance().relevance_rows(known).colwise().maxCoeff().transpose();
}

namespace {

// Logistic of the difference of two anisotropy-corrected cosine rows, scaled by its own spread.
Eigen::VectorXf contrast_relation(const Eigen::Ref<const Eigen::VectorXf>& to_first, const Eigen::Ref<const Eigen::VectorXf>& to_second) {
    const Eigen::ArrayXd d = (to_first - to_second).cast<double>().array();
    const double spread = std::sqrt((d - d.mean()).square().mean());
    // The floor avoids dividing by zero when all differences are equal; if they are all 0, every
    // word gets 0.5.
    const double scale = std::max(spread, 1e-6);
    // A word one spread closer to the first word gives 1 / (1 + exp(-1.5)), about 0.82, and one
    // spread closer to the second about 0.18. The clamp keeps the exponential within a finite
    // range.
    return (1.0 / (1.0 + (-(1.5 * d / scale).max(-30.0).min(30.0)).exp())).cast<float>().matrix();
}

}  // namespace

// `first` must arrive normalised, as probe_value() delivers it, while `second` is normalised here.
// An absent second word and an unknown one raise the same error.
std::pair<std::size_t, std::size_t> RelationIndex::contrast_pair(const std::string& first, const std::optional<std::string>& second) const {
    const auto a = word_index(first);
    if (!a) throw Error("Unknown semantic probe: " + first);
    const auto b = second ? word_index(normalize_word(*second)) : std::nullopt;
    if (!b) throw Error("Contrast word must be in vocabulary");
    return {*a, *b};
}

// Row 0 belongs to the first word and row 1 to the second; swapping them would turn each value r
// into 1 - r.
Eigen::VectorXf RelationIndex::contrast(const std::string& first, const std::optional<std::string>& second) {
    const auto [a, b] = contrast_pair(first, second);
    const MatrixXfR cosines = relevance().similarity_rows(std::vector<std::size_t>{a, b});
    return contrast_relation(cosines.row(0).transpose(), cosines.row(1).transpose());
}

// Runs without the cache lock and may throw; the exception leaves relation() before anything is
// stored. Each kind must yield one value per vocabulary word, since matrix() copies the result
// into a row of that width.
Eigen::VectorXf RelationIndex::compute(const Probe& probe) {
    const std::string& kind = probe.kind;
    const std::string v = probe_value(probe);
    const auto n = static_cast<Eigen::Index>(vocabulary_->size());
    if (kind == "letter" || kind == "bigram" || kind == "trigram") return tables_.contains(to_u32(v));
    if (kind == "letter_group") return tables_.contains_any(to_u32(v));
    if (kind == "first") return tables_.first_any(to_u32(v));
    if (kind == "last") return tables_.last_any(to_u32(v));
    // A probe without a position is taken to ask about the first character.
    if (kind == "position") return tables_.position_any(to_u32(v), probe.position.value_or(0));
    if (kind == "prefix") return tables_.starts_with(to_u32(v));
    if (kind == "suffix") return tables_.ends_with(to_u32(v));
    if (kind == "length") return length_relation(tables_, v);
    if (kind == "category") {
        const auto it = category_masks_.find(v);
        if (it == category_masks_.end()) throw Error("Unknown semantic category group: " + v);
        return it->second.cast<float>();
    }
    // An unknown word gives all zeros here, whereas the semantic and contrast kinds throw.
    if (kind == "word" || kind == "recognition" || kind == "finalist") {
        Eigen::VectorXf relation = Eigen::VectorXf::Zero(n);
        if (const auto index = word_index(v)) relation(static_cast<Eigen::Index>(*index)) = 1.0f;
        return relation;
    }
    if (kind == "semantic_group") return semantic_group(v);
    if (kind == "semantic") {
        const auto index = word_index(v);
        if (!index) throw Error("Unknown semantic probe: " + v);
        return relevance().relevance(*index);
    }
    if (kind == "contrast") return contrast(v, probe.contrast);
    // The same value for every word, so these kinds do not distinguish candidates.
    if (kind == "fixation" || kind == "neutral") return Eigen::VectorXf::Constant(n, 0.5f);
    throw Error("Unsupported probe kind: " + kind);
}

// The caller must hold cache_mutex_, which is not recursive. The list holds the relations in order
// of use and the map points into it; splice moves a node without invalidating those iterators.
void RelationIndex::insert_locked(const std::string& key, Relation relation) {
    if (const auto it = cache_.find(key); it != cache_.end()) {
        cache_order_.splice(cache_order_.end(), cache_order_, it->second);
        return;  // another thread computed the same vector first
    }
    cache_order_.emplace_back(key, std::move(relation));
    cache_[key] = std::prev(cache_order_.end());
    while (cache_order_.size() > kRelationCacheSize) {
        // The map entry goes first because its key is read from the list node about to be removed.
        // Adding a 513th relation evicts the one at the front.
        cache_.erase(cache_order_.front().first);
        cache_order_.pop_front();
    }
}

// The lock is released during compute(), so a slow probe does not block other lookups. Two threads
// may therefore compute the same key.
Relation RelationIndex::relation(const Probe& probe) {
    const std::string key = probe.key();
    {
        std::lock_guard lock(cache_mutex_);
        if (const auto it = cache_.find(key); it != cache_.end()) {
            cache_order_.splice(cache_order_.end(), cache_order_, it->second);
            return it->second->second;
        }
    }
    auto computed = std::make_shared<const Eigen::VectorXf>(compute(probe));
    std::lock_guard lock(cache_mutex_);
    insert_locked(key, computed);
    // Reads back from the cache instead of returning `computed`, so threads that raced share the
    // vector stored first. The lookup cannot miss: the lock is still held and the entry has just
    // been moved to the back, while eviction takes the front.
    return cache_.at(key)->second;
}

// Works in three steps: collect pending keys under the lock, compute without it, then lock again
// to insert. Semantic probes with unknown words are skipped without an error; relation() throws
// when asked for them.
void RelationIndex::prefetch(const std::vector<Probe>& probes) {
    std::vector<std::string> semantic_keys, contrast_keys;
    std::vector<std::size_t> rows;  // semantic words, then each contrast's two words
    std::vector<std::pair<std::size_t, std::size_t>> contrasts;
    {
        std::lock_guard lock(cache_mutex_);
        std::set<std::string> taken;
        for (const auto& probe : probes) {
            if (probe.kind != "semantic" && probe.kind != "contrast") continue;
            std::string key = probe.key();
            // `taken` catches repeats within the pool, so a probe listed twice costs one
            // computation.
            if (cache_.count(key) || taken.count(key)) continue;
            if (probe.kind == "semantic") {
                const auto index = word_index(probe_value(probe));
                if (!index) continue;
                semantic_keys.push_back(key);
                rows.push_back(*index);
            } else {
                try {
                    contrasts.push_back(contrast_pair(probe_value(probe), probe.contrast));
                } catch (const Error&) {
                    continue;  // reported when the relation itself is asked for
                }
                contrast_keys.push_back(key);
            }
            taken.insert(std::move(key));
        }
    }
    // A single pending probe gains nothing from batching and is left to relation().
    if (semantic_keys.size() + contrast_keys.size() < 2) return;
    // Contrast pairs go after all semantic words, which keeps rows[r] matched to semantic_keys[r]
    // in the loops below.
    for (const auto& [a, b] : contrasts) {
        rows.push_back(a);
        rows.push_back(b);
    }
    // One pass over the directions serves every row; separate products would each re-read them.
    const MatrixXfR cosines = relevance().similarity_rows(rows);
    const SemanticRelevance& model = relevance();
    std::vector<std::pair<std::string, Relation>> computed;
    for (std::size_t r = 0; r < semantic_keys.size(); ++r) {
        Eigen::VectorXf row = model.probability(Eigen::VectorXf(cosines.row(static_cast<Eigen::Index>(r)).transpose()));
        // Sets the probe word's relation to itself to exactly 1, whatever the model's probability
        // gives for it.
        row(static_cast<Eigen::Index>(rows[r])) = 1.0f;
        computed.emplace_back(semantic_keys[r], std::make_shared<const Eigen::VectorXf>(std::move(row)));
    }
    for (std::size_t c = 0; c < contrast_keys.size(); ++c) {
        // With three semantic words and two contrasts, the contrasts occupy rows 3 and 4, then 5
        // and 6.
        const auto first = static_cast<Eigen::Index>(semantic_keys.size() + 2 * c);
        computed.emplace_back(contrast_keys[c], std::make_shared<const Eigen::VectorXf>(
                                                    contrast_relation(cosines.row(first).transpose(), cosines.row(first + 1).transpose())));
    }
    // insert_locked() keeps an existing vector if another thread stored the same key in the
    // meantime.
    std::lock_guard lock(cache_mutex_);
    for (auto& [key, relation] : computed) insert_locked(key, std::move(relation));
}

// Correct even when prefetch() skipped a probe or its entry was evicted again, because relation()
// computes whatever is not cached. One probe that cannot be computed makes the whole call throw.
MatrixXfR RelationIndex::matrix(const std::vector<Probe>& probes) {
    prefetch(probes);
    MatrixXfR stacked(static_cast<Eigen::Index>(probes.size()), static_cast<Eigen::Index>(vocabulary_->size()));
    for (std::size_t p = 0; p < probes.size(); ++p) stacked.row(static_cast<Eigen::Index>(p)) = relation(probes[p])->transpose();
    return stacked;
}

std::size_t RelationIndex::cached_relations() const {
    std::lock_guard lock(cache_mutex_);
    return cache_order_.size();
}

namespace {

// The index owns its vocabulary and view, so a cached address always names a live object.
struct IndexCacheEntry {
    const Vocabulary* vocabulary;
    const MatrixXfR* view;
    std::shared_ptr<RelationIndex> index;
};

}  // namespace

// The lock is held while an index is built, so simultaneous requests for one pair build it once
// and other requests wait. A null view and the vocabulary's own vectors are different keys,
// although neither counts as a custom view.
std::shared_ptr<RelationIndex> relation_index(const std::shared_ptr<const Vocabulary>& vocabulary,
                                              const std::shared_ptr<const MatrixXfR>& view) {
    static std::mutex mutex;
    static std::list<IndexCacheEntry> entries;  // least recent first
    if (!vocabulary) throw InvalidArgument("A relation index needs a vocabulary");
    std::lock_guard lock(mutex);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->vocabulary == vocabulary.get() && it->view == view.get()) {
            entries.splice(entries.end(), entries, it);
            return entries.back().index;
        }
    }
    auto index = std::make_shared<RelationIndex>(vocabulary, view);
    // Added at the back before trimming, so a ninth index pushes out the front one and never
    // itself. Callers still holding an evicted index keep it alive through their shared_ptr.
    entries.push_back({vocabulary.get(), view.get(), index});
    while (entries.size() > kIndexCacheSize) entries.pop_front();
    return index;
}

// The returned vector is shared, so it stays valid after its index or cache entry is evicted.
Relation probe_relationship(const std::shared_ptr<const Vocabulary>& vocabulary, const Probe& probe,
                            const std::shared_ptr<const MatrixXfR>& view) {
    return relation_index(vocabulary, view)->relation(probe);
}

}  // namespace tavrin
