/*
 * Buffers live samples under one lock and writes them as numbered npz chunks: add appends to
 * buffer_, and flush_locked hands the batch to write_sample_chunk. recording_ names the session
 * new samples belong to, while buffer_session_ names the one the buffered samples came from. Only
 * add brings the two together, so samples left after stop_recording can still be flushed, but that
 * must happen before another session's first sample arrives.
 */
#include "ui/session/session_samples.hpp"

#include "core/error.hpp"
#include "core/npz.hpp"

#include <cstdio>

namespace tavrin::ui {

std::string sample_chunk_name(int chunk) {
    char name[32];
    std::snprintf(name, sizeof name, "signals_%05d.npz", chunk);
    return name;
}

void write_sample_chunk(const std::filesystem::path& file, const std::vector<FeatureSample>& samples) {
    const std::size_t count = samples.size();
    // The first sample sets the row width; an empty batch gives arrays with zero rows.
    const std::size_t features = count ? samples.front().values.size() : 0;
    std::vector<std::int64_t> capture_ns, processed_ns;
    std::vector<float> values;
    std::vector<double> quality;
    std::vector<std::string> flags;
    values.reserve(count * features);
    for (const FeatureSample& sample : samples) {
        // values is one flat array read back as count x features, so a single odd length would
        // shift every later row. Throwing here leaves no file written.
        if (sample.values.size() != features) throw InvalidArgument("Feature samples of one chunk differ in length");
        capture_ns.push_back(sample.capture_ns);
        processed_ns.push_back(sample.processed_ns);
        values.insert(values.end(), sample.values.begin(), sample.values.end());
        quality.push_back(sample.quality);
        std::string joined;
        for (const std::string& flag : sample.flags) joined += (joined.empty() ? "" : ";") + flag;
        flags.push_back(std::move(joined));
    }
    write_npz(file,
              {{"capture_ns", NpyArray::from(capture_ns, {count})},
               {"processed_ns", NpyArray::from(processed_ns, {count})},
               {"values", NpyArray::from(values, {count, features})},
               {"quality", NpyArray::from(quality, {count})},
               {"flags", NpyArray::texts(flags)}},
              NpzCompression::Deflate);
}

void SessionSamples::record_into(const std::string& session_id, const std::filesystem::path& session_dir) {
    const std::lock_guard lock(mutex_);
    recording_ = session_id;
    recording_dir_ = session_dir;
}

void SessionSamples::stop_recording() {
    const std::lock_guard lock(mutex_);
    recording_.reset();
}

std::optional<std::string> SessionSamples::recording_session() const {
    const std::lock_guard lock(mutex_);
    return recording_;
}

void SessionSamples::add(const FeatureSample& sample) {
    const std::lock_guard lock(mutex_);
    if (!recording_) return;
    // A different session id drops whatever the earlier session left unflushed and restarts at
    // chunk 0. Stopping and resuming the same id keeps the buffer and the numbering.
    if (recording_ != buffer_session_) {
        buffer_session_ = recording_;
        buffer_dir_ = recording_dir_;
        buffer_.clear();
        chunk_ = 0;
    }
    buffer_.push_back(sample);
    if (buffer_.size() >= kChunkSamples) flush_locked();
}

void SessionSamples::flush() {
    const std::lock_guard lock(mutex_);
    flush_locked();
}

void SessionSamples::flush_locked() {
    if (buffer_.empty() || !buffer_session_) return;
    std::vector<FeatureSample> taken;
    // The buffer is emptied before the write, so if that throws, the same samples are not retried
    // and chunk_ stays put for the next batch.
    taken.swap(buffer_);
    write_sample_chunk(buffer_dir_ / sample_chunk_name(chunk_), taken);
    ++chunk_;
}

}  // namespace tavrin::ui
