#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::ml {

// Fitted state as a sequence of named, typed fields. Readers ask for the fields in the order they
// were written, so a file from another type or version fails on the first field that differs.
class StateWriter {
public:
    void put_text(std::string_view key, std::string_view value);
    void put_int(std::string_view key, std::int64_t value);
    void put_real(std::string_view key, double value);
    void put_bool(std::string_view key, bool value) { put_int(key, value ? 1 : 0); }
    void put_matrix(std::string_view key, const Eigen::MatrixXd& value);
    void put_reals(std::string_view key, std::span<const double> values);
    void put_ints(std::string_view key, std::span<const std::int64_t> values);

    const std::string& body() const { return body_; }

private:
    void put_header(std::uint8_t type, std::string_view key);
    std::string body_;
};

class StateReader {
public:
    explicit StateReader(std::string body) : body_(std::move(body)) {}

    std::string get_text(std::string_view key);
    std::int64_t get_int(std::string_view key);
    // An integer that must lie in [low, high].
    std::int64_t get_int(std::string_view key, std::int64_t low, std::int64_t high);
    double get_real(std::string_view key);
    bool get_bool(std::string_view key) { return get_int(key, 0, 1) == 1; }
    Eigen::MatrixXd get_matrix(std::string_view key);
    // A matrix that must have this shape.
    Eigen::MatrixXd get_matrix(std::string_view key, Eigen::Index rows, Eigen::Index cols);
    std::vector<double> get_reals(std::string_view key);
    std::vector<std::int64_t> get_ints(std::string_view key);

    // Bounds how deeply loaders may nest (a pipeline inside a pipeline ...), so a crafted file
    // cannot exhaust the stack. Pair every enter with a leave.
    void enter_nested();
    void leave_nested() { --nesting_; }

    bool at_end() const { return offset_ == body_.size(); }
    // Throws unless every field has been read.
    void expect_end() const;

private:
    void expect_header(std::uint8_t type, std::string_view key);
    const char* take(std::size_t bytes);
    std::uint64_t take_count(std::size_t item_bytes);

    std::string body_;
    std::size_t offset_ = 0;
    int nesting_ = 0;
};

// The corrupted-state sentence every reader failure carries.
[[noreturn]] void fail_corrupted_state(const std::string& detail);

// Wraps a state body in the versioned, checksummed, compressed file form and back. Unpacking a
// damaged, truncated or foreign byte string throws tavrin::Error.
std::string pack_state(const StateWriter& writer);
StateReader unpack_state(std::string_view bytes);

// Whole files, written by atomic replacement.
void write_state_file(const std::filesystem::path& path, const StateWriter& writer);
StateReader read_state_file(const std::filesystem::path& path);

}  // namespace tavrin::ml
