#include "semantics/pack_files.hpp"

#include "core/error.hpp"
#include "core/hashing.hpp"
#include "core/npy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Every format 1.0 header (its length field has two bytes) fits in this many leading bytes.
constexpr std::size_t NPY_PREFIX_BYTES = 10 + 0xFFFF;
constexpr std::uint64_t MAX_TEXT_BYTES = 0xFFFFFFFFull - 64;  // the JSON parser's limit
constexpr std::size_t SCRATCH_BYTES = 1 << 20;

// A file opened for reading only once it is known to be a regular file: opening without
// blocking and checking the opened descriptor means a named pipe never stalls the reader.
class RegularFile {
public:
    RegularFile(const fs::path& path, std::string failure) : failure_(std::move(failure)) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) fail(std::strerror(errno));
        struct stat status {};
        if (::fstat(fd_, &status) != 0) fail(std::strerror(errno));
        if (!S_ISREG(status.st_mode)) {
            ::close(fd_);
            throw Error("Vocabulary pack file is not a regular file: " + path.filename().string());
        }
        size_ = static_cast<std::uint64_t>(status.st_size);
    }
    ~RegularFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    std::uint64_t size() const { return size_; }

    // Reads up to `count` bytes; fewer only at the end of the file.
    std::size_t read(void* into, std::size_t count) {
        auto* bytes = static_cast<char*>(into);
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = ::read(fd_, bytes + got, count - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(std::strerror(errno));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    // Reads to the end, feeding every byte to `digest` when there is one.
    void read_rest(Sha256* digest) {
        std::vector<char> scratch(SCRATCH_BYTES);
        while (const std::size_t got = read(scratch.data(), scratch.size())) {
            if (digest) digest->update(scratch.data(), got);
        }
    }

private:
    [[noreturn]] void fail(const char* reason) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw Error(failure_ + ": " + reason);
    }

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string failure_;
};

// The data of a float32 array, read into the matrix's own storage after the bytes the prefix
// already holds.
MatrixXfR read_float_rows(RegularFile& file, const NpyHeader& header, std::string_view prefix, Sha256* digest) {
    MatrixXfR matrix(static_cast<Eigen::Index>(header.shape[0]), static_cast<Eigen::Index>(header.shape[1]));
    auto* storage = reinterpret_cast<char*>(matrix.data());
    const std::size_t in_prefix = std::min(prefix.size() - header.header_bytes, header.data_bytes);
    std::memcpy(storage, prefix.data() + header.header_bytes, in_prefix);
    const std::size_t wanted = header.data_bytes - in_prefix;
    const std::size_t got = file.read(storage + in_prefix, wanted);
    if (digest) digest->update(storage + in_prefix, got);
    if (got < wanted) throw Error("Invalid NPY file: data is truncated");
    return matrix;
}

// Any other element type goes through the NPY reader and is converted to single precision.
MatrixXfR read_converted_rows(RegularFile& file, const NpyHeader& header, std::string_view prefix, Sha256* digest) {
    std::string bytes(prefix);
    const std::size_t wanted = header.header_bytes + header.data_bytes - std::min(bytes.size(), header.header_bytes + header.data_bytes);
    const std::size_t start = bytes.size();
    bytes.resize(start + wanted);
    const std::size_t got = file.read(bytes.data() + start, wanted);
    if (digest) digest->update(bytes.data() + start, got);
    bytes.resize(start + got);
    const std::vector<float> values = parse_npy(bytes).to_float32();
    return Eigen::Map<const MatrixXfR>(values.data(), static_cast<Eigen::Index>(header.shape[0]),
                                       static_cast<Eigen::Index>(header.shape[1]));
}

}  // namespace

PackText read_pack_text(const fs::path& path, std::size_t padding) {
    RegularFile file(path, "Cannot read vocabulary pack " + path.string());
    if (file.size() > MAX_TEXT_BYTES) throw Error("Vocabulary pack file is too large: " + path.string());
    PackText text;
    text.buffer.resize(static_cast<std::size_t>(file.size()) + padding);
    text.size = file.read(text.buffer.data(), static_cast<std::size_t>(file.size()));
    text.sha256 = sha256_hex(text.text());
    return text;
}

PackArray read_pack_array(const fs::path& path, bool hash) {
    RegularFile file(path, "Cannot read vocabulary array " + path.filename().string());
    std::optional<Sha256> digest;
    if (hash) digest.emplace();
    Sha256* const feed = digest ? &*digest : nullptr;

    std::string prefix(static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), NPY_PREFIX_BYTES)), '\0');
    prefix.resize(file.read(prefix.data(), prefix.size()));
    if (feed) feed->update(prefix);

    PackArray result;
    try {
        const NpyHeader header = parse_npy_header(prefix);
        if (file.size() - header.header_bytes < header.data_bytes) throw Error("Invalid NPY file: data is truncated");
        if (header.shape.size() == 2) {
            result.matrix = header.dtype == DType::Float32 ? read_float_rows(file, header, prefix, feed)
                                                            : read_converted_rows(file, header, prefix, feed);
        }
    } catch (const Error& error) {
        result.unreadable = error.what();
        result.matrix.reset();
    }
    file.read_rest(feed);
    if (digest) result.sha256 = digest->finish_hex();
    return result;
}

}  // namespace tavrin
