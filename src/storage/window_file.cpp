/*
 * Saves a response window as named NPZ arrays and rebuilds it from them. Writing checks that the
 * sizes agree before it builds the archive. Reading passes each array through member, which checks
 * element type and number of dimensions before the values are used. The names, types and
 * dimensions in write_window_file and window_from_archive must match, so change them together.
 */
#include "storage/window_file.hpp"

#include "core/error.hpp"
#include "core/npz.hpp"

#include <cstdio>
#include <span>

namespace tavrin {

namespace {

template <typename T>
NpyArray scalar_array(T value) {
    // The empty shape makes a zero-dimensional array, which is what the reader requires of single
    // values.
    return NpyArray::from(std::span<const T>(&value, 1), {});
}

// Checks the number of dimensions but not their lengths, which are left to the caller.
const NpyArray& member(const NpzArchive& archive, const char* name, DType dtype, std::size_t dimensions,
                       const std::string& file_name) {
    const NpyArray& array = npz_member(archive, name);
    if (array.dtype() != dtype || array.shape().size() != dimensions) {
        throw Error("Response window file " + file_name + " has a malformed " + name + " array");
    }
    return array;
}

// T and dtype are passed separately and must describe the same type, since only dtype is compared
// with the file. A zero-dimensional array holds exactly one element, so index 0 exists; an array
// of shape {1} is refused.
template <typename T>
T scalar(const NpzArchive& archive, const char* name, DType dtype, const std::string& file_name) {
    return member(archive, name, dtype, 0, file_name).values<T>()[0];
}

template <typename T>
std::vector<T> vector_of(const NpzArchive& archive, const char* name, DType dtype, const std::string& file_name) {
    const auto values = member(archive, name, dtype, 1, file_name).values<T>();
    // Copies the values out, so the result does not depend on the archive's lifetime.
    return {values.begin(), values.end()};
}

}  // namespace

std::string window_file_name(std::int64_t trial_index) {
    if (trial_index < 0) throw InvalidArgument("Trial index must not be negative");
    char buffer[48];
    // Five digits is a minimum, not a limit: 123456 gives window_123456.npz, so names sort by
    // index only up to 99999. The longest index has 19 digits and makes 30 characters, which fits
    // the buffer.
    std::snprintf(buffer, sizeof buffer, "window_%05lld.npz", static_cast<long long>(trial_index));
    return buffer;
}

void write_window_file(const std::filesystem::path& path, const ResponseWindow& window) {
    const auto rows = static_cast<std::size_t>(window.series.rows());
    const auto columns = static_cast<std::size_t>(window.series.cols());
    if (window.times.size() != rows) throw InvalidArgument("Response window times and series rows differ");
    // An empty baseline is accepted with any series, and a series without columns with any
    // baseline.
    if (!window.baseline.empty() && columns > 0 && window.baseline.size() != columns) {
        throw InvalidArgument("Response window baseline and series columns differ");
    }
    const NpzArchive arrays{
        {"times", NpyArray::from(window.times, {rows})},
        {"series", NpyArray::from(std::span<const float>(window.series.data(), rows * columns), {rows, columns})},
        {"baseline", NpyArray::from(window.baseline, {window.baseline.size()})},
        {"vector", NpyArray::from(window.vector, {window.vector.size()})},
        {"onset_ns", scalar_array<std::int64_t>(window.onset_ns)},
        {"quality", scalar_array<double>(window.quality)},
        {"valid", scalar_array<bool>(window.valid)},
    };
    write_npz(path, arrays, NpzCompression::Deflate);
}

ResponseWindow window_from_archive(const NpzArchive& archive, const std::string& file_name) {
    ResponseWindow window;
    window.times = vector_of<double>(archive, "times", DType::Float64, file_name);
    const NpyArray& series = member(archive, "series", DType::Float32, 2, file_name);
    // Each time needs its own row: with 50 times, a series of shape {50, 8} passes and {49, 8}
    // throws.
    if (series.shape()[0] != window.times.size()) {
        throw Error("Response window file " + file_name + " has a malformed series array");
    }
    const auto values = series.values<float>();
    // The map views the archive's flat floats as shape[0] rows by shape[1] columns without owning
    // them.
    window.series = Eigen::Map<const MatrixXfR>(values.data(), static_cast<Eigen::Index>(series.shape()[0]),
                                                static_cast<Eigen::Index>(series.shape()[1]));
    window.baseline = vector_of<float>(archive, "baseline", DType::Float32, file_name);
    window.vector = vector_of<float>(archive, "vector", DType::Float32, file_name);
    window.onset_ns = scalar<std::int64_t>(archive, "onset_ns", DType::Int64, file_name);
    window.quality = scalar<double>(archive, "quality", DType::Float64, file_name);
    // Read the byte rather than a bool view: a foreign file may hold a value other than 0 or 1.
    window.valid = std::to_integer<int>(member(archive, "valid", DType::Bool, 0, file_name).bytes().at(0)) != 0;
    return window;
}

ResponseWindow read_window_file(const std::filesystem::path& path) {
    // Errors carry just the file name, not the whole path.
    return window_from_archive(read_npz(path), path.filename().string());
}

}  // namespace tavrin
