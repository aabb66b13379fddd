/*
 * Builds the shuffled list of probes for calibrating on one known target word, and gives the
 * instruction that goes with a probe. A builder resolves the target in the vocabulary, then draws
 * recognition, spelling and meaning probes, pairing examples that fit the target with ones that do
 * not. The plan selects one of these groups or joins all three, repeats them up to a fixed length,
 * adds neutral probes, shuffles, and finally separates immediate repeats. A single random stream
 * passes through all of these steps, so reordering them changes the plan a given seed produces.
 */
#include "experiments/calibration_plan.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "inference/category_groups.hpp"
#include "inference/relation_index.hpp"
#include "semantics/vocabulary.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>
#include <set>

namespace tavrin {

namespace {

// Equals the fullest mix of all three groups: 12 recognition, 20 spelling and 14 meaning probes.
// The two neutral probes come on top, for 48 in total.
constexpr std::size_t kContentProbes = 46;
constexpr const char* kNeutral = "\xc2\xb7";

// The upper-case form is for display only; the value keeps the original spelling.
Probe shown(const std::string& kind, const std::string& value, std::optional<int> position = std::nullopt) {
    return Probe{kind, upper_case(value), value, position, std::nullopt};
}

// The list must not be empty, since integers throws when high <= low. Draws are independent, so
// the same item can come up again.
template <typename T>
const T& draw(Random& rng, const std::vector<T>& items) {
    return items[static_cast<std::size_t>(rng.integers(0, static_cast<std::int64_t>(items.size())))];
}

// Counts code points rather than bytes, so an accented letter is not cut in half. A word shorter
// than count comes back whole.
std::string first_chars(const std::u32string& word, std::size_t count) { return to_utf8(word.substr(0, count)); }
std::string last_chars(const std::u32string& word, std::size_t count) {
    // The size test keeps the unsigned subtraction from wrapping for short words.
    return to_utf8(word.size() <= count ? word : word.substr(word.size() - count));
}

// Holds the target's resolved forms and creates the three probe groups from them. It keeps plain
// references to the vocabulary and the random stream, so both must outlive it.
class PlanBuilder {
public:
    PlanBuilder(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& target, Random& rng)
        : vocabulary_(*vocabulary), index_(relation_index(vocabulary)), rng_(rng) {
        const auto found = vocabulary_.find(target);
        if (!found) throw Error("Word is not in the vocabulary: " + normalize_word(target));
        target_index_ = static_cast<Eigen::Index>(*found);
        // Takes the vocabulary's own spelling rather than the caller's, so later look-ups and
        // letter positions refer to the stored word.
        target_ = vocabulary_.words()[*found];
        target_u32_ = to_u32(target_);
    }

    std::vector<Probe> recognition() {
        std::vector<Probe> probes(6, shown("word", target_));
        // The target was found, so the vocabulary has at least one word and the subtraction cannot
        // wrap. With 13 words at most 12 controls are requested.
        const std::size_t wanted = std::min<std::size_t>(40, vocabulary_.size() - 1);
        const std::vector<std::string> controls = vocabulary_.matched_controls(target_, wanted);
        // Controls are drawn with repetition, so even a single control fills all six places.
        // Without any control the group holds only the six target probes.
        for (int i = 0; i < 6 && !controls.empty(); ++i) probes.push_back(shown("word", draw(rng_, controls)));
        return probes;
    }

    std::vector<Probe> orthographic() {
        std::vector<Probe> probes;
        // Each kind adds one fitting and one non-fitting probe, or nothing when either side is
        // empty, which keeps the answers balanced. Eight kinds give at most 16 probes, and the
        // letter groups below add up to four.
        for (const std::string kind : {"letter", "first", "last", "prefix", "suffix", "bigram", "length", "position"}) {
            const std::vector<Probe> pool = orthographic_pool(kind);
            std::vector<Probe> positives, negatives;
            for (const auto& probe : pool) (related(probe) ? positives : negatives).push_back(probe);
            if (positives.empty() || negatives.empty()) continue;
            probes.push_back(draw(rng_, positives));
            probes.push_back(draw(rng_, negatives));
        }
        // Letter groups: present, absent, present, absent.
        std::u32string present, absent;
        // Repeated letters are collected once: "anna" gives the two letters a and n.
        for (const char32_t c : target_u32_) {
            if (present.find(c) == std::u32string::npos) present.push_back(c);
        }
        for (const char32_t c : index_->letters()) {
            if (present.find(c) == std::u32string::npos) absent.push_back(c);
        }
        // When the target uses every letter of the index, no absent group can be formed, so the
        // present groups are left out as well.
        if (!absent.empty()) {
            for (int round = 0; round < 2; ++round) {
                for (const std::u32string* group : {&present, &absent}) {
                    std::u32string value;
                    // Picks without replacement, so a group never repeats a letter. It has three
                    // letters, or fewer when the source is smaller: "anna" allows only two.
                    for (const auto pick : rng_.choice(group->size(), std::min<std::size_t>(3, group->size()), false)) value.push_back((*group)[pick]);
                    std::string text;
                    // The display text separates the letters with spaces, as in "N A", while the
                    // probe's value joins them as "na".
                    for (std::size_t i = 0; i < value.size(); ++i) text += (i ? " " : "") + upper_case(to_utf8(value.substr(i, 1)));
                    probes.push_back(Probe{"letter_group", text, to_utf8(value), std::nullopt, std::nullopt});
                }
            }
        }
        return probes;
    }

    std::vector<Probe> semantic() {
        std::vector<Probe> probes;
        const Eigen::VectorXf relevance = vocabulary_.semantic_relevance(target_);
        std::vector<std::size_t> order(vocabulary_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Sorts from most to least relevant. The stable sort leaves ties in vocabulary order, so
        // the same seed gives the same candidates.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return relevance(static_cast<Eigen::Index>(a)) > relevance(static_cast<Eigen::Index>(b));
        });
        std::vector<std::string> close, distant;
        for (const auto i : order) {
            if (static_cast<Eigen::Index>(i) == target_index_) continue;
            // Keeps at most the 40 most relevant words from 0.5 upwards; the target itself is
            // skipped above so that it cannot serve as its own related word.
            if (relevance(static_cast<Eigen::Index>(i)) >= 0.5f && close.size() < 40) close.push_back(vocabulary_.words()[i]);
        }
        // The distant pool grows with the vocabulary: 1000 words allow 250 candidates, while 100
        // words still allow 40.
        const std::size_t distant_limit = std::max<std::size_t>(40, vocabulary_.size() / 4);
        // Walks the same order backwards, so the least relevant words enter the pool first.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            if (static_cast<Eigen::Index>(*it) == target_index_) continue;
            if (relevance(static_cast<Eigen::Index>(*it)) < 0.5f && distant.size() < distant_limit) distant.push_back(vocabulary_.words()[*it]);
        }
        // Both pools are needed, otherwise the whole set is dropped and not just one side. The
        // category probes below follow the same rule, for at most 8 + 6 = 14 probes.
        if (!close.empty() && !distant.empty()) {
            for (int i = 0; i < 4; ++i) probes.push_back(shown("semantic", draw(rng_, close)));
            for (int i = 0; i < 4; ++i) probes.push_back(shown("semantic", draw(rng_, distant)));
        }
        std::vector<Probe> members, others;
        for (const auto& probe : index_->category_probes()) (related(probe) ? members : others).push_back(probe);
        if (!members.empty() && !others.empty()) {
            for (int i = 0; i < 3; ++i) probes.push_back(draw(rng_, members));
            for (int i = 0; i < 3; ++i) probes.push_back(draw(rng_, others));
        }
        return probes;
    }

private:
    // The relation holds one value per vocabulary word, and the target's own entry decides. Both
    // spelling and category probes are split by this test.
    bool related(const Probe& probe) { return (*index_->relation(probe))(target_index_) > 0.5f; }

    std::vector<Probe> orthographic_pool(const std::string& kind) {
        std::vector<Probe> pool;
        const std::u32string& alphabet = index_->letters();
        if (kind == "letter" || kind == "first" || kind == "last") {
            for (const char32_t c : alphabet) pool.push_back(shown(kind, to_utf8(std::u32string(1, c))));
        } else if (kind == "prefix" || kind == "suffix" || kind == "bigram") {
            // The set removes duplicates and sorts the chunks, so the pool order does not depend
            // on the order of the vocabulary.
            std::set<std::string> chunks;
            for (const auto& word : vocabulary_.words()) {
                const std::u32string letters = to_u32(word);
                // Prefixes take the first two letters of each word; suffixes and bigrams both take
                // the last two.
                chunks.insert(kind == "prefix" ? first_chars(letters, 2) : last_chars(letters, 2));
            }
            if (kind == "bigram") {
                // Adds the target's own pairs, so that inner ones are covered too: "cat"
                // contributes "ca" and "at".
                for (std::size_t i = 0; i + 1 < target_u32_.size(); ++i) chunks.insert(to_utf8(target_u32_.substr(i, 2)));
            }
            for (const auto& chunk : chunks) pool.push_back(shown(kind, chunk));
        } else if (kind == "length") {
            const int length = static_cast<int>(target_u32_.size());
            // Offers lengths within three of the target's but never below 1: five letters give 2
            // to 8, two letters give 1 to 5.
            for (int n = std::max(1, length - 3); n <= length + 3; ++n) pool.push_back(Probe{"length", std::to_string(n), std::to_string(n), std::nullopt, std::nullopt});
        } else if (kind == "position") {
            // One zero-based position is drawn for the whole pool, so the fitting and the
            // non-fitting letter ask about the same place in the word.
            const int position = static_cast<int>(rng_.integers(0, static_cast<std::int64_t>(target_u32_.size())));
            for (const char32_t c : alphabet) pool.push_back(shown("position", to_utf8(std::u32string(1, c)), position));
        }
        return pool;
    }

    const Vocabulary& vocabulary_;
    std::shared_ptr<RelationIndex> index_;
    Random& rng_;
    std::string target_;
    std::u32string target_u32_;
    Eigen::Index target_index_ = 0;
};

// One left-to-right pass moving the first later differing probe into any immediate repeat.
void break_repeats(std::vector<Probe>& probes) {
    for (std::size_t i = 1; i < probes.size(); ++i) {
        // The key is copied, and the scan looks for the first later probe with another key. In A A
        // B the second A changes places with B, giving A B A. If no later probe differs, the order
        // stays as it is.
        const std::string previous = probes[i - 1].key();
        if (probes[i].key() != previous) continue;
        for (std::size_t j = i + 1; j < probes.size(); ++j) {
            if (probes[j].key() != previous) {
                std::swap(probes[i], probes[j]);
                break;
            }
        }
    }
}

}  // namespace

CalibrationPlan::CalibrationPlan(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& target, Random& rng,
                                 const std::string& mode) {
    PlanBuilder builder(vocabulary, target, rng);
    // All three groups are built whatever the mode, so the random stream has advanced equally far
    // before the selection starts.
    const std::vector<Probe> recognition = builder.recognition();
    const std::vector<Probe> orthographic = builder.orthographic();
    const std::vector<Probe> semantic = builder.semantic();

    std::vector<Probe> selection;
    const auto append = [&](const std::vector<Probe>& probes) { selection.insert(selection.end(), probes.begin(), probes.end()); };
    if (mode == "recognition") append(recognition);
    else if (mode == "letter_gradient") append(orthographic);
    else if (mode == "semantic_gradient") append(semantic);
    else {
        // Any mode other than the three named above, including an unknown one, gets the full mix.
        append(recognition);
        append(orthographic);
        append(semantic);
    }
    // Besides reporting the problem, this protects the loop below: an empty selection would add
    // nothing on each pass and never reach the target size.
    if (selection.empty()) throw InvalidArgument("This vocabulary has no balanced examples for the requested calibration channel");
    while (selection.size() < kContentProbes) {
        // Repeats whole copies of the selection and then a partial one: 12 recognition probes grow
        // to 24, and the next pass adds only the 22 still missing.
        const std::size_t missing = std::min(kContentProbes - selection.size(), selection.size());
        // The head is copied first because a vector's insert must not be given iterators into that
        // same vector.
        const std::vector<Probe> head(selection.begin(), selection.begin() + static_cast<std::ptrdiff_t>(missing));
        selection.insert(selection.end(), head.begin(), head.end());
    }
    selection.resize(kContentProbes);
    // Neutral probes are added after the fill, so that exactly two appear however often the
    // content was repeated.
    selection.push_back(Probe{"neutral", kNeutral, kNeutral, std::nullopt, std::nullopt});
    selection.push_back(Probe{"neutral", kNeutral, kNeutral, std::nullopt, std::nullopt});
    rng.shuffle(selection);
    // Must follow the shuffle, which can place the copies made above next to each other.
    break_repeats(selection);
    probes_ = std::move(selection);
}

std::string stimulus_instruction(const Probe& probe) {
    const std::string& kind = probe.kind;
    if (kind == "category") {
        const auto& questions = CATEGORY_INSTRUCTIONS();
        const auto it = questions.find(probe.value);
        // Categories are looked up by the probe's value, and one without its own question gets the
        // general wording.
        return it != questions.end() ? it->second : "Consider whether your word belongs to this group.";
    }
    if (kind == "letter") return "Consider whether your word contains this letter.";
    if (kind == "letter_group") return "Consider whether your word contains ANY of these letters.";
    if (kind == "first") return "Consider whether your word STARTS with this letter or group.";
    if (kind == "last") return "Consider whether your word ENDS with this letter or group.";
    if (kind == "prefix") return "Consider whether your word begins with this sequence.";
    if (kind == "suffix") return "Consider whether your word ends with this sequence.";
    if (kind == "bigram") return "Consider whether these two letters occur together in your word.";
    if (kind == "trigram") return "Consider whether these three letters occur together in your word.";
    if (kind == "length") return "Consider whether your word has this many letters.";
    // Positions are stored from zero and shown from one, so position 2 reads as "letter 3". A
    // probe without a position reads as letter 1.
    if (kind == "position") return "Consider whether letter " + std::to_string(probe.position.value_or(0) + 1) + " of your word matches.";
    if (kind == "semantic") return "Consider how closely this meaning relates to your word.";
    if (kind == "semantic_group") return "Consider whether your word relates to ANY of these meanings.";
    if (kind == "neutral") return "Keep looking at the center and relax.";
    // Reached by "word" probes and by any kind not listed above.
    return "Notice whether the next word matches your private word.";
}

}  // namespace tavrin
