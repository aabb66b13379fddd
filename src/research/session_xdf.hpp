#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tavrin {

class ResearchStore;

struct SessionXdfExport {
    std::filesystem::path path;
    std::size_t feature_samples = 0;
    std::size_t nuisance_samples = 0;
    std::size_t markers = 0;
    std::size_t frames = 0;
    // A sentence for the user when the file holds less than a camera session usually gives.
    std::string note;
};

// Writes one XDF file of a session: the 189 facial channels (float32, each sample stamped with its
// capture time), the 12 nuisance values of each response window (at its onset), a string marker
// stream of the ledger (phase onsets, probes, responses, pauses, camera events, commit, reveal)
// and, when raw video was kept, the frame ledger. Times are seconds of the one monotonic clock.
// The target is checked before the session is read; the file is written through a temporary and
// renamed, so a failure leaves no partial file. A session deleted meanwhile fails with one sentence.
SessionXdfExport export_session_xdf(const ResearchStore& store, const std::string& session_id,
                                    const std::filesystem::path& path);

}  // namespace tavrin
