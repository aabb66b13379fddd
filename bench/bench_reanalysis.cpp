// Re-analysis of stored sessions:
//   reextraction_fps: frames per second re-extracted from a kept 640 x 480 Motion-JPEG video of
//     the face fixture (30 fps), and reextraction_realtime_factor, that rate over the video's 30
//   redecode_160_trials_s: re-decoding a stored 160-trial field session on the 20,000-word pack
//     with its own strategy and settings
// Arguments: [frames (default 150)] [trials (default 160)].
#include "camera/session_recorder.hpp"
#include "reanalysis/derived_records.hpp"
#include "reanalysis/redecoding.hpp"
#include "reanalysis/reextraction.hpp"
#include "reanalysis/stored_window_session.hpp"
#include "support/face_fixture_video.hpp"
#include "support/timing_summary.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tavrin;

// Used for the recorder's rate, the spacing of the frame timestamps and the divisor of the
// real-time factor, so the three have to stay one value.
constexpr double kVideoFps = 30.0;

// The process id keeps concurrent runs apart. Clearing the folder first drops what an earlier
// process with the same id may have left; main removes it at the end.
fs::path scratch_folder() {
    const fs::path folder = fs::temp_directory_path() / ("tavrin-bench-reanalysis-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Records one still picture `frames` times, then re-extracts that session four times and reports
// the median rate of the last three. The rate is the one each run's manifest states, not a time
// taken here.
void bench_reextraction(const fs::path& session, int frames) {
    const cv::Mat frame = tavrin::testing::face_fixture_frame();
    {
        SessionRecorder recorder(session, kVideoFps, frame.size());
        for (int i = 0; i < frames; ++i) {
            // Each timestamp is computed from the index, so truncation to whole nanoseconds does
            // not add up: frame 1 lies 33,333,333 ns after the first, frame 30 exactly one second
            // after it.
            recorder.write_frame(frame, 1'000'000'000 + static_cast<std::int64_t>(i * 1e9 / kVideoFps), i, std::nullopt);
        }
        recorder.close();
    }
    const std::atomic<bool> cancel{false};
    std::vector<double> rates;
    for (int run = 0; run < 4; ++run) {  // the first run warms up
        // Clears the derived records of the run before, so that every pass starts from the
        // recording alone.
        fs::remove_all(reanalysis_dir(session));
        const auto manifest = reextract_session(session, {}, cancel);
        if (run > 0 && manifest) rates.push_back((*manifest)["frames_per_second"].get<double>());
    }
    const auto summary = bench::summarise(rates);
    std::printf("reextraction_fps: %.1f frames/s\n", summary.median);
    std::printf("reextraction_realtime_factor: %.2f x\n", summary.median / kVideoFps);
}

void bench_redecoding(const fs::path& data, int trials) {
    ResearchStore store(data);
    Protocol protocol = fixtures::short_field_protocol(trials);
    // The vocabulary size is changed through the dictionary form and the protocol rebuilt from it,
    // which keeps the other fields of the short field protocol.
    Json fields = protocol.to_dict();
    fields["vocabulary_size"] = 20000;
    protocol = Protocol::from_dict(fields);
    const auto made = std::chrono::steady_clock::now();
    const std::string id = fixtures::store_window_session(store, store.create_participant(), protocol);
    // Storing the session is set-up, so its time goes to stderr and stays out of the figures on
    // stdout.
    std::fprintf(stderr, "stored the session in %.1f s\n", bench::elapsed_ms(made) / 1000.0);
    RedecodeRequest request;
    request.session_id = id;
    request.strategy = "field";
    const auto started = std::chrono::steady_clock::now();
    const auto record = redecode_session(store, *fixtures::shipped_pack(), request);
    const double seconds = bench::elapsed_ms(started) / 1000.0;
    // Zero trials means that no record came back, and the seconds printed next then time no
    // finished re-decoding.
    std::printf("redecode_trials: %d trials\n", record ? (*record)["trial_count"].get<int>() : 0);
    std::printf("redecode_160_trials_s: %.2f s\n", seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 150;
    const int trials = argc > 2 ? std::atoi(argv[2]) : 160;
    const fs::path folder = scratch_folder();
    fixtures::shipped_pack();  // the pack loads once, outside every timing
    bench_reextraction(folder / "session", frames);
    bench_redecoding(folder / "data", trials);
    bench::print_cores();
    fs::remove_all(folder);
    return 0;
}
