// Start-up of the real tavrin executable in a real X server (Xvfb), each run on a fresh data
// directory: process start to the main window's first paint, with the vocabulary pack and the
// window build as its parts (both from the program's own first-paint log record).
// Prints startup_to_window_ms (median, p95), startup_pack_ms and window_build_ms (medians).
// Then, in this process, a synthetic session on a real main window, once on a quiet machine and
// once beside a child process spinning on one core (suffix _busy): how late a 10 ms timer on the
// GUI thread fires from the start press to the result dialog, as event_loop_stall_ms (p99, max),
// the start press to the progress bar's first paint (start_to_progress_paint_ms) and the worker's
// completion to the result dialog's first paint (finish_to_result_ms), each also as the processor
// time the GUI thread spent in it (_gui_cpu_ms), which a busy machine does not inflate.
// Run it as is: without a display it runs itself again under xvfb-run.
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "startup_session_stall.hpp"
#include "support/timing_summary.hpp"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 20;
constexpr int kWarmUps = 1;
constexpr int kSessionProbes = 160;

struct Startup {
    double to_window_ms = 0;
    double pack_ms = 0;
    double window_build_ms = 0;
};

// The first-paint record of the program's log, once it has been written.
std::optional<QRegularExpressionMatch> first_paint_record(const fs::path& log) {
    static const QRegularExpression pattern(
        R"(vocabulary pack ([0-9.]+) ms, window build ([0-9.]+) ms, first paint at monotonic ([0-9]+) ns)");
    std::error_code missing;
    if (!fs::exists(log, missing)) return std::nullopt;
    std::istringstream lines(tavrin::read_file(log));
    for (std::string line; std::getline(lines, line);) {
        try {
            const tavrin::Json record = tavrin::Json::parse(line);
            const auto match = pattern.match(QString::fromStdString(record.value("message", "")));
            if (match.hasMatch()) return match;
        } catch (const std::exception&) {
            // A line still being written.
        }
    }
    return std::nullopt;
}

Startup one_start(const fs::path& scratch, int run) {
    const fs::path data = scratch / ("data-" + std::to_string(run));
    QProcess process;
    process.setProgram(TAVRIN_EXECUTABLE);
    process.setArguments({"--data-dir", QString::fromStdString(data.string())});
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("HOME", QString::fromStdString(scratch.string()));
    process.setProcessEnvironment(environment);
    const std::int64_t spawned_ns = tavrin::monotonic_ns();
    process.start();
    if (!process.waitForStarted(10000)) throw std::runtime_error("tavrin did not start");
    const std::int64_t deadline_ns = spawned_ns + 60'000'000'000LL;
    std::optional<QRegularExpressionMatch> record;
    while (!(record = first_paint_record(data / "logs" / "application.jsonl"))) {
        if (tavrin::monotonic_ns() > deadline_ns || process.state() == QProcess::NotRunning) {
            throw std::runtime_error("tavrin did not paint its window: " +
                                     process.readAllStandardError().toStdString());
        }
        QThread::msleep(5);
    }
    process.kill();
    process.waitForFinished(10000);
    return {static_cast<double>(record->captured(3).toLongLong() - spawned_ns) / 1e6, record->captured(1).toDouble(),
            record->captured(2).toDouble()};
}

}  // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        // A real X server for the real window, 24-bit and large enough for 1440 x 900.
        std::vector<char*> again{const_cast<char*>("xvfb-run"),
                                 const_cast<char*>("-a"),
                                 const_cast<char*>("-s"),
                                 const_cast<char*>("-screen 0 1920x1080x24"),
                                 argv[0],
                                 nullptr};
        ::execvp("xvfb-run", again.data());
        std::perror("xvfb-run");
        return 1;
    }
    QApplication app(argc, argv);
    // Qt adopts the desktop's locale; the figures keep the "." decimal point.
    std::setlocale(LC_NUMERIC, "C");
    try {
        const fs::path scratch = fs::temp_directory_path() / ("tavrin-bench-startup-" + std::to_string(::getpid()));
        fs::create_directories(scratch);
        std::vector<double> to_window, pack, build;
        for (int run = 0; run < kWarmUps + kRuns; ++run) {
            const Startup startup = one_start(scratch, run);
            if (run < kWarmUps) continue;
            to_window.push_back(startup.to_window_ms);
            pack.push_back(startup.pack_ms);
            build.push_back(startup.window_build_ms);
        }
        const auto quiet = tavrin::bench::session_responsiveness(scratch, kSessionProbes, false);
        const auto busy = tavrin::bench::session_responsiveness(scratch, kSessionProbes, true);
        fs::remove_all(scratch);
        std::printf("runs: %d\n", kRuns);
        const auto window = tavrin::bench::summarise(to_window);
        std::printf("startup_to_window_ms: %.1f ms\n", window.median);
        std::printf("startup_to_window_p95_ms: %.1f ms\n", window.p95);
        std::printf("startup_pack_ms: %.1f ms\n", tavrin::bench::summarise(pack).median);
        std::printf("window_build_ms: %.1f ms\n", tavrin::bench::summarise(build).median);
        for (const auto& [suffix, session] : {std::pair{"", &quiet}, std::pair{"_busy", &busy}}) {
            std::vector<double> sorted_stalls = session->stalls_ms;
            std::sort(sorted_stalls.begin(), sorted_stalls.end());
            std::printf("session_timer_ticks%s: %zu\n", suffix, sorted_stalls.size());
            std::printf("start_to_progress_paint_ms%s: %.1f ms\n", suffix, session->start_to_progress_paint_ms);
            std::printf("finish_to_result_ms%s: %.1f ms\n", suffix, session->finish_to_result_ms);
            std::printf("start_to_progress_paint_gui_cpu_ms%s: %.1f ms\n", suffix,
                        session->start_to_progress_paint_gui_cpu_ms);
            std::printf("finish_to_result_gui_cpu_ms%s: %.1f ms\n", suffix, session->finish_to_result_gui_cpu_ms);
            std::printf("event_loop_stall_p99_ms%s: %.1f ms\n", suffix, tavrin::bench::nearest_rank(sorted_stalls, 0.99));
            std::printf("event_loop_stall_max_ms%s: %.1f ms\n", suffix, sorted_stalls.back());
        }
        std::printf("cores: %u\n", std::thread::hardware_concurrency());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_startup: %s\n", error.what());
        return 1;
    }
    return 0;
}
