#include "core/npz.hpp"

#include "core/error.hpp"
#include "core/random.hpp"

#include <zip.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <set>
#include <unistd.h>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeaderProbeBytes = 1 << 16;

struct ZipDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDeleter>;

struct ZipFileDeleter {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileDeleter>;

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
    throw Error("Invalid NPZ file " + path.string() + ": " + why);
}

std::string read_exactly(zip_file_t* file, std::size_t count, const fs::path& path) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const zip_int64_t n = zip_fread(file, bytes.data() + got, count - got);
        if (n < 0) refuse(path, std::string("a member could not be read: ") + zip_file_strerror(file));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

NpzArchive read_npz(const fs::path& path, std::uint64_t max_member_bytes) {
    int error_code = 0;
    ZipHandle archive(zip_open(path.c_str(), ZIP_RDONLY, &error_code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, error_code);
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        if (!fs::exists(path)) throw Error("Could not open " + path.string());
        refuse(path, reason);
    }
    NpzArchive arrays;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
            refuse(path, "a member could not be listed");
        }
        std::string name = stat.name ? stat.name : "";
        if (name.size() < 4 || name.substr(name.size() - 4) != ".npy") continue;
        name.resize(name.size() - 4);
        if (!(stat.valid & ZIP_STAT_SIZE)) refuse(path, "member '" + name + "' has no size");
        if (stat.size > max_member_bytes) refuse(path, "member '" + name + "' is too large");

        ZipFileHandle file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
        if (!file) refuse(path, "member '" + name + "' could not be opened: " + zip_strerror(archive.get()));
        // Parse the header from a bounded prefix first, so a hostile size never drives an allocation.
        std::string bytes = read_exactly(file.get(), std::min<std::uint64_t>(stat.size, kHeaderProbeBytes), path);
        NpyHeader header;
        try {
            header = parse_npy_header(bytes);
        } catch (const Error& error) {
            refuse(path, "member '" + name + "': " + error.what());
        }
        const std::uint64_t expected = std::uint64_t{header.header_bytes} + header.data_bytes;
        if (expected > stat.size) refuse(path, "member '" + name + "' is truncated");
        if (expected > bytes.size()) {
            bytes += read_exactly(file.get(), static_cast<std::size_t>(expected - bytes.size()), path);
        }
        try {
            NpyArray array = parse_npy(bytes);
            arrays.emplace_back(std::move(name), std::move(array));
        } catch (const Error& error) {
            refuse(path, "member '" + name + "': " + error.what());
        }
    }
    return arrays;
}

void write_npz(const fs::path& path, const NpzArchive& arrays, NpzCompression compression) {
    std::set<std::string> names;
    for (const auto& [name, array] : arrays) {
        if (name.empty() || !names.insert(name).second) throw InvalidArgument("NPZ member names must be unique and non-empty");
    }
    fs::path temporary = path;
    temporary += ".tmp-" + random_hex_id().substr(0, 12);
    int error_code = 0;
    zip_t* raw = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
    if (!raw) throw Error("Could not write " + path.string());
    ZipHandle archive(raw);

    // The serialised members must outlive the archive until zip_close has written them.
    std::vector<std::string> payloads;
    payloads.reserve(arrays.size());
    for (const auto& [name, array] : arrays) {
        payloads.push_back(serialize_npy(array));
        const std::string& payload = payloads.back();
        zip_source_t* source = zip_source_buffer(archive.get(), payload.data(), payload.size(), 0);
        if (!source) throw Error("Could not write " + path.string() + ": " + zip_strerror(archive.get()));
        const zip_int64_t index = zip_file_add(archive.get(), (name + ".npy").c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            throw Error("Could not write " + path.string() + ": " + zip_strerror(archive.get()));
        }
        const zip_int32_t method = compression == NpzCompression::Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
        zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), method, 0);
    }
    if (zip_close(archive.get()) != 0) {
        const std::string reason = zip_strerror(archive.get());
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw Error("Could not write " + path.string() + ": " + reason);
    }
    archive.release();
    if (arrays.empty()) {
        // libzip writes no file for an empty archive; an empty ZIP is just its end record.
        const std::string empty_zip("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
        FILE* out = std::fopen(temporary.c_str(), "wb");
        if (!out || std::fwrite(empty_zip.data(), 1, empty_zip.size(), out) != empty_zip.size()) {
            if (out) std::fclose(out);
            throw Error("Could not write " + path.string());
        }
        std::fclose(out);
    }
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    std::error_code rename_error;
    fs::rename(temporary, path, rename_error);
    if (rename_error) {
        fs::remove(temporary, rename_error);
        throw Error("Could not replace " + path.string());
    }
}

const NpyArray& npz_member(const NpzArchive& archive, const std::string& name) {
    for (const auto& [member, array] : archive) {
        if (member == name) return array;
    }
    throw Error("NPZ archive has no array named '" + name + "'");
}

}  // namespace tavrin
