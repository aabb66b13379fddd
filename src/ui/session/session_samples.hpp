#pragma once

#include "contracts/feature_sample.hpp"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::ui {

// The file name of a session's live-sample chunk: "signals_00000.npz", "signals_00001.npz", ...
std::string sample_chunk_name(int chunk);

// Writes one chunk: capture_ns and processed_ns (int64), values (float32, samples x features),
// quality (float64) and flags (fixed-width text, each sample's flags joined by ";").
void write_sample_chunk(const std::filesystem::path& file, const std::vector<FeatureSample>& samples);

// The live samples of a running camera session, kept on the camera's processing thread and
// written to the session's folder in chunks of 300. The session being recorded is set from the
// GUI thread and read under the same lock as the buffer, so the camera threads never look at
// the worker.
class SessionSamples {
public:
    static constexpr std::size_t kChunkSamples = 300;

    // Samples from now on belong to this session (its id and folder); none stops keeping them.
    void record_into(const std::string& session_id, const std::filesystem::path& session_dir);
    void stop_recording();
    std::optional<std::string> recording_session() const;

    // Processing thread: keeps the sample when a session is recorded and writes a full chunk.
    // A failed write loses that chunk only and reaches the caller.
    void add(const FeatureSample& sample);
    // Any thread: writes what is buffered; the chunk numbering of the session continues.
    void flush();

private:
    void flush_locked();

    mutable std::recursive_mutex mutex_;
    std::optional<std::string> recording_;  // guarded by mutex_, like everything below
    std::filesystem::path recording_dir_;
    std::optional<std::string> buffer_session_;
    std::filesystem::path buffer_dir_;
    std::vector<FeatureSample> buffer_;
    int chunk_ = 0;
};

}  // namespace tavrin::ui
