/*
 * Encodes named, typed fields into one byte string and wraps it in a compressed envelope with a
 * checksum. The writer appends a header and a payload per field; the reader walks the same bytes
 * with a single offset that only moves forward, so fields must be requested in the order they were
 * written. Every read passes through one bounds check, and counts are compared with the bytes left
 * before memory is allocated for them. Packing and unpacking convert between this body and the
 * stored form.
 */
#include "ml/state_io.hpp"

#include "core/error.hpp"
#include "core/files.hpp"

#include <zlib.h>

#include <array>
#include <cstring>
#include <limits>

namespace tavrin::ml {
namespace {

// These values are stored as the first byte of each field, so renumbering them would make existing
// states unreadable.
enum FieldType : std::uint8_t { kText = 1, kInt = 2, kReal = 3, kMatrix = 4, kReals = 5, kInts = 6 };

constexpr std::array<char, 8> kMagic = {'T', 'A', 'V', 'R', 'N', 'M', 'L', '1'};
constexpr std::uint32_t kFormatVersion = 1;
// 8 magic bytes, 4 for the version, 8 for the body size and 4 for the checksum make 24; the
// compressed data starts right after.
constexpr std::size_t kEnvelopeBytes = kMagic.size() + 4 + 8 + 4;
// Refuses to inflate more than this, whatever the header claims.
constexpr std::uint64_t kMaxStateBytes = 1ull << 31;

// Copies the value's bytes in the machine's own byte order, and read_raw reads them back the same
// way.
template <typename T>
void append_raw(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// memcpy is used because fields follow each other without padding, so the source address may be
// unaligned for T.
template <typename T>
T read_raw(const char* data) {
    T value{};
    std::memcpy(&value, data, sizeof(T));
    return value;
}

// zlib takes the length as a uInt, which can be narrower than size_t, so the input is fed in
// pieces of at most 1 GiB. A body of 2.5 GiB takes three rounds, each continuing from the previous
// checksum.
std::uint32_t crc_of(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size() - offset, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + offset), chunk);
        offset += chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace

void fail_corrupted_state(const std::string& detail) {
    throw Error("The saved model state is corrupted or truncated (" + detail + ").");
}

// Layout is one type byte, a two-byte key length and the key itself. The key "fitted" gives a
// 9-byte header, and with its 8-byte integer the whole field takes 17 bytes.
void StateWriter::put_header(std::uint8_t type, std::string_view key) {
    body_.push_back(static_cast<char>(type));
    append_raw<std::uint16_t>(body_, static_cast<std::uint16_t>(key.size()));
    body_.append(key);
}

void StateWriter::put_text(std::string_view key, std::string_view value) {
    put_header(kText, key);
    append_raw<std::uint64_t>(body_, value.size());
    body_.append(value);
}

void StateWriter::put_int(std::string_view key, std::int64_t value) {
    put_header(kInt, key);
    append_raw(body_, value);
}

void StateWriter::put_real(std::string_view key, double value) {
    put_header(kReal, key);
    append_raw(body_, value);
}

// The values go out in Eigen's column-major storage order, which get_matrix copies straight back
// into the same matrix type.
void StateWriter::put_matrix(std::string_view key, const Eigen::MatrixXd& value) {
    put_header(kMatrix, key);
    append_raw<std::uint64_t>(body_, static_cast<std::uint64_t>(value.rows()));
    append_raw<std::uint64_t>(body_, static_cast<std::uint64_t>(value.cols()));
    body_.append(reinterpret_cast<const char*>(value.data()), sizeof(double) * static_cast<std::size_t>(value.size()));
}

void StateWriter::put_reals(std::string_view key, std::span<const double> values) {
    put_header(kReals, key);
    append_raw<std::uint64_t>(body_, values.size());
    body_.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
}

void StateWriter::put_ints(std::string_view key, std::span<const std::int64_t> values) {
    put_header(kInts, key);
    append_raw<std::uint64_t>(body_, values.size());
    body_.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
}

// The offset never passes the end, so the subtraction cannot wrap, whereas adding a huge length to
// the offset could. The returned pointer refers into body_ and lasts only as long as that string
// is unchanged.
const char* StateReader::take(std::size_t bytes) {
    if (bytes > body_.size() - offset_) fail_corrupted_state("a field runs past the end");
    const char* data = body_.data() + offset_;
    offset_ += bytes;
    return data;
}

// Dividing the remaining bytes avoids the overflow that multiplying an untrusted count could
// cause. With 20 bytes left and 8-byte items, a count of 2 passes and 3 fails.
std::uint64_t StateReader::take_count(std::size_t item_bytes) {
    const auto count = read_raw<std::uint64_t>(take(8));
    if (count > (body_.size() - offset_) / item_bytes) fail_corrupted_state("a field runs past the end");
    return count;
}

// Consumes the header and leaves the offset at the payload. A wrong type fails even when the key
// matches.
void StateReader::expect_header(std::uint8_t type, std::string_view key) {
    const auto found_type = static_cast<std::uint8_t>(*take(1));
    const auto length = read_raw<std::uint16_t>(take(2));
    const std::string_view found_key(take(length), length);
    if (found_type != type || found_key != key) {
        fail_corrupted_state("expected field '" + std::string(key) + "', found '" + std::string(found_key) + "'");
    }
}

std::string StateReader::get_text(std::string_view key) {
    expect_header(kText, key);
    const auto length = take_count(1);
    return std::string(take(length), length);
}

std::int64_t StateReader::get_int(std::string_view key) {
    expect_header(kInt, key);
    return read_raw<std::int64_t>(take(8));
}

std::int64_t StateReader::get_int(std::string_view key, std::int64_t low, std::int64_t high) {
    const auto value = get_int(key);
    if (value < low || value > high) fail_corrupted_state("field '" + std::string(key) + "' is out of range");
    return value;
}

double StateReader::get_real(std::string_view key) {
    expect_header(kReal, key);
    return read_raw<double>(take(8));
}

Eigen::MatrixXd StateReader::get_matrix(std::string_view key) {
    expect_header(kMatrix, key);
    const auto rows = read_raw<std::uint64_t>(take(8));
    const auto cols = read_raw<std::uint64_t>(take(8));
    const std::size_t available = (body_.size() - offset_) / sizeof(double);
    // Division again keeps rows times cols from overflowing. With 100 bytes left, 12 doubles fit,
    // so 3 rows allow at most 4 columns.
    if (rows > available || (rows > 0 && cols > available / rows)) fail_corrupted_state("a field runs past the end");
    Eigen::MatrixXd value(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(value.size());
    if (bytes > 0) std::memcpy(value.data(), take(bytes), bytes);
    return value;
}

Eigen::MatrixXd StateReader::get_matrix(std::string_view key, Eigen::Index rows, Eigen::Index cols) {
    auto value = get_matrix(key);
    if (value.rows() != rows || value.cols() != cols) fail_corrupted_state("field '" + std::string(key) + "' has the wrong shape");
    return value;
}

std::vector<double> StateReader::get_reals(std::string_view key) {
    expect_header(kReals, key);
    const auto count = take_count(sizeof(double));
    std::vector<double> values(count);
    if (count > 0) std::memcpy(values.data(), take(count * sizeof(double)), count * sizeof(double));
    return values;
}

std::vector<std::int64_t> StateReader::get_ints(std::string_view key) {
    expect_header(kInts, key);
    const auto count = take_count(sizeof(std::int64_t));
    std::vector<std::int64_t> values(count);
    if (count > 0) std::memcpy(values.data(), take(count * sizeof(std::int64_t)), count * sizeof(std::int64_t));
    return values;
}

// Sixteen levels may be open at once; entering a seventeenth fails.
void StateReader::enter_nested() {
    if (++nesting_ > 16) fail_corrupted_state("estimators nested too deeply");
}

void StateReader::expect_end() const {
    if (!at_end()) fail_corrupted_state("unexpected data after the last field");
}

std::string pack_state(const StateWriter& writer) {
    const std::string& body = writer.body();
    uLongf bound = compressBound(static_cast<uLong>(body.size()));
    std::string compressed(bound, '\0');
    // bound goes in as the buffer's capacity and comes back as the number of bytes written, hence
    // the resize below.
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &bound, reinterpret_cast<const Bytef*>(body.data()),
                  static_cast<uLong>(body.size()), 6) != Z_OK) {
        throw Error("The model state could not be compressed.");
    }
    compressed.resize(bound);
    std::string out(kMagic.data(), kMagic.size());
    append_raw<std::uint32_t>(out, kFormatVersion);
    // Size and checksum describe the uncompressed body, so unpacking can check them only against
    // the inflated result.
    append_raw<std::uint64_t>(out, body.size());
    append_raw<std::uint32_t>(out, crc_of(body));
    out += compressed;
    return out;
}

// Checks run from cheap to costly: length and magic, version, claimed size, inflation, checksum.
// The length test comes first so that the fixed header reads stay inside the input.
StateReader unpack_state(std::string_view bytes) {
    if (bytes.size() < kEnvelopeBytes || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
        fail_corrupted_state("not a model state file");
    }
    const char* header = bytes.data() + kMagic.size();
    const auto version = read_raw<std::uint32_t>(header);
    if (version != kFormatVersion) {
        throw Error("The saved model state has format version " + std::to_string(version) +
                    ", which this version of Tavrin cannot read.");
    }
    const auto raw_size = read_raw<std::uint64_t>(header + 4);
    const auto expected_crc = read_raw<std::uint32_t>(header + 12);
    const std::string_view compressed = bytes.substr(kEnvelopeBytes);
    // Deflate cannot expand more than about 1032 to 1, so a larger claim is damage.
    if (raw_size > kMaxStateBytes || raw_size > compressed.size() * 1032ull + 64) fail_corrupted_state("impossible size");
    // Allocated only once the claimed size is plausible: 100 compressed bytes can claim at most
    // 103264.
    std::string body(raw_size, '\0');
    uLongf produced = static_cast<uLongf>(raw_size);
    const int status = uncompress(reinterpret_cast<Bytef*>(body.data()), &produced,
                                  reinterpret_cast<const Bytef*>(compressed.data()), static_cast<uLong>(compressed.size()));
    // A stream can end properly yet yield fewer bytes than claimed, so the status alone is not
    // enough.
    if (status != Z_OK || produced != raw_size) fail_corrupted_state("the compressed data is damaged");
    if (crc_of(body) != expected_crc) fail_corrupted_state("checksum mismatch");
    return StateReader(std::move(body));
}

void write_state_file(const std::filesystem::path& path, const StateWriter& writer) {
    write_file_atomic(path, pack_state(writer));
}

StateReader read_state_file(const std::filesystem::path& path) {
    return unpack_state(read_file(path, kMaxStateBytes));
}

}  // namespace tavrin::ml
