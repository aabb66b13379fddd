/*
 * Serialises streams into one growing byte string in XDF's chunk layout. The constructor puts down
 * the magic and file header; after that each call appends complete chunks, so the order of calls
 * is the order in the file. A stream must be added before its samples, and its running count and
 * first and last times are kept aside until the footer is written. The three sample methods share
 * the same checks and chunking and differ only in how one row of values is appended.
 */
#include "research/xdf_writer.hpp"

#include "core/error.hpp"
#include "research/markup_escape.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>

namespace tavrin {

namespace {

static_assert(std::endian::native == std::endian::little, "XDF is little-endian; this writer copies memory as it is");

// Samples per chunk: readers load a chunk at once, so chunks stay small.
constexpr std::size_t kChunkSamples = 1024;

// Chunk tags fixed by the XDF format; tag 5, its boundary chunk, is not used here.
constexpr std::uint16_t kFileHeader = 1;
constexpr std::uint16_t kStreamHeader = 2;
constexpr std::uint16_t kSamples = 3;
constexpr std::uint16_t kClockOffset = 4;
constexpr std::uint16_t kStreamFooter = 6;

// Copies the value's raw bytes, so T must be trivially copyable. Callers name T explicitly,
// because its size is the field width in the file and must not follow from the argument's type.
template <typename T>
void put(std::string& out, T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.append(raw, sizeof(T));
}

// XDF's variable-length integer: a byte giving the width (1, 4 or 8), then the value.
void put_length(std::string& out, std::uint64_t value) {
    // 255 takes two bytes, 01 FF; 256 takes five, 04 00 01 00 00.
    if (value <= 0xFF) {
        put<std::uint8_t>(out, 1);
        put<std::uint8_t>(out, static_cast<std::uint8_t>(value));
    } else if (value <= 0xFFFFFFFFull) {
        put<std::uint8_t>(out, 4);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(value));
    } else {
        put<std::uint8_t>(out, 8);
        put<std::uint64_t>(out, value);
    }
}

// to_chars ignores the locale and gives the shortest text that reads back as the same double, so a
// decimal comma cannot slip into the XML. Such text fits well within 64 characters.
std::string number_text(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Only the text is escaped; the name must already be a valid tag.
std::string element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + xml_escape(text) + "</" + name + ">";
}

std::string header_xml(const XdfStreamInfo& info, std::uint32_t id) {
    std::string xml = "<?xml version=\"1.0\"?><info>";
    xml += element("name", info.name) + element("type", info.type);
    xml += element("channel_count", std::to_string(info.channels.size()));
    xml += element("nominal_srate", number_text(info.nominal_srate));
    xml += element("channel_format", info.channel_format);
    xml += element("source_id", info.source_id) + element("version", "1.1");
    // The creation time is a constant, so equal input gives equal bytes. The stream number in the
    // uid keeps two streams with the same source_id apart.
    xml += element("created_at", "0") + element("uid", info.source_id + "-" + std::to_string(id));
    xml += element("session_id", info.session_id) + element("hostname", "localhost");
    xml += "<desc><channels>";
    for (const XdfChannel& channel : info.channels) {
        xml += "<channel>" + element("label", channel.label) + element("unit", channel.unit) +
               element("type", channel.type) + "</channel>";
    }
    xml += "</channels><acquisition><manufacturer>Tavrin</manufacturer></acquisition></desc></info>";
    return xml;
}

}  // namespace

std::string xml_escape(const std::string& text) { return escape_markup(text, "&apos;"); }

XdfWriter::XdfWriter() {
    bytes_ = "XDF:";
    add_chunk(kFileHeader, "<?xml version=\"1.0\"?><info><version>1.0</version></info>");
}

void XdfWriter::add_chunk(std::uint16_t tag, const std::string& content) {
    // The length covers the two tag bytes and the content but not itself: a clock offset chunk
    // with 20 bytes of content records 22.
    put_length(bytes_, content.size() + sizeof(std::uint16_t));
    put<std::uint16_t>(bytes_, tag);
    bytes_ += content;
}

std::uint32_t XdfWriter::add_stream(const XdfStreamInfo& info) {
    // Checked before streams_ changes, so a refused stream uses up no id.
    if (info.channels.empty()) throw InvalidArgument("An XDF stream needs at least one channel");
    const auto id = static_cast<std::uint32_t>(streams_.size() + 1);
    streams_.push_back(StreamState{info.channels.size(), info.channel_format, 0, 0.0, 0.0});
    std::string content;
    put<std::uint32_t>(content, id);
    add_chunk(kStreamHeader, content + header_xml(info, id));
    return id;
}

// Shared gate of the sample methods, passed before any byte is appended, so a refused call leaves
// the output unchanged. With 3 channels, 100 time stamps need exactly 300 values. The returned
// reference points into streams_ and holds only until the next add_stream.
XdfWriter::StreamState& XdfWriter::state(std::uint32_t stream, const char* format, std::size_t values,
                                         std::size_t samples) {
    if (stream == 0 || stream > streams_.size()) throw InvalidArgument("Unknown XDF stream");
    StreamState& found = streams_[stream - 1];
    if (found.format != format) throw InvalidArgument("XDF samples do not match the stream's channel format");
    if (values != samples * found.channels) throw InvalidArgument("XDF samples do not match the stream's channel count");
    return found;
}

// Takes the first and last entries as they come, without searching for extremes, so batches must
// arrive in time order for the footer to be right. An empty batch changes nothing.
void XdfWriter::note_times(StreamState& stream, std::span<const double> times_s) {
    if (times_s.empty()) return;
    if (stream.samples == 0) stream.first_s = times_s.front();
    stream.last_s = times_s.back();
    stream.samples += times_s.size();
}

void XdfWriter::add_sample_chunks(std::uint32_t stream, std::span<const double> times_s,
                                  const std::function<void(std::string&, std::size_t)>& put_values) {
    for (std::size_t start = 0; start < times_s.size(); start += kChunkSamples) {
        // 2500 samples become chunks of 1024, 1024 and 452; an empty batch writes no chunk.
        const std::size_t count = std::min(kChunkSamples, times_s.size() - start);
        std::string content;
        put<std::uint32_t>(content, stream);
        put_length(content, count);
        for (std::size_t i = start; i < start + count; ++i) {
            // The byte 8 announces an eight-byte time stamp; each sample carries its own, so
            // irregular streams need no special case.
            put<std::uint8_t>(content, 8);
            put<double>(content, times_s[i]);
            put_values(content, i);
        }
        add_chunk(kSamples, content);
    }
}

void XdfWriter::add_float_samples(std::uint32_t stream, std::span<const double> times_s, std::span<const float> values) {
    StreamState& target = state(stream, "float32", values.size(), times_s.size());
    const std::size_t width = target.channels * sizeof(float);
    add_sample_chunks(stream, times_s, [&](std::string& out, std::size_t i) {
        // Copies one whole row at its byte offset: with 3 float channels a row is 12 bytes, so
        // sample 2 starts at byte 24.
        out.append(reinterpret_cast<const char*>(values.data()) + i * width, width);
    });
    note_times(target, times_s);
}

void XdfWriter::add_double_samples(std::uint32_t stream, std::span<const double> times_s, std::span<const double> values) {
    StreamState& target = state(stream, "double64", values.size(), times_s.size());
    const std::size_t width = target.channels * sizeof(double);
    add_sample_chunks(stream, times_s, [&](std::string& out, std::size_t i) {
        out.append(reinterpret_cast<const char*>(values.data()) + i * width, width);
    });
    note_times(target, times_s);
}

void XdfWriter::add_string_samples(std::uint32_t stream, std::span<const double> times_s,
                                   std::span<const std::string> values) {
    StreamState& target = state(stream, "string", values.size(), times_s.size());
    add_sample_chunks(stream, times_s, [&](std::string& out, std::size_t i) {
        for (std::size_t c = 0; c < target.channels; ++c) {
            const std::string& text = values[i * target.channels + c];
            // Strings vary in size, so each one carries its own length, counted in bytes.
            put_length(out, text.size());
            out += text;
        }
    });
    note_times(target, times_s);
}

void XdfWriter::finish_stream(std::uint32_t stream) {
    if (stream == 0 || stream > streams_.size()) throw InvalidArgument("Unknown XDF stream");
    const StreamState& target = streams_[stream - 1];
    std::string offset;
    put<std::uint32_t>(offset, stream);
    // The offset is recorded at the stream's last sample time, so samples must be complete before
    // this call. A stream without samples gets times and count of 0.
    put<double>(offset, target.last_s);
    put<double>(offset, 0.0);
    add_chunk(kClockOffset, offset);
    std::string footer;
    put<std::uint32_t>(footer, stream);
    footer += "<?xml version=\"1.0\"?><info>" + element("first_timestamp", number_text(target.first_s)) +
              element("last_timestamp", number_text(target.last_s)) +
              element("sample_count", std::to_string(target.samples)) + "<clock_offsets><offset>" +
              element("time", number_text(target.last_s)) + element("value", "0") +
              "</offset></clock_offsets></info>";
    add_chunk(kStreamFooter, footer);
}

}  // namespace tavrin
