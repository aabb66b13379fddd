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

    PackArray result;
    try {
        const auto read = [&](std::byte* into, std::size_t count) {
            const std::size_t got = file.read(into, count);
            if (feed) feed->update(into, got);
            return got;
        };
        const NpyHeader header = read_npy_header(read, NPY_MAX_FILE_DATA_BYTES, file.size());
        if (header.shape.size() == 2) {
            const auto rows = static_cast<Eigen::Index>(header.shape[0]);
            const auto cols = static_cast<Eigen::Index>(header.shape[1]);
            if (header.dtype == DType::Float32) {
                // Straight into the matrix's own storage: the largest array is 73 MB.
                MatrixXfR matrix(rows, cols);
                if (read(reinterpret_cast<std::byte*>(matrix.data()), header.data_bytes) < header.data_bytes) {
                    throw Error("Invalid NPY file: data is truncated");
                }
                result.matrix = std::move(matrix);
            } else {
                std::vector<std::byte> data(header.data_bytes);
                if (read(data.data(), data.size()) < data.size()) throw Error("Invalid NPY file: data is truncated");
                const std::vector<float> values = NpyArray(header.dtype, header.shape, std::move(data), header.text_width).to_float32();
                result.matrix = Eigen::Map<const MatrixXfR>(values.data(), rows, cols);
            }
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
