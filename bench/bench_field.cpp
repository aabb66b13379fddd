// Field decoder cost on the shipped pack: one refresh after observe with T = 160 recorded trials
// of F = 12 response features (nuisance included), a 256-permutation null on that session, and
// one planner selection on its posterior.
#include "core/clock.hpp"
#include "core/random.hpp"
#include "inference/field/field_decoder.hpp"
#include "inference/field/field_planner.hpp"
#include "semantics/vocabulary.hpp"
#include "support/timing_summary.hpp"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin;
using bench::summarise;

namespace {

constexpr int kTrials = 160;
constexpr int kFeatures = 12;
constexpr int kNuisance = 12;

// A trial made in advance, so that generating it never falls inside a timed stretch. A NaN in
// response stands for a missing value.
struct Trial {
    Probe probe;
    Eigen::VectorXd response;
    Eigen::VectorXd nuisance;
};

// Letter groups answered by a responder holding `target`, with noise and a few missing values.
std::vector<Trial> scripted_trials(SemanticFieldDecoder& decoder, std::size_t target, int count) {
    // The fixed seed gives the same trials on every run. All draws share this generator, so adding
    // or reordering one changes everything after it.
    Random rng(99);
    const std::string letters = "etaoinshrdlucmfwypvbgk";
    std::vector<Trial> trials;
    for (int t = 0; t < count; ++t) {
        std::string value;
        // The upper bound is exclusive, as the index draw into letters also relies on, so a group
        // has one to three letters, possibly repeated.
        const auto size = rng.integers(1, 4);
        for (std::int64_t i = 0; i < size; ++i) value += letters[static_cast<std::size_t>(rng.integers(0, static_cast<std::int64_t>(letters.size())))];
        Trial trial{Probe{"letter_group", value, value, std::nullopt, std::nullopt}, Eigen::VectorXd(kFeatures), Eigen::VectorXd(kNuisance)};
        // The relation holds one value per vocabulary word; the target counts as a member of the
        // group from 0.5 upwards.
        const bool member = (*decoder.relations().relation(trial.probe))(static_cast<Eigen::Index>(target)) >= 0.5f;
        // Membership shifts the mean up or down by an amount that grows with the feature: 0.4 for
        // f = 0, 0.84 for f = 11. The nuisance values below are drawn without regard to
        // membership, so they carry nothing about the target.
        for (int f = 0; f < kFeatures; ++f) trial.response(f) = rng.normal() + (member ? 0.4 : -0.4) * (1.0 + 0.1 * f);
        for (int k = 0; k < kNuisance; ++k) trial.nuisance(k) = rng.normal();
        // Hits trials 3, 20, 37 and so on, at features 3, 8 and 1, so the gaps move between
        // features.
        if (t % 17 == 3) trial.response(t % kFeatures) = std::numeric_limits<double>::quiet_NaN();
        trials.push_back(std::move(trial));
    }
    return trials;
}

double elapsed_ms(std::int64_t started) { return static_cast<double>(monotonic_ns() - started) / 1e6; }

// Processor time of this thread: on a shared machine it shows the cost apart from waiting.
double thread_cpu_ms() {
    // Work that a call hands to another thread is not counted by this clock.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main() {
    const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load();
    // The target has to be in the pack, because the look-up result is dereferenced directly.
    const std::size_t target = *vocabulary->find("window");
    SemanticFieldDecoder decoder(vocabulary);
    // The 20 extra trials provide different candidates for the 160th observation timed below.
    const auto trials = scripted_trials(decoder, target, kTrials + 20);
    for (int t = 0; t < kTrials - 1; ++t) decoder.observe(trials[t].probe, trials[t].response, 1.0, trials[t].nuisance);

    // One refresh after observe: each sample adds the 160th trial to a copy of the 159-trial state.
    std::vector<double> refresh, refresh_cpu;
    for (int repeat = 0; repeat < 25; ++repeat) {
        // Copied before the clocks start, so the copy is not part of the refresh time and each
        // sample starts from the same 159 trials.
        SemanticFieldDecoder copy = decoder;
        // Indices run from 159 to 178. The first five repeats are discarded as warm-up, and the 20
        // that are kept use each of these trials once.
        const Trial& trial = trials[static_cast<std::size_t>(kTrials - 1 + repeat % 20)];
        const double cpu_started = thread_cpu_ms();
        const std::int64_t started = monotonic_ns();
        copy.observe(trial.probe, trial.response, 1.0, trial.nuisance);
        if (repeat >= 5) {
            refresh.push_back(elapsed_ms(started));
            refresh_cpu.push_back(thread_cpu_ms() - cpu_started);
        }
    }
    // Done after the loop because the copies needed the 159-trial state; the null and the planner
    // now work on all 160.
    decoder.observe(trials[kTrials - 1].probe, trials[kTrials - 1].response, 1.0, trials[kTrials - 1].nuisance);

    decoder.permutation_null(32);  // warm-up
    std::vector<double> null, null_cpu;
    double p_value = 1.0;
    for (int repeat = 0; repeat < 7; ++repeat) {
        const double cpu_started = thread_cpu_ms();
        const std::int64_t started = monotonic_ns();
        const auto record = decoder.permutation_null(256);
        null.push_back(elapsed_ms(started));
        null_cpu.push_back(thread_cpu_ms() - cpu_started);
        p_value = record->p_value;
    }

    // Planner selection on the 160-trial posterior (anchors computed during the warm-up).
    Random planner_rng(7);
    // The planner receives a pointer to the generator, which is declared first and so outlives it.
    FieldPlanner planner(decoder, {}, std::nullopt, &planner_rng);
    planner.select();
    std::vector<double> selection;
    for (int repeat = 0; repeat < 15; ++repeat) {
        const std::int64_t started = monotonic_ns();
        // Nothing is observed between selections, so all 15 samples are taken on the same
        // posterior.
        planner.select();
        selection.push_back(elapsed_ms(started));
    }

    const bench::TimingSummary refresh_figures = summarise(refresh);
    const bench::TimingSummary null_figures = summarise(null);
    const auto leader = decoder.ranking(1).front();
    std::printf("vocabulary: %zu words, trials: %zu, features: %d, prepared columns: %ld\n", vocabulary->size(), decoder.trials(),
                kFeatures, static_cast<long>(decoder.prepare().values.cols()));
    // A check on the result rather than a timing: it shows whether the decoder ranks the scripted
    // target first. The p-value is that of the last null repeat.
    std::printf("leader: %s (target window), separation %.2f sigma, null p-value %.4f\n", leader.word.c_str(), decoder.separation(), p_value);
    std::printf("decoder_refresh_ms: %.3f ms\n", refresh_figures.median);
    std::printf("decoder_refresh_p95_ms: %.3f ms\n", refresh_figures.p95);
    std::printf("decoder_refresh_cpu_ms: %.3f ms\n", summarise(refresh_cpu).median);
    std::printf("null_256_ms: %.1f ms\n", null_figures.median);
    std::printf("null_256_p95_ms: %.1f ms\n", null_figures.p95);
    std::printf("null_256_cpu_ms: %.1f ms\n", summarise(null_cpu).median);
    std::printf("planner_select_ms: %.2f ms\n", summarise(selection).median);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    return 0;
}
