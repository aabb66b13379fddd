// Onset timing of the stimulus window. Run it on a real X server, e.g.
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" build/test/bench/bench_presenter
// Trials of the shortest timing the protocol allows (fixation 0, baseline 200 ms, probe 100 ms,
// response 300 ms, interval 0), a Space at every self-paced instruction. onset_error_ms is the
// probe's paint minus the baseline's paint minus the baseline's 200 ms: the software's share of
// onset error (Xvfb has no refresh; a 60 Hz panel adds up to one 16.7 ms frame on top).
#include "core/json.hpp"
#include "experiments/presentation_timing.hpp"
#include "experiments/protocol.hpp"
#include "experiments/stimulus_presenter.hpp"
#include "support/presenter_autopilot.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin;

namespace {

constexpr int kWarmupTrials = 5;

int trials_from(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--trials") == 0) return std::max(20, std::atoi(argv[i + 1]));
    }
    return 200;
}

double figure(const Json& stats, const char* key) { return stats[key].is_number() ? stats[key].get<double>() : -1.0; }

}  // namespace

int main(int argc, char** argv) {
    const int trials = trials_from(argc, argv);
    QApplication application(argc, argv);
    const Protocol protocol = Protocol::from_dict(
        {{"instruction_mode", "self_paced"}, {"fixation_ms", 0}, {"baseline_min_ms", 200}, {"baseline_max_ms", 200},
         {"probe_ms", 100}, {"response_ms", 300}, {"isi_min_ms", 0}, {"isi_max_ms", 0}});
    const std::vector<Probe> probes{{"word", "GARDEN", "garden", std::nullopt, std::nullopt},
                                    {"letter", "E", "e", std::nullopt, std::nullopt},
                                    {"length", "6", "6", std::nullopt, std::nullopt},
                                    {"semantic", "OCEAN", "ocean", std::nullopt, std::nullopt}};

    StimulusPresenter presenter(protocol);
    PresenterAutopilot autopilot(presenter);
    std::vector<Json> timings;
    int shown = 0;
    auto present_next = [&] {
        const Probe& probe = probes[static_cast<std::size_t>(shown) % probes.size()];
        ++shown;
        presenter.present(probe, shown, kWarmupTrials + trials);
    };
    QObject::connect(&presenter, &StimulusPresenter::trial_done, &presenter, [&](const Json& timing) {
        if (shown > kWarmupTrials) timings.push_back(timing);
        if (shown < kWarmupTrials + trials) QTimer::singleShot(0, &presenter, present_next);
        else application.quit();
    });
    QTimer::singleShot(0, &presenter, present_next);
    application.exec();

    const Json summary = presentation_timing_summary(timings);
    const Json& onset = summary["onset_error_ms"];
    std::printf("platform: %s\n", QGuiApplication::platformName().toUtf8().constData());
    std::printf("trials: %d\n", static_cast<int>(timings.size()));
    std::printf("probe_duration_error_ms_p95: %.3f ms\n", figure(summary["duration_error_ms"]["probe"], "p95"));
    std::printf("onset_error_ms_median: %.3f ms\n", figure(onset, "median"));
    std::printf("onset_error_ms_p95: %.3f ms\n", figure(onset, "p95"));
    std::printf("onset_error_ms_max: %.3f ms\n", figure(onset, "max"));
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    return 0;
}
