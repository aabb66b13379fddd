#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tavrin {

// SHA-256 fed piece by piece, for bytes hashed while they are read.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest as 64 lower-case hexadecimal digits; no update may follow.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a file's contents, read in blocks; throws tavrin::Error when it cannot be read.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace tavrin
