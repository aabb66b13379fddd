/*
 * Reads and writes NPZ archives, which are ZIP files holding one .npy member per array, through
 * libzip. Both readers open an archive, from a path or from memory, and share read_members, which
 * streams each member through the NPY reader under a size budget. Writing serialises the arrays,
 * has the library build the whole ZIP in a memory buffer, and only then replaces the target file.
 * The handle types release library objects on errors, so places where ownership passes to the
 * library must release a handle or hold an extra reference.
 */
#include "core/npz.hpp"

#include "core/error.hpp"
#include "core/files.hpp"

#include <zip.h>

#include <memory>
#include <set>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Discarding closes the archive without writing changes, which is what an abandoned write needs.
struct ZipDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDeleter>;

struct ZipFileDeleter {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileDeleter>;

struct ZipSourceDeleter {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ZipSourceHandle = std::unique_ptr<zip_source_t, ZipSourceDeleter>;

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
    throw Error("Invalid NPZ file " + name + ": " + why);
}

// The library's sentence for an error, releasing what it allocated for it.
std::string take_error_text(zip_error_t& error) {
    // The sentence belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    return take_error_text(error);
}

// One member's array, with at most `max_data_bytes` of data.
NpyArray read_member(zip_t* archive, zip_int64_t index, std::uint64_t max_data_bytes) {
    ZipFileHandle file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!file) throw Error(std::string("it could not be opened: ") + zip_strerror(archive));
    const ByteReader from_member = [&](std::byte* into, std::size_t bytes) -> std::size_t {
        const zip_int64_t n = zip_fread(file.get(), into, bytes);
        if (n < 0) throw Error(std::string("it could not be read: ") + zip_file_strerror(file.get()));
        return static_cast<std::size_t>(n);
    };
    // No stream size is passed on, so the buffer grows with the inflated bytes rather than
    // trusting the member's header.
    NpyArray array = read_npy_stream(from_member, max_data_bytes);
    // Reading on to the member's end makes the library check its CRC.
    std::byte extra{};
    // A checksum mismatch surfaces as a negative count and throws inside the reader; a byte
    // actually delivered means there is data after the array.
    if (from_member(&extra, 1) != 0) throw Error("it holds more than its array");
    return array;
}

// Reads every "*.npy" member. Each array is read from the inflating stream straight into its own
// buffer, which grows only as bytes arrive, so what a member's header or the archive's directory
// claims never decides an allocation.
NpzArchive read_members(zip_t* archive, const std::string& name, const NpzLimits& limits) {
    NpzArchive arrays;
    std::uint64_t unpacked = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* raw_name = zip_get_name(archive, static_cast<zip_uint64_t>(index), 0);
        std::string member = raw_name ? raw_name : "";
        // Entries with other names, or none, are skipped without being opened. The length test
        // keeps the subtraction from wrapping.
        if (member.size() < 4 || member.substr(member.size() - 4) != ".npy") continue;
        member.resize(member.size() - 4);

        // Each array stays within its budget, so unpacked never exceeds archive_bytes and the
        // subtraction cannot wrap. With limits of 60 per member and 100 per archive, a first array
        // of 60 bytes leaves 40 for the next.
        const std::uint64_t budget = std::min(limits.member_bytes, limits.archive_bytes - unpacked);
        try {
            NpyArray array = read_member(archive, index, budget);
            unpacked += array.bytes().size();
            arrays.emplace_back(std::move(member), std::move(array));
        } catch (const Error& error) {
            // The name is still intact here: read_member throws before the line that moves it into
            // the result.
            refuse(name, "member '" + member + "': " + error.what());
        }
    }
    return arrays;
}

// The archive's bytes, built in memory by the library.
std::string archive_bytes(const fs::path& path, const NpzArchive& arrays, NpzCompression compression) {
    // Two references to the memory buffer are in play: the archive's, which ends with zip_close,
    // and this function's, which is used afterwards to read the finished bytes back.
    zip_error_t error;
    zip_error_init(&error);
    ZipSourceHandle buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) throw Error("Could not write " + path.string() + ": " + take_error_text(error));
    ZipHandle archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) throw Error("Could not write " + path.string() + ": " + take_error_text(error));
    zip_source_keep(buffer.get());  // the archive releases its reference on close; ours stays

    // The serialised members must outlive the archive until zip_close has written them.
    std::vector<std::string> payloads;
    // Reserving up front keeps the strings in place, so the pointers given to earlier sources stay
    // valid as more members are added.
    payloads.reserve(arrays.size());
    for (const auto& [name, array] : arrays) {
        payloads.push_back(serialize_npy(array));
        const std::string& payload = payloads.back();
        // The final 0 tells the library not to free the data; it only points into payloads.
        zip_source_t* source = zip_source_buffer(archive.get(), payload.data(), payload.size(), 0);
        if (!source) throw Error("Could not write " + path.string() + ": " + zip_strerror(archive.get()));
        const zip_int64_t index = zip_file_add(archive.get(), (name + ".npy").c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        // The archive takes over the source only when adding succeeds, so on failure it has to be
        // freed here.
        if (index < 0) {
            zip_source_free(source);
            throw Error("Could not write " + path.string() + ": " + zip_strerror(archive.get()));
        }
        const zip_int32_t method = compression == NpzCompression::Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
        zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), method, 0);
    }
    // Compression and output happen in this call. On success it frees the archive, so the handle
    // must let go of it; on failure the archive remains and the handle discards it.
    if (zip_close(archive.get()) != 0) throw Error("Could not write " + path.string() + ": " + zip_strerror(archive.get()));
    archive.release();
    // The library leaves an empty archive empty; an empty ZIP is just its end record.
    if (arrays.empty()) return std::string("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);

    std::string bytes;
    if (zip_source_open(buffer.get()) != 0) throw Error("Could not write " + path.string());
    char block[1 << 16];
    for (;;) {
        const zip_int64_t n = zip_source_read(buffer.get(), block, sizeof block);
        if (n < 0) {
            // An opened source is closed again on the error path too, before its handle frees it.
            zip_source_close(buffer.get());
            throw Error("Could not write " + path.string());
        }
        if (n == 0) break;
        bytes.append(block, static_cast<std::size_t>(n));
    }
    zip_source_close(buffer.get());
    return bytes;
}

}  // namespace

NpzArchive read_npz(const fs::path& path, const NpzLimits& limits) {
    int error_code = 0;
    ZipHandle archive(zip_open(path.c_str(), ZIP_RDONLY, &error_code));
    if (!archive) {
        // Tells a missing file from a damaged one. The error_code overload does not throw, and a
        // failed check counts as missing.
        std::error_code missing;
        if (!fs::exists(path, missing)) throw Error("Could not open " + path.string());
        refuse(path.string(), error_text(error_code));
    }
    return read_members(archive.get(), path.string(), limits);
}

NpzArchive parse_npz(std::string_view bytes, const std::string& name, const NpzLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    // The library reads straight from the caller's bytes without copying them, which works because
    // the archive is closed before this function returns.
    ZipSourceHandle source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error));
    if (!source) refuse(name, take_error_text(error));
    ZipHandle archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    // When opening fails the source has not been taken over, so its handle still frees it.
    if (!archive) refuse(name, take_error_text(error));
    source.release();  // the archive owns it now
    return read_members(archive.get(), name, limits);
}

void write_npz(const fs::path& path, const NpzArchive& arrays, NpzCompression compression) {
    std::set<std::string> names;
    for (const auto& [name, array] : arrays) {
        // Checked before any archive is built, because the overwrite flag in archive_bytes would
        // otherwise let a later array replace an earlier one of the same name.
        if (name.empty() || !names.insert(name).second) throw InvalidArgument("NPZ member names must be unique and non-empty");
    }
    // The bytes are complete before the file is touched, so a failure while building leaves an
    // existing file as it was.
    write_file_atomic(path, archive_bytes(path, arrays, compression));
}

// Returns a reference into the archive, valid only while that archive lives and is not changed. If
// a name occurs twice, the first one is found.
const NpyArray& npz_member(const NpzArchive& archive, const std::string& name) {
    for (const auto& [member, array] : archive) {
        if (member == name) return array;
    }
    throw Error("NPZ archive has no array named '" + name + "'");
}

}  // namespace tavrin
