#pragma once

#include "contracts/feature_sample.hpp"
#include "contracts/response_window.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

struct StoredSession;

// Where a re-decoding takes each trial's response window from.
enum class WindowSource {
    stored_windows,       // the window files the session saved
    stored_samples,       // cut again from the samples kept with the session's video
    reextracted_samples,  // cut again from today's re-extraction of that video
};

// "windows", "stored" and "reextracted"; parse gives nothing for any other text.
std::string window_source_name(WindowSource source);
std::optional<WindowSource> parse_window_source(std::string_view text);

// The session's windows, one per stored trial (nothing where the session saved no window file).
std::vector<std::optional<ResponseWindow>> stored_windows(const StoredSession& session);

// Windows cut at each trial's onset from samples in capture order, as the live session cut them:
// through the window builder and the protocol's window lengths and quality threshold, the builder
// cleared where the session resumed after a pause.
std::vector<std::optional<ResponseWindow>> recut_windows(const StoredSession& session,
                                                         const std::vector<FeatureSample>& samples);

}  // namespace tavrin
