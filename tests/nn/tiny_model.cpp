/*
 * Turns a hand-written model description into flatbuffer bytes in two stages. First
 * tiny_model_bytes builds a tree of shared tables for buffers, tensors, operator codes, operators,
 * one graph and the root, each table a map from field id to value. Writer then walks the tree from
 * the root, appends each table ahead of its children and patches an offset slot once the child's
 * position is known. The map's ascending ids drive both the vtable and the order of the inline
 * fields, which keeps the two in step.
 */
#include "tiny_model.hpp"

#include <cstring>
#include <map>
#include <memory>
#include <variant>

namespace tavrin::nn::testing {

namespace {

// A table of the flatbuffer in the making: each field is a 32-bit scalar or an offset to a child.
struct Table;
using TablePtr = std::shared_ptr<Table>;
// Ints, Bytes and Text are separate types so that the variant alternative alone picks the
// encoding: words, raw bytes, or bytes with a terminator.
struct Ints {
    std::vector<std::int32_t> values;
};
struct Bytes {
    std::vector<std::uint8_t> values;
};
struct Text {
    std::string value;
};
using Field = std::variant<std::int32_t, Ints, Bytes, Text, TablePtr, std::vector<TablePtr>>;
struct Table {
    std::map<int, Field> fields;
};

// Lays tables out parent first: every unsigned offset points forward, as the format requires.
class Writer {
public:
    // Positions 0 to 3 are reserved for the root offset and filled in last. Since out_ is not
    // cleared, one Writer serves one call; an empty root gets its vtable at 8, its table at 12 and
    // the offset 12.
    std::vector<std::uint8_t> finish(const Table& root) {
        put32(0);
        out_.insert(out_.end(), {'T', 'F', 'L', '3'});
        patch(0, write_table(root));
        return out_;
    }

private:
    void pad() {
        while (out_.size() % 4 != 0) out_.push_back(0);
    }
    void put16(std::uint16_t v) { out_.insert(out_.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
    void put32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(std::uint8_t(v >> (8 * i)));
    }
    // Offsets count from the slot that holds them, not from the start of the buffer, so target
    // must lie after at.
    void patch(std::size_t at, std::size_t target) {
        const auto offset = static_cast<std::uint32_t>(target - at);
        std::memcpy(out_.data() + at, &offset, 4);
    }

    std::size_t write_table(const Table& table) {
        // The vtable covers ids up to the highest one present. Fields 0, 2 and 3 give 4 slots, a
        // 12-byte vtable with entries 4, 0, 8, 12, and a 16-byte table.
        const int slots = table.fields.empty() ? 0 : table.fields.rbegin()->first + 1;
        const std::size_t vtable = out_.size();
        put16(static_cast<std::uint16_t>(4 + 2 * slots));
        put16(static_cast<std::uint16_t>(4 + 4 * table.fields.size()));
        for (int id = 0; id < slots; ++id) {
            const auto found = table.fields.find(id);
            // Zero tells a reader that the field is absent and its default applies.
            put16(found == table.fields.end()
                      ? 0
                      : static_cast<std::uint16_t>(4 + 4 * std::distance(table.fields.begin(), found)));
        }
        // An odd slot count leaves the vtable 2 bytes short of alignment. With 3 slots it takes 10
        // bytes, the padding adds 2, and the distance stored next is 12.
        pad();
        const std::size_t start = out_.size();
        put32(static_cast<std::uint32_t>(start - vtable));
        std::vector<std::pair<std::size_t, const Field*>> children;
        for (const auto& [id, field] : table.fields) {
            if (const auto* scalar = std::get_if<std::int32_t>(&field)) {
                put32(static_cast<std::uint32_t>(*scalar));
            } else {
                // Remembers a position rather than a pointer into out_, which may reallocate as
                // children are appended.
                children.emplace_back(out_.size(), &field);
                put32(0);
            }
        }
        // Children wait until all inline fields are out, so the table stays contiguous.
        // write_child finishes growing out_ before patch takes its data pointer.
        for (const auto& [at, field] : children) patch(at, write_child(*field));
        return start;
    }

    // Returns where the child starts, for the caller to patch in. Scalars must not come here: they
    // stay inline in write_table, and the final std::get would throw on one.
    std::size_t write_child(const Field& field) {
        if (const auto* ints = std::get_if<Ints>(&field)) {
            const std::size_t start = out_.size();
            put32(static_cast<std::uint32_t>(ints->values.size()));
            for (const auto v : ints->values) put32(static_cast<std::uint32_t>(v));
            return start;
        }
        if (const auto* bytes = std::get_if<Bytes>(&field)) return write_bytes(bytes->values, false);
        if (const auto* text = std::get_if<Text>(&field)) {
            return write_bytes({text->value.begin(), text->value.end()}, true);
        }
        if (const auto* table = std::get_if<TablePtr>(&field)) return write_table(**table);
        const auto& tables = std::get<std::vector<TablePtr>>(field);
        const std::size_t start = out_.size();
        put32(static_cast<std::uint32_t>(tables.size()));
        std::vector<std::size_t> slots;
        for (std::size_t k = 0; k < tables.size(); ++k) {
            slots.push_back(out_.size());
            put32(0);
        }
        std::map<const Table*, std::size_t> written;  // a table listed twice is written once
        for (std::size_t k = 0; k < tables.size(); ++k) {
            // A repeated table finds its earlier entry, so its slot is patched to the same
            // position. The map is local, so sharing is recognised within one vector only.
            auto [it, fresh] = written.emplace(tables[k].get(), 0);
            if (fresh) it->second = write_table(*tables[k]);
            patch(slots[k], it->second);
        }
        return start;
    }

    // The stored length leaves out the terminator: "ab" becomes the length 2, two characters, a
    // zero and one byte of padding, 8 bytes in all.
    std::size_t write_bytes(const std::vector<std::uint8_t>& bytes, bool terminated) {
        const std::size_t start = out_.size();
        put32(static_cast<std::uint32_t>(bytes.size()));
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        if (terminated) out_.push_back(0);
        pad();
        return start;
    }

    std::vector<std::uint8_t> out_;
};

TablePtr table(std::map<int, Field> fields) { return std::make_shared<Table>(Table{std::move(fields)}); }

}  // namespace

std::vector<std::uint8_t> tiny_model_bytes(const TinyModel& model) {
    std::vector<TablePtr> buffers{table({})};  // buffer 0 holds nothing, as in every model file
    std::vector<TablePtr> tensors;
    for (const TinyTensor& t : model.tensors) {
        std::int32_t buffer = 0;
        if (!t.data.empty()) {
            // The size is read before the push, so it is the new buffer's index. Tensors without
            // data keep index 0.
            buffer = static_cast<std::int32_t>(buffers.size());
            buffers.push_back(table({{0, Bytes{t.data}}}));
        }
        tensors.push_back(table({{0, Ints{t.shape}}, {1, t.type}, {2, buffer}, {3, Text{t.name}}}));
    }
    std::vector<TablePtr> slots;
    if (model.tensor_slots.empty()) {
        slots = tensors;
    } else {
        // Copies the pointer, not the table, which lets Writer recognise repeats. An index out of
        // range makes at() throw, a negative one too, since the cast makes it huge.
        for (const int index : model.tensor_slots) slots.push_back(tensors.at(static_cast<std::size_t>(index)));
    }
    std::vector<TablePtr> codes;
    std::vector<TablePtr> operators;
    for (const TinyOperator& op : model.operators) {
        // The older code field is a single byte, so it is capped at 127 and field 3 carries the
        // full value: 150 is written as 127 and 150.
        std::map<int, Field> code{{0, std::min(op.builtin_code, 127)}, {2, op.version}, {3, op.builtin_code}};
        if (!op.custom_name.empty()) code[1] = Text{op.custom_name};
        std::map<int, Field> options;
        for (const auto& [id, value] : op.options) options[id] = value;
        // Reads the size before this operator's code is pushed, so operator k refers to code k.
        // Equal codes are not merged.
        std::map<int, Field> fields{{0, static_cast<std::int32_t>(codes.size())},
                                    {1, Ints{op.inputs}},
                                    {2, Ints{op.outputs}},
                                    {4, table(std::move(options))}};
        if (!op.custom_options.empty()) fields[5] = Bytes{op.custom_options};
        codes.push_back(table(std::move(code)));
        operators.push_back(table(std::move(fields)));
    }
    const TablePtr graph = table({{0, slots}, {1, Ints{model.inputs}}, {2, Ints{model.outputs}}, {3, operators}});
    const TablePtr root = table({{0, 3}, {1, codes}, {2, std::vector<TablePtr>{graph}}, {4, buffers}});
    return Writer().finish(*root);
}

std::vector<std::uint8_t> int32_data(const std::vector<std::int32_t>& values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Keeps the bit pattern of each float, with no conversion: 1.0f becomes 00 00 80 3F on a
// little-endian host.
std::vector<std::uint8_t> float_data(const std::vector<float>& values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

}  // namespace tavrin::nn::testing
