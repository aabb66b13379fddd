#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tavrin {

// One channel's meta-data as the XDF/LSL conventions name it.
struct XdfChannel {
    std::string label;
    std::string unit;
    std::string type;
};

struct XdfStreamInfo {
    std::string name;
    std::string type;            // content type, e.g. "Markers"
    std::string channel_format;  // "float32", "double64" or "string"
    double nominal_srate = 0.0;  // 0 for irregular streams
    std::string source_id;
    std::string session_id;
    std::vector<XdfChannel> channels;  // one entry per channel
};

// Builds an XDF 1.0 file in memory: the magic, a file header, then per stream a header, sample
// chunks with every sample's time stamp (seconds), a zero clock offset and a footer. Streams are
// numbered from 1 in the order they are added. Times are on one clock, so every offset is zero.
class XdfWriter {
public:
    XdfWriter();

    // Adds a stream header and returns the stream's id.
    std::uint32_t add_stream(const XdfStreamInfo& info);
    // `values` holds samples x channels in row order.
    void add_float_samples(std::uint32_t stream, std::span<const double> times_s, std::span<const float> values);
    void add_double_samples(std::uint32_t stream, std::span<const double> times_s, std::span<const double> values);
    void add_string_samples(std::uint32_t stream, std::span<const double> times_s, std::span<const std::string> values);
    // A zero clock offset and the footer with first and last time and sample count. Call once per
    // stream after its samples.
    void finish_stream(std::uint32_t stream);

    const std::string& bytes() const { return bytes_; }

private:
    struct StreamState {
        std::size_t channels = 0;
        std::string format;
        std::uint64_t samples = 0;
        double first_s = 0.0;
        double last_s = 0.0;
    };
    StreamState& state(std::uint32_t stream, const char* format, std::size_t values, std::size_t samples);
    void note_times(StreamState& stream, std::span<const double> times_s);
    void add_chunk(std::uint16_t tag, const std::string& content);
    // Sample chunks of at most kChunkSamples samples, each with its time stamp then its values.
    void add_sample_chunks(std::uint32_t stream, std::span<const double> times_s,
                           const std::function<void(std::string&, std::size_t)>& put_values);

    std::string bytes_;
    std::vector<StreamState> streams_;
};

// Escapes &, <, >, " and ' for XML text.
std::string xml_escape(const std::string& text);

}  // namespace tavrin
