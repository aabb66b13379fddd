/*
 * Supplies a response window per stored trial, either read from the session's window files or cut
 * again from a stream of feature samples. Both ways return a vector parallel to session.trials,
 * with an empty entry where there is no window. recut_windows replays the samples through one
 * WindowBuilder in a single forward pass.
 */
#include "reanalysis/trial_windows.hpp"

#include "experiments/trial_observation.hpp"
#include "reanalysis/stored_session.hpp"
#include "signals/window_builder.hpp"
#include "storage/window_file.hpp"

#include <algorithm>
#include <filesystem>

namespace tavrin {

std::string window_source_name(WindowSource source) {
    switch (source) {
        case WindowSource::stored_samples: return "stored";
        case WindowSource::reextracted_samples: return "reextracted";
        // Leaves the switch for the shared return below. Without a default label, compilers can
        // warn when a new source is not handled here.
        case WindowSource::stored_windows: break;
    }
    return "windows";
}

std::optional<WindowSource> parse_window_source(std::string_view text) {
    // Compares against window_source_name, so each text is spelled in one place; a new source must
    // be added to this list to be parsed.
    for (const WindowSource source :
         {WindowSource::stored_windows, WindowSource::stored_samples, WindowSource::reextracted_samples}) {
        if (text == window_source_name(source)) return source;
    }
    return std::nullopt;
}

std::vector<std::optional<ResponseWindow>> stored_windows(const StoredSession& session) {
    std::vector<std::optional<ResponseWindow>> windows;
    for (const StoredTrial& trial : session.trials) {
        // The file is numbered by attempt_index, not by the trial's position or trial_index.
        const std::filesystem::path file = session.folder / window_file_name(trial.attempt_index);
        if (std::filesystem::is_regular_file(file)) windows.emplace_back(read_window_file(file));
        else windows.emplace_back();
    }
    return windows;
}

std::vector<std::optional<ResponseWindow>> recut_windows(const StoredSession& session,
                                                         const std::vector<FeatureSample>& samples) {
    const auto response_ns = static_cast<std::int64_t>(session.protocol.integer("response_ms")) * 1'000'000;
    std::vector<std::int64_t> resumed = session.resumed_ns;
    std::sort(resumed.begin(), resumed.end());
    WindowBuilder builder;
    std::size_t next_sample = 0;
    std::size_t next_resume = 0;
    std::vector<std::optional<ResponseWindow>> windows;
    for (const StoredTrial& trial : session.trials) {
        const std::int64_t end_ns = trial.onset_ns + response_ns;
        // Feeds samples up to the window's end, including those between trials that precede the
        // onset. next_sample never goes back, so trials must come in order of onset and samples in
        // order of capture.
        while (next_sample < samples.size() && samples[next_sample].capture_ns <= end_ns) {
            const FeatureSample& sample = samples[next_sample++];
            // A recovery cleared the live buffer: the next window got a fresh baseline.
            bool cleared = false;
            // With a resume at 50 and samples at 40 and 60, the builder is cleared just before 60
            // is added. Several resumes between two samples lead to one clear.
            while (next_resume < resumed.size() && resumed[next_resume] <= sample.capture_ns) {
                ++next_resume;
                cleared = true;
            }
            if (cleared) builder.clear();
            builder.add(sample);
        }
        windows.emplace_back(protocol_window(builder, session.protocol, trial.onset_ns));
    }
    return windows;
}

}  // namespace tavrin
