/*
 * Computes SHA-256 through OpenSSL's EVP interface. A Sha256 object owns one digest context,
 * initialised on construction, fed by update and closed by finish_hex; the two free functions run
 * that same sequence over a byte string or a file. A failing OpenSSL digest call becomes an Error.
 */
#include "core/hashing.hpp"

#include "core/error.hpp"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

namespace tavrin {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

DigestContext new_sha256() {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw Error("SHA-256 is not available");
    }
    return context;
}

// Each byte gives two digits, high half first: 0xA7 becomes "a7". SHA-256 reports a length of 32,
// hence 64 digits.
std::string hex_digest(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) throw Error("SHA-256 failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0F]);
    }
    return text;
}

}  // namespace

struct Sha256::State {
    DigestContext context = new_sha256();
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(state_->context.get(), data, size) != 1) throw Error("SHA-256 failed");
}

std::string Sha256::finish_hex() { return hex_digest(state_->context.get()); }

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish_hex();
}

std::string sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Could not open " + path.string());
    Sha256 digest;
    std::array<char, 1 << 16> block{};
    while (in) {
        in.read(block.data(), block.size());
        // The last read can fill only part of the block and still set the fail state, so the count
        // decides what is hashed.
        const auto got = in.gcount();
        if (got > 0) digest.update(block.data(), static_cast<std::size_t>(got));
    }
    // Reaching the end sets eof and fail but not bad, so a normal finish does not throw.
    if (in.bad()) throw Error("Could not read " + path.string());
    return digest.finish_hex();
}

}  // namespace tavrin
