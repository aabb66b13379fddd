/*
 * Turns NumPy's .npy bytes into typed arrays in memory and back. read_npy and parse_npy wrap their
 * source in a ByteReader and hand it to read_npy_stream, which gets a bounded header from
 * read_npy_header, fills the data buffer, and checks the values of boolean and text arrays before
 * it builds the NpyArray. The reader only moves forward, so these steps must keep the order of the
 * file's layout. Writing puts a padded text header in front of the array's bytes, which are copied
 * unchanged. Text is held as padded UTF-32 and converted from and to UTF-8 in the two texts
 * methods.
 */
#include "core/npy.hpp"

#include "core/error.hpp"
#include "core/files.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

// Element bytes are copied between file and memory without swapping, so a big-endian build would
// silently misread numbers; it fails here instead.
static_assert(std::endian::native == std::endian::little, "NPY data is handled as little-endian in memory");

namespace {

// The hex escape ends at 'N', which is no hex digit, so the constant is six bytes long and the
// version bytes follow at offsets 6 and 7.
constexpr std::string_view kMagic = "\x93NUMPY";
// numpy itself writes headers of a few hundred bytes and refuses to read ones above 10,000.
constexpr std::uint64_t kMaxHeaderBytes = 1u << 16;
// Buffers start this small and double as bytes arrive, so a promise costs nothing until kept.
constexpr std::size_t kFirstChunkBytes = 1u << 16;

// Being noreturn lets functions with a result, such as dtype_from_descr, end in a call to this
// without a return statement.
[[noreturn]] void refuse(const std::string& why) { throw Error("Invalid NPY file: " + why); }

// UTF-8 to code points; a malformed sequence becomes U+FFFD, as everywhere text is shown.
std::u32string utf8_to_utf32(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot
        // start a sequence, such as a stray continuation byte 0x80.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t code_point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        // The length test comes before the loop so that a sequence cut off by the end of the text
        // is never read past it.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29
            // = 0xE9.
            code_point = (code_point << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, this is the least code point that needs that many bytes. It
        // rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code_point >= smallest[length] && code_point <= 0x10FFFF &&
                !(code_point >= 0xD800 && code_point <= 0xDFFF);
        out.push_back(valid ? code_point : U'\uFFFD');
        // A bad sequence advances by one byte only, so a valid character right after a broken lead
        // byte is still decoded. C0 80 therefore gives two replacement characters.
        i += valid ? length : 1;
    }
    return out;
}

// Picks the shortest UTF-8 form for each code point, for example U+20AC becomes E2 82 AC. It does
// no range or surrogate checks of its own; arrays read from a stream have been through
// check_code_points first.
std::string utf32_to_utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A tiny reader for the Python dict literal of the NPY header.
class HeaderReader {
public:
    explicit HeaderReader(std::string_view text) : text_(text) {}

    void skip_space() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    // Skips white space first and keeps that progress even when the character does not match, so a
    // failed consume can be followed by another attempt at the same token.
    bool consume(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!consume(c)) refuse(std::string("header expected '") + c + "'");
    }
    // Accepts either quote character and ends at the next one of the same kind. Escapes are not
    // interpreted: a backslash stays in the value as an ordinary character.
    std::string string_literal() {
        skip_space();
        if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '"')) refuse("header expected a string");
        const char quote = text_[pos_++];
        const auto end = text_.find(quote, pos_);
        if (end == std::string_view::npos) refuse("header has an unterminated string");
        std::string value(text_.substr(pos_, end - pos_));
        pos_ = end + 1;
        return value;
    }
    // pos_ never exceeds the text's length, so substr yields a short or empty view near the end
    // and the comparison simply fails.
    bool boolean() {
        skip_space();
        if (text_.substr(pos_, 4) == "True") {
            pos_ += 4;
            return true;
        }
        if (text_.substr(pos_, 5) == "False") {
            pos_ += 5;
            return false;
        }
        refuse("header expected True or False");
    }
    // Reads one unsigned decimal axis length. A sign or any other non-digit leaves digits at 0 and
    // is refused.
    std::size_t extent() {
        skip_space();
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            value = value * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
            // Testing after each digit keeps value below 2^31 before the next multiplication, so
            // the 64-bit arithmetic cannot wrap however many digits the header holds.
            if (value > NPY_MAX_EXTENT) refuse("shape entry is too large");
            ++pos_;
            ++digits;
        }
        if (pos_ < text_.size() && text_[pos_] == 'L') ++pos_;  // Python 2 long suffix
        if (digits == 0) refuse("header expected a shape entry");
        return static_cast<std::size_t>(value);
    }
    // Accepts "()", "(3,)", "(2, 3)" and also "(3)", which is read as one dimension. A comma may
    // come before the closing parenthesis but not directly after the opening one.
    std::vector<std::size_t> tuple() {
        expect('(');
        std::vector<std::size_t> items;
        if (consume(')')) return items;
        for (;;) {
            items.push_back(extent());
            // Checked as the items arrive, so a long list is refused at its 33rd entry instead of
            // being collected first.
            if (items.size() > 32) refuse("shape has too many dimensions");
            if (consume(')')) return items;
            expect(',');
            if (consume(')')) return items;
        }
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

DType dtype_from_descr(const std::string& descr);

// The element type together with its width in code points, which stays 0 for numbers and booleans.
struct ElementType {
    DType dtype = DType::Float64;
    std::size_t text_width = 0;
};

// "U" followed by a width of 1 to 2^20 code points, or none.
std::optional<std::size_t> text_width_of(const std::string& code) {
    // At most 8 characters means at most 7 digits, so width stays below 10,000,000 and cannot
    // overflow before the range test below.
    if (code.size() < 2 || code.size() > 8 || code[0] != 'U') return std::nullopt;
    std::size_t width = 0;
    for (std::size_t i = 1; i < code.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(code[i]))) return std::nullopt;
        width = width * 10 + static_cast<std::size_t>(code[i] - '0');
    }
    if (width == 0 || width > (1u << 20)) return std::nullopt;
    return width;
}

// Splits off text types, whose width is part of the name, and passes the rest to dtype_from_descr.
// "<U12" gives Unicode with width 12; "<f4" gives Float32 with width 0.
ElementType element_type_from_descr(const std::string& descr) {
    if (descr.find('O') != std::string::npos) refuse("object arrays are not supported");
    if (descr.size() < 2) refuse("unsupported element type '" + descr + "'");
    const char order = descr[0];
    const std::string code = descr.substr(1);
    if (const auto width = text_width_of(code)) {
        // Text counts as big-endian unless its order mark is '<' or '=', so '|' is refused here as
        // well.
        if (order != '<' && order != '=') refuse("big-endian text is not supported");
        return {DType::Unicode, *width};
    }
    return {dtype_from_descr(descr), 0};
}

// Splits the name into an order mark and a type code, so "<i4" is '<' and "i4". A name without an
// order mark, such as "f4", fails because 'f' is not one of the accepted marks.
DType dtype_from_descr(const std::string& descr) {
    if (descr.find('O') != std::string::npos) refuse("object arrays are not supported");
    if (descr.size() < 2) refuse("unsupported element type '" + descr + "'");
    const char order = descr[0];
    const std::string code = descr.substr(1);
    // Byte order has no meaning for one-byte elements, so '>' is accepted for them and refused for
    // wider ones.
    if (order == '>' && code != "u1" && code != "b1" && code != "i1") refuse("big-endian data is not supported");
    if (order != '<' && order != '|' && order != '=' && order != '>') refuse("unsupported element type '" + descr + "'");
    if (code == "f4") return DType::Float32;
    if (code == "f8") return DType::Float64;
    if (code == "i2") return DType::Int16;
    if (code == "i4") return DType::Int32;
    if (code == "i8") return DType::Int64;
    if (code == "u1") return DType::UInt8;
    if (code == "b1") return DType::Bool;
    refuse("unsupported element type '" + descr + "'");
}

// Assembles an unsigned number from its lowest byte up: 76 00 in hex gives 118. The caller must
// make sure that offset + width lies within bytes.
std::uint64_t read_le(std::string_view bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint64_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
    }
    return value;
}

// Magic, version and the header length field: 10 bytes for version 1, 12 for versions 2 and 3.
struct Preamble {
    std::size_t bytes = 0;
    std::uint64_t header_length = 0;
};

// Checks the magic before the length, so a short file of another kind is reported as lacking the
// magic and not as truncated. Only the major version decides the layout; the minor version byte at
// offset 7 is not looked at.
Preamble parse_preamble(std::string_view bytes) {
    if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic) refuse("missing NPY magic");
    if (bytes.size() < 10) refuse("file is truncated inside the header");
    const auto major = static_cast<unsigned char>(bytes[6]);
    std::size_t length_width = 0;
    if (major == 1) length_width = 2;
    else if (major == 2 || major == 3) length_width = 4;
    else refuse("unsupported format version " + std::to_string(major));
    const std::size_t prefix = 8 + length_width;
    if (bytes.size() < prefix) refuse("file is truncated inside the header");
    const std::uint64_t header_length = read_le(bytes, 8, length_width);
    // The length is bounded here because read_npy_header allocates a buffer of this size right
    // afterwards.
    if (header_length > kMaxHeaderBytes) refuse("header is too long");
    return {prefix, header_length};
}

// The dict literal after the preamble: element type, order and shape.
NpyHeader parse_header_text(std::string_view header, std::size_t preamble_bytes, std::uint64_t max_data_bytes) {
    // Runs before parsing, so keys and type names quoted in later error messages are plain ASCII.
    for (const char c : header) {
        if (static_cast<unsigned char>(c) >= 0x80) refuse("header is not ASCII");
    }
    HeaderReader reader(header);
    reader.expect('{');
    std::optional<std::string> descr;
    std::optional<bool> fortran;
    std::optional<std::vector<std::size_t>> shape;
    // Keys may come in any order, and the last of a repeated key wins. Parsing stops at the
    // closing brace, so the padding spaces and line break after it are not examined.
    while (!reader.consume('}')) {
        const std::string key = reader.string_literal();
        reader.expect(':');
        if (key == "descr") descr = reader.string_literal();
        else if (key == "fortran_order") fortran = reader.boolean();
        else if (key == "shape") shape = reader.tuple();
        else refuse("header has unknown key '" + key + "'");
        if (!reader.consume(',')) {
            reader.expect('}');
            break;
        }
    }
    // The optionals tell a missing key from a legitimate value such as False or the empty shape of
    // a 0-d array.
    if (!descr || !fortran || !shape) refuse("header lacks descr, fortran_order or shape");
    if (*fortran) refuse("Fortran-ordered arrays are not supported");

    NpyHeader parsed;
    const ElementType element = element_type_from_descr(*descr);
    parsed.dtype = element.dtype;
    parsed.text_width = element.text_width;
    parsed.shape = *shape;
    parsed.header_bytes = preamble_bytes + static_cast<std::size_t>(header.size());
    std::uint64_t total = item_size(parsed.dtype) * (parsed.dtype == DType::Unicode ? parsed.text_width : 1);
    for (const auto extent : parsed.shape) {
        // Dividing the limit instead of multiplying first keeps total from overflowing. With a
        // limit of 100 bytes and 8-byte elements, an extent of 12 passes (8 <= 100 / 12 = 8) and
        // 13 is refused (8 > 7). A zero extent skips the division and makes the total 0.
        if (extent != 0 && total > max_data_bytes / extent) refuse("array is too large");
        total *= extent;
    }
    // Still needed after the loop: a 0-d array has no extents, so its single element is compared
    // with the limit only here.
    if (total > max_data_bytes) refuse("array is too large");
    parsed.data_bytes = static_cast<std::size_t>(total);
    return parsed;
}

// Reads `count` bytes, or fewer at the end of the stream.
std::size_t read_up_to(const ByteReader& read, std::byte* into, std::size_t count) {
    std::size_t got = 0;
    // A reader may return fewer bytes than asked without being at its end, so only a return of 0
    // ends the loop early.
    while (got < count) {
        const std::size_t n = read(into + got, count - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

// Returns a shorter string when the stream ends early; callers compare its size with what they
// asked for.
std::string read_text(const ByteReader& read, std::size_t count) {
    std::string text(count, '\0');
    text.resize(read_up_to(read, reinterpret_cast<std::byte*>(text.data()), count));
    return text;
}

// Reads exactly `count` bytes into a buffer that grows only as they arrive.
std::vector<std::byte> read_growing(const ByteReader& read, std::size_t count) {
    std::vector<std::byte> data;
    std::size_t got = 0;
    while (got < count) {
        // Every round fills the buffer completely or throws, so got equals the size at each
        // growth. For a count of 200,000 the sizes are 65,536, then 131,072, then 200,000.
        if (got == data.size()) data.resize(std::min(count, std::max(kFirstChunkBytes, 2 * data.size())));
        const std::size_t n = read_up_to(read, data.data() + got, data.size() - got);
        got += n;
        if (got < data.size()) refuse("data is truncated");
    }
    return data;
}

// Keeps a stored byte such as 2 out of an array that values<bool>() would expose as bool objects,
// which can only be 0 or 1.
void check_booleans(const std::vector<std::byte>& data) {
    for (const auto b : data) {
        if (b != std::byte{0} && b != std::byte{1}) refuse("boolean data holds a value other than 0 or 1");
    }
}

// Refuses surrogates and values above 0x10FFFF, which UTF-8 cannot express, before texts() encodes
// them. Zero is allowed because it is the padding.
void check_code_points(const std::vector<std::byte>& data) {
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
        std::uint32_t code_point = 0;
        std::memcpy(&code_point, data.data() + i, 4);
        if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) refuse("text holds an invalid code point");
    }
}

// Owns the descriptor for the scope it is declared in, so it is closed when a parse error is
// thrown too.
struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

}  // namespace

// For Unicode this is the size of one code point, not of one element; NpyArray::element_bytes
// multiplies it by the width.
std::size_t item_size(DType dtype) {
    switch (dtype) {
        case DType::Float32: return 4;
        case DType::Float64: return 8;
        case DType::Int16: return 2;
        case DType::Int32: return 4;
        case DType::Int64: return 8;
        case DType::UInt8: return 1;
        case DType::Bool: return 1;
        case DType::Unicode: return 4;
    }
    return 1;
}

// One-byte types carry '|' because they have no byte order. The Unicode name is incomplete without
// the width that NpyArray::descr appends.
std::string descr_of(DType dtype) {
    switch (dtype) {
        case DType::Float32: return "<f4";
        case DType::Float64: return "<f8";
        case DType::Int16: return "<i2";
        case DType::Int32: return "<i4";
        case DType::Int64: return "<i8";
        case DType::UInt8: return "|u1";
        case DType::Bool: return "|b1";
        case DType::Unicode: return "<U";
    }
    return "|u1";
}

// The width is dropped for types other than Unicode. The checks use the members because the
// parameters have been moved from by then. An empty shape counts as one element, so a 0-d array
// must bring exactly one element's bytes.
NpyArray::NpyArray(DType dtype, std::vector<std::size_t> shape, std::vector<std::byte> data, std::size_t text_width)
    : dtype_(dtype), text_width_(dtype == DType::Unicode ? text_width : 0), shape_(std::move(shape)), data_(std::move(data)) {
    if (dtype_ == DType::Unicode && text_width_ == 0) throw InvalidArgument("NPY text arrays need a width");
    if (data_.size() != element_count() * element_bytes()) {
        throw InvalidArgument("NPY array data does not match its shape");
    }
}

std::size_t NpyArray::element_bytes() const { return item_size(dtype_) * (dtype_ == DType::Unicode ? text_width_ : 1); }

std::string NpyArray::descr() const {
    return dtype_ == DType::Unicode ? descr_of(dtype_) + std::to_string(text_width_) : descr_of(dtype_);
}

NpyArray NpyArray::texts(const std::vector<std::string>& utf8) {
    std::vector<std::u32string> decoded;
    decoded.reserve(utf8.size());
    // Starting at 1 keeps the width valid for an empty list or one of empty strings, since the
    // constructor refuses a text width of 0.
    std::size_t width = 1;
    for (const std::string& text : utf8) {
        decoded.push_back(utf8_to_utf32(text));
        width = std::max(width, decoded.back().size());
    }
    // The vector is zero-filled, which provides the padding. For {"a", "bcd"} the width is 3, the
    // buffer is 24 bytes and the second text starts at byte 12.
    std::vector<std::byte> data(decoded.size() * width * 4);
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        std::memcpy(data.data() + i * width * 4, decoded[i].data(), decoded[i].size() * 4);
    }
    return NpyArray(DType::Unicode, {utf8.size()}, std::move(data), width);
}

std::vector<std::string> NpyArray::texts() const {
    check_dtype(DType::Unicode);
    std::vector<std::string> out(element_count());
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::u32string text(text_width_, U'\0');
        std::memcpy(text.data(), data_.data() + i * text_width_ * 4, text_width_ * 4);
        // For an element of only zeros find_last_not_of returns npos, and npos + 1 wraps to 0, so
        // the whole text is erased. Zeros inside a text survive, but trailing ones cannot be told
        // from padding.
        text.erase(text.find_last_not_of(U'\0') + 1);
        out[i] = utf32_to_utf8(text);
    }
    return out;
}

// The product starts at 1, so a 0-d array has one element, while any zero extent makes the count
// 0.
std::size_t NpyArray::element_count() const {
    std::size_t count = 1;
    for (const auto extent : shape_) count *= extent;
    return count;
}

void NpyArray::check_dtype(DType wanted) const {
    if (wanted != dtype_) throw Error("NPY array holds " + descr() + ", not " + descr_of(wanted));
}

namespace {
// Dispatches once on the stored type and then converts in a typed loop. The tag's value is unused;
// it only carries the input type into the generic lambda. Narrowing follows static_cast, so a
// large Int64 can lose precision as float.
template <typename Out>
std::vector<Out> convert_all(const NpyArray& array) {
    std::vector<Out> out(array.element_count());
    auto copy = [&](auto tag) {
        using In = decltype(tag);
        const auto* in = reinterpret_cast<const In*>(array.bytes().data());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<Out>(in[i]);
    };
    switch (array.dtype()) {
        case DType::Unicode: throw Error("NPY text array holds no numbers");
        case DType::Float32: copy(float{}); break;
        case DType::Float64: copy(double{}); break;
        case DType::Int16: copy(std::int16_t{}); break;
        case DType::Int32: copy(std::int32_t{}); break;
        case DType::Int64: copy(std::int64_t{}); break;
        case DType::UInt8: copy(std::uint8_t{}); break;
        // Booleans are read as bytes, giving 0 or 1 without forming bool objects from raw storage.
        case DType::Bool: copy(std::uint8_t{}); break;
    }
    return out;
}
}  // namespace

std::vector<float> NpyArray::to_float32() const { return convert_all<float>(*this); }
std::vector<double> NpyArray::to_float64() const { return convert_all<double>(*this); }

NpyHeader read_npy_header(const ByteReader& read, std::uint64_t max_data_bytes, std::optional<std::uint64_t> stream_bytes) {
    // The preamble of version 1 is 10 bytes; versions 2 and 3 need two more.
    std::string preamble_bytes = read_text(read, 10);
    // Two more bytes are read only when the magic matches and the version is not 1. For version 1
    // they would already be header text and could not be put back.
    if (preamble_bytes.size() == 10 && preamble_bytes.substr(0, kMagic.size()) == kMagic &&
        static_cast<unsigned char>(preamble_bytes[6]) != 1) {
        preamble_bytes += read_text(read, 2);
    }
    const Preamble preamble = parse_preamble(preamble_bytes);
    const std::string header_text = read_text(read, static_cast<std::size_t>(preamble.header_length));
    if (header_text.size() < preamble.header_length) refuse("header length runs past the end of the file");
    const NpyHeader header = parse_header_text(header_text, preamble.bytes, max_data_bytes);
    // The first comparison guards the second: without it the unsigned subtraction would wrap for a
    // stream shorter than its header. Bytes beyond the promised data are not refused here.
    if (stream_bytes && (*stream_bytes < header.header_bytes || *stream_bytes - header.header_bytes < header.data_bytes)) {
        refuse("data is truncated");
    }
    return header;
}

NpyArray read_npy_stream(const ByteReader& read, std::uint64_t max_data_bytes, std::optional<std::uint64_t> stream_bytes) {
    const NpyHeader header = read_npy_header(read, max_data_bytes, stream_bytes);
    std::vector<std::byte> data;
    if (stream_bytes) {
        // The stream's true size is known and holds the promise: a buffer of its exact size.
        data.resize(header.data_bytes);
        // The size may no longer hold by the time the data is read, for example when a file
        // shrinks, so a short read is still checked.
        if (read_up_to(read, data.data(), data.size()) < data.size()) refuse("data is truncated");
    } else {
        data = read_growing(read, header.data_bytes);
    }
    // Value checks need the full buffer and must pass before the array exists, since NpyArray's
    // constructor checks sizes only.
    if (header.dtype == DType::Bool) check_booleans(data);
    if (header.dtype == DType::Unicode) check_code_points(data);
    return NpyArray(header.dtype, header.shape, std::move(data), header.text_width);
}

// Serves the reader from a moving offset. At the end it returns 0, which the read loops take as
// the end of the stream.
NpyArray parse_npy(std::string_view bytes) {
    std::size_t offset = 0;
    const ByteReader from_memory = [&](std::byte* into, std::size_t count) {
        const std::size_t n = std::min(count, bytes.size() - offset);
        if (n > 0) std::memcpy(into, bytes.data() + offset, n);
        offset += n;
        return n;
    };
    return read_npy_stream(from_memory, NPY_MAX_FILE_DATA_BYTES, bytes.size());
}

std::string serialize_npy(const NpyArray& array) {
    std::string shape_text = "(";
    for (std::size_t i = 0; i < array.shape().size(); ++i) {
        shape_text += std::to_string(array.shape()[i]);
        // A single dimension needs its comma, "(3,)", because Python reads "(3)" as a plain
        // number. Two dimensions give "(2, 3)".
        if (array.shape().size() == 1 || i + 1 < array.shape().size()) shape_text += ",";
        if (i + 1 < array.shape().size()) shape_text += " ";
    }
    shape_text += ")";
    std::string header = "{'descr': '" + array.descr() + "', 'fortran_order': False, 'shape': " + shape_text + ", }";
    // Pad with spaces so that magic + version + length + header + newline is a multiple of 64.
    const std::size_t unpadded = 10 + header.size() + 1;
    // The outer remainder adds nothing when the size already fits. A "<f4" array of shape (3,) has
    // 57 characters of header, so unpadded is 68, 60 spaces are added and the data starts at byte
    // 128.
    header.append((64 - unpadded % 64) % 64, ' ');
    header.push_back('\n');
    if (header.size() > 0xFFFF) throw Error("NPY header is too long for format 1.0");

    std::string out;
    out.reserve(10 + header.size() + array.bytes().size());
    out.append(kMagic);
    out.push_back('\x01');
    out.push_back('\x00');
    // The length field is two bytes, low byte first, and covers the padding and the line break;
    // this is why longer headers were refused above.
    out.push_back(static_cast<char>(header.size() & 0xFF));
    out.push_back(static_cast<char>(header.size() >> 8));
    out.append(header);
    out.append(reinterpret_cast<const char*>(array.bytes().data()), array.bytes().size());
    return out;
}

NpyArray read_npy(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("Could not open " + path.string());
    const FileCloser closer{fd};
    const ByteReader from_file = [&](std::byte* into, std::size_t count) -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(fd, into, count);
            if (n >= 0) return static_cast<std::size_t>(n);
            // A read interrupted by a signal has transferred nothing and is repeated; other
            // failures end the load.
            if (errno != EINTR) throw Error("Could not read " + path.string() + ": " + std::strerror(errno));
        }
    };
    try {
        struct stat info {};
        if (::fstat(fd, &info) != 0) throw Error("Could not read " + path.string() + ": " + std::strerror(errno));
        // Only a regular file's st_size is its true length. For a pipe or device no size is
        // passed, so the buffer grows with the data instead.
        return read_npy_stream(from_file, NPY_MAX_FILE_DATA_BYTES,
                               S_ISREG(info.st_mode) ? std::optional<std::uint64_t>(info.st_size) : std::nullopt);
    } catch (const Error& error) {
        throw Error(std::string(error.what()) + " (" + path.string() + ")");
    }
}

void write_npy(const std::filesystem::path& path, const NpyArray& array) {
    write_file_atomic(path, serialize_npy(array));
}

}  // namespace tavrin
