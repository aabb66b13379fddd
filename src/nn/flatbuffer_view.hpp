#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::nn {

// Bounds-checked reading of a FlatBuffers buffer without generated code: tables are addressed
// by byte offset and fields by their schema id. Every read outside the buffer throws
// tavrin::Error, so a truncated or garbled file can never be read past its end.
class FlatBufferView {
public:
    FlatBufferView(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    std::size_t root_table() const;

    // Offset of a field's value inside table `table`, or 0 when the field is absent.
    std::size_t field(std::size_t table, int id) const;

    template <class T>
    T scalar(std::size_t table, int id, T default_value) const {
        const std::size_t at = field(table, id);
        return at == 0 ? default_value : read<T>(at);
    }

    std::vector<std::size_t> tables(std::size_t table, int id) const;
    std::size_t table(std::size_t table, int id) const;  // 0 when absent
    std::vector<std::int32_t> int32s(std::size_t table, int id) const;
    std::string text(std::size_t table, int id) const;

    struct Bytes {
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    Bytes bytes(std::size_t table, int id) const;  // a [ubyte] vector; empty when absent

    const std::uint8_t* data() const { return bytes_; }

    template <class T>
    T read(std::size_t at) const;

private:
    void require(std::size_t at, std::size_t length) const;
    std::size_t follow(std::size_t at) const;  // an unsigned offset stored at `at`
    Bytes vector(std::size_t table, int id, std::size_t element_size) const;

    const std::uint8_t* bytes_;
    std::size_t size_;
};

}  // namespace tavrin::nn
