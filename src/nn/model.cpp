/*
 * Turns the bytes of a TFLite model into checked tensors and prepared operations, then runs them
 * in file order. load reads the file and passes its bytes to from_bytes, which calls read; read
 * resolves the operator codes, sizes and fills the tensors, and prepares one operation after
 * another. Content it cannot use ends in an Error. Constants are copied out of the file's bytes,
 * which are released once read returns. invoke then works on tensors_, the state through which
 * operations pass their results to each other, and on scratch_, a working buffer they share.
 */
#include "nn/model.hpp"

#include "nn/flatbuffer_view.hpp"
#include "nn/half_float.hpp"
#include "nn/operations.hpp"

#include "core/error.hpp"

#include <cstring>
#include <fstream>
#include <optional>
#include <set>

namespace tavrin::nn {

namespace {

// Largest tensor accepted (elements); the face models' largest holds about 1.2 million.
constexpr std::size_t kMaxTensorElements = std::size_t{1} << 26;
// All tensors of a graph together, plus the largest convolution's unfolded input (elements): 256 MiB
// of floats, ten times what the landmark model needs (6.3 million, the detector 3.0 million).
constexpr std::size_t kMaxGraphElements = std::size_t{1} << 26;
// 256 MiB, compared with the file's size before a buffer of that size is created.
constexpr std::size_t kMaxModelBytes = std::size_t{1} << 28;

// Field ids of the model format's schema.
namespace field {
// An id is a field's zero-based place in its schema table, so it must match the format exactly.
// Gaps, such as id 3 of an operator, are fields this reader does not use.
constexpr int kModelOperatorCodes = 1, kModelSubgraphs = 2, kModelBuffers = 4;
constexpr int kCodeDeprecatedBuiltin = 0, kCodeCustomName = 1, kCodeVersion = 2, kCodeBuiltin = 3;
constexpr int kGraphTensors = 0, kGraphInputs = 1, kGraphOutputs = 2, kGraphOperators = 3;
constexpr int kTensorShape = 0, kTensorType = 1, kTensorBuffer = 2, kTensorName = 3;
constexpr int kBufferData = 0;
constexpr int kOperatorCode = 0, kOperatorInputs = 1, kOperatorOutputs = 2, kOperatorOptions = 4,
              kOperatorCustomOptions = 5;
}  // namespace field

struct BuiltinCode {
    int code;
    const char* name;
    std::optional<OpKind> kind;  // empty: known to the format but not run here
};

// Builtin operator numbers of the format; the names make refusals readable.
constexpr BuiltinCode kBuiltins[] = {
    {0, "ADD", OpKind::Add},
    {1, "AVERAGE_POOL_2D", std::nullopt},
    {2, "CONCATENATION", OpKind::Concatenation},
    {3, "CONV_2D", OpKind::Conv2D},
    {4, "DEPTHWISE_CONV_2D", OpKind::DepthwiseConv2D},
    {6, "DEQUANTIZE", OpKind::Dequantize},
    {9, "FULLY_CONNECTED", std::nullopt},
    {14, "LOGISTIC", std::nullopt},
    {17, "MAX_POOL_2D", OpKind::MaxPool2D},
    {18, "MUL", OpKind::Mul},
    {19, "RELU", OpKind::Relu},
    {21, "RELU6", std::nullopt},
    {22, "RESHAPE", OpKind::Reshape},
    {25, "SOFTMAX", std::nullopt},
    {28, "TANH", std::nullopt},
    {34, "PAD", OpKind::Pad},
    {45, "STRIDED_SLICE", OpKind::StridedSlice},
    {54, "PRELU", OpKind::Prelu},
};
// An operator with this code is identified by its custom name, so it has no row in kBuiltins.
constexpr int kCustomCode = 32;

struct CustomCode {
    const char* name;
    OpKind kind;
};
constexpr CustomCode kCustoms[] = {
    {"Landmarks2TransformMatrix", OpKind::Landmarks2TransformMatrix},
    {"TransformTensorBilinear", OpKind::TransformTensorBilinear},
    {"TransformLandmarks", OpKind::TransformLandmarks},
};
// Shared by all entries of kCustoms. Another version could define the same name differently, so it
// is refused and not run with this version's arithmetic.
constexpr int kCustomVersion = 2;

// Maps an operator code to the kind that runs it, or throws with the most telling description
// available: the custom name and version, the builtin's name if the table knows it, or else the
// bare number. The version matters for custom operators only.
OpKind resolve_operator(int code, const std::string& custom_name, int version) {
    if (code == kCustomCode) {
        for (const CustomCode& c : kCustoms) {
            if (custom_name == c.name) {
                if (version != kCustomVersion) {
                    throw Error("custom operator " + custom_name + " version " + std::to_string(version) +
                                " is not supported");
                }
                return c.kind;
            }
        }
        throw Error("custom operator \"" + custom_name + "\" is not supported");
    }
    for (const BuiltinCode& b : kBuiltins) {
        if (b.code == code) {
            if (!b.kind) {
                throw Error(std::string("operator ") + b.name + " is not supported");
            }
            return *b.kind;
        }
    }
    throw Error("operator code " + std::to_string(code) + " is not supported");
}

// The range is checked before the cast because a cast from an arbitrary number would yield an enum
// value that has no meaning.
Activation activation_of(int value) {
    if (value < 0 || value > 3) {
        throw Error("fused activation " + std::to_string(value) + " is not supported");
    }
    return static_cast<Activation>(value);
}

Padding padding_of(int value) {
    if (value != 0 && value != 1) {
        throw Error("padding kind " + std::to_string(value) + " is not supported");
    }
    return static_cast<Padding>(value);
}

// Copies the options of one operator into op, whose kind must already be set because it decides
// what each field id means. `options` is the offset of the options table, or 0 when the operator
// has none, in which case each field takes its fallback, just as a single absent field does.
void read_options(const FlatBufferView& fb, std::size_t options, Operation& op) {
    auto i8 = [&](int id, int fallback) {
        return options == 0 ? fallback : static_cast<int>(fb.scalar<std::int8_t>(options, id, std::int8_t(fallback)));
    };
    auto i32 = [&](int id, int fallback) {
        return options == 0 ? fallback : fb.scalar<std::int32_t>(options, id, fallback);
    };
    switch (op.kind) {
    case OpKind::Conv2D:
        op.padding = padding_of(i8(0, 0));
        op.stride_w = i32(1, 1);
        op.stride_h = i32(2, 1);
        op.activation = activation_of(i8(3, 0));
        op.dilation_w = i32(4, 1);
        op.dilation_h = i32(5, 1);
        break;
    // The depthwise table has an additional field at id 3, so the activation and the dilations sit
    // one id later than for Conv2D.
    case OpKind::DepthwiseConv2D:
        op.padding = padding_of(i8(0, 0));
        op.stride_w = i32(1, 1);
        op.stride_h = i32(2, 1);
        op.activation = activation_of(i8(4, 0));
        op.dilation_w = i32(5, 1);
        op.dilation_h = i32(6, 1);
        break;
    // Absent strides and filter sizes read as 1, while absent padding and activation read as 0.
    case OpKind::MaxPool2D:
        op.padding = padding_of(i8(0, 0));
        op.stride_w = i32(1, 1);
        op.stride_h = i32(2, 1);
        op.filter_w = i32(3, 1);
        op.filter_h = i32(4, 1);
        op.activation = activation_of(i8(5, 0));
        break;
    case OpKind::Add:
    case OpKind::Mul: op.activation = activation_of(i8(0, 0)); break;
    case OpKind::Concatenation:
        op.axis = i32(0, 0);
        op.activation = activation_of(i8(1, 0));
        break;
    case OpKind::StridedSlice:
        op.begin_mask = i32(0, 0);
        op.end_mask = i32(1, 0);
        op.ellipsis_mask = i32(2, 0);
        op.new_axis_mask = i32(3, 0);
        op.shrink_axis_mask = i32(4, 0);
        break;
    // Other kinds read nothing from this table; the custom ones get their options from a FlexMap
    // in read.
    default: break;
    }
}

// Counts tensor memory against the graph-wide cap before anything is allocated for it.
class GraphBudget {
public:
    void claim(std::size_t elements, const std::string& what) {
        // used_ never exceeds the limit, so the subtraction cannot wrap, whereas used_ + elements
        // could for a huge request. A claim that exactly fills the rest is accepted.
        if (elements > kMaxGraphElements - used_) {
            throw Error(what + " would take the graph's tensors over their memory limit");
        }
        used_ += elements;
    }
    std::size_t used() const { return used_; }

private:
    std::size_t used_ = 0;
};

// A tensor's name, shape and element type, checked, with nothing allocated yet.
Tensor read_tensor_shape(const FlatBufferView& fb, std::size_t table) {
    Tensor t;
    t.name = fb.text(table, field::kTensorName);
    t.shape = fb.int32s(table, field::kTensorShape);
    if (t.shape.size() > 6) {
        throw Error("tensor \"" + t.name + "\" has too many dimensions");
    }
    // Starts at 1 so that a tensor without dimensions counts as a single element.
    std::size_t count = 1;
    for (int extent : t.shape) {
        // Dividing the limit by the extent tests the product before it is formed, so the
        // multiplication below cannot overflow. With a count of 2^20, an extent of 64 reaches the
        // limit of 2^26 exactly and passes, and 65 throws. A zero extent is allowed and makes the
        // tensor empty.
        if (extent < 0 || (extent > 0 && count > kMaxTensorElements / static_cast<std::size_t>(extent))) {
            throw Error("tensor \"" + t.name + "\" has an invalid or oversized shape");
        }
        count *= static_cast<std::size_t>(extent);
    }
    const int type = fb.scalar<std::int8_t>(table, field::kTensorType, 0);
    // Must come before the cast; read_tensor_values treats anything other than Float32 and Float16
    // as four-byte integers.
    if (type < 0 || type > 2) {
        throw Error("tensor \"" + t.name + "\" has unsupported element type " + std::to_string(type));
    }
    t.type = static_cast<ElementType>(type);
    return t;
}

// Fills a tensor read by read_tensor_shape: zeros for an activation, the stored values for a constant.
void read_tensor_values(const FlatBufferView& fb, std::size_t table, const std::vector<std::size_t>& buffers,
                        Tensor& t) {
    const std::size_t count = t.element_count();
    const std::uint32_t buffer = fb.scalar<std::uint32_t>(table, field::kTensorBuffer, 0);
    FlatBufferView::Bytes data;
    // A buffer index outside the list leaves `data` empty, so the tensor is handled like one
    // without stored values.
    if (buffer < buffers.size()) {
        data = fb.bytes(buffers[buffer], field::kBufferData);
    }
    // No stored data means the tensor is filled at run time. Such tensors live in `values` as
    // floats, which is why other element types are refused here.
    if (data.size == 0) {
        if (t.type != ElementType::Float32) {
            throw Error("tensor \"" + t.name + "\" is a non-float activation");
        }
        t.values.assign(count, 0.0f);
        return;
    }
    t.is_constant = true;
    const std::uint8_t* raw = fb.data() + data.offset;
    const std::size_t width = t.type == ElementType::Float16 ? 2 : 4;
    // The copies below take their length from the shape or from the data, so the two must agree. A
    // Float16 tensor of shape 2 x 3 needs exactly 12 bytes.
    if (data.size != count * width) {
        throw Error("tensor \"" + t.name + "\" has a data size that does not match its shape");
    }
    if (t.type == ElementType::Float32) {
        t.values.resize(count);
        std::memcpy(t.values.data(), raw, data.size);
    } else if (t.type == ElementType::Float16) {
        // Half floats are widened on loading, so `values` holds ordinary floats although t.type
        // stays Float16. The folding of Dequantize in read relies on this.
        t.values.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            std::uint16_t half = 0;
            // The stored bytes need not be aligned for a 16-bit access, hence the copy.
            std::memcpy(&half, raw + 2 * k, 2);
            t.values[k] = half_to_float(half);
        }
    } else {
        t.integers.resize(count);
        std::memcpy(t.integers.data(), raw, data.size);
    }
}

// An index of -1 marks an omitted optional input and passes only with allow_absent; other negative
// values throw. With 10 tensors the valid indices are 0 to 9. Later code indexes tensors_ without
// a range check of its own, so this has to run first.
void check_indices(const std::vector<int>& indices, std::size_t tensor_count, bool allow_absent) {
    for (int index : indices) {
        if ((index < 0 && !(allow_absent && index == -1)) || index >= static_cast<int>(tensor_count)) {
            throw Error("a tensor index is out of range");
        }
    }
}

}  // namespace

// Lists the builtin operators first and the custom ones after them, each in table order. Builtins
// without a kind are left out, since resolve_operator refuses them.
std::vector<std::string> Model::supported_operator_names() {
    std::vector<std::string> names;
    for (const BuiltinCode& b : kBuiltins) {
        if (b.kind) {
            names.emplace_back(b.name);
        }
    }
    for (const CustomCode& c : kCustoms) {
        names.emplace_back(c.name);
    }
    return names;
}

Model Model::load(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Error("Model file " + path.string() + " cannot be opened.");
    }
    std::vector<std::uint8_t> bytes;
    file.seekg(0, std::ios::end);
    // tellg gives -1 on failure, so the sign is tested before the value is converted to an
    // unsigned size.
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxModelBytes) {
        throw Error("Model file " + path.string() + " is not usable: it is too large.");
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        throw Error("Model file " + path.string() + " cannot be read.");
    }
    try {
        // Messages from read are worded to follow "is not usable:", such as "it holds no
        // operators", and carry no final full stop because the handler adds it.
        return from_bytes(std::move(bytes));
    } catch (const Error& error) {
        throw Error("Model file " + path.string() + " is not usable: " + error.what() + ".");
    }
}

// The model is local until read has finished, so an exception discards a half-filled one and the
// caller never sees it.
Model Model::from_bytes(std::vector<std::uint8_t> bytes) {
    Model model;
    model.read(std::move(bytes));
    return model;
}

void Model::read(std::vector<std::uint8_t> bytes) {
    // A FlatBuffers file starts with the four-byte root offset, followed by the four-byte file
    // identifier. The size test keeps the comparison inside the buffer.
    if (bytes.size() < 8 || std::memcmp(bytes.data() + 4, "TFL3", 4) != 0) {
        throw Error("it is not a TFLite model (no TFL3 identifier)");
    }
    const FlatBufferView fb(bytes.data(), bytes.size());
    const std::size_t root = fb.root_table();

    struct Code {
        int code;
        std::string custom_name;
        int version;
    };
    std::vector<Code> codes;
    for (std::size_t table : fb.tables(root, field::kModelOperatorCodes)) {
        const int deprecated = fb.scalar<std::int8_t>(table, field::kCodeDeprecatedBuiltin, 0);
        const int builtin = fb.scalar<std::int32_t>(table, field::kCodeBuiltin, 0);
        // The old code field has one byte and the newer one four, and a file may fill only one of
        // them. The larger is the real code: an old file with 3 and an absent new field gives 3.
        codes.push_back({std::max(deprecated, builtin), fb.text(table, field::kCodeCustomName),
                         fb.scalar<std::int32_t>(table, field::kCodeVersion, 1)});
    }
    const std::vector<std::size_t> buffers = fb.tables(root, field::kModelBuffers);
    const std::vector<std::size_t> graphs = fb.tables(root, field::kModelSubgraphs);
    if (graphs.size() != 1) {
        throw Error("it must hold exactly one graph");
    }
    const std::size_t graph = graphs[0];

    // Every shape is read and counted against the graph's limit before any tensor is allocated.
    // A table listed twice would make two tensors of one, each allocated in full.
    const std::vector<std::size_t> tensor_tables = fb.tables(graph, field::kGraphTensors);
    std::set<std::size_t> distinct_tables;
    GraphBudget budget;
    for (std::size_t table : tensor_tables) {
        // insert reports false in `second` when the offset was already present.
        if (!distinct_tables.insert(table).second) {
            throw Error("a tensor table is listed twice");
        }
        // Tensors are stored in table order, so an index in the file is also an index into
        // tensors_, and the loop below can pair tensor_tables[k] with tensors_[k].
        tensors_.push_back(read_tensor_shape(fb, table));
        budget.claim(tensors_.back().element_count(), "tensor \"" + tensors_.back().name + "\"");
    }
    for (std::size_t k = 0; k < tensors_.size(); ++k) {
        read_tensor_values(fb, tensor_tables[k], buffers, tensors_[k]);
    }
    inputs_ = fb.int32s(graph, field::kGraphInputs);
    outputs_ = fb.int32s(graph, field::kGraphOutputs);
    check_indices(inputs_, tensors_.size(), false);
    check_indices(outputs_, tensors_.size(), false);

    // Every tensor has one writer: the graph inputs are the caller's, each other tensor its
    // operator's, which lets operators rely on what they wrote before.
    std::vector<bool> written(tensors_.size(), false);
    for (int index : inputs_) {
        // The cast needs a non-negative index, which check_indices has just ensured.
        written[static_cast<std::size_t>(index)] = true;
    }
    std::size_t position = 0;
    std::size_t largest_scratch = 0;
    for (std::size_t table : fb.tables(graph, field::kGraphOperators)) {
        const std::uint32_t code_index = fb.scalar<std::uint32_t>(table, field::kOperatorCode, 0);
        // Operators refer to the code list by position, and several may share one entry.
        if (code_index >= codes.size()) {
            throw Error("an operator refers to a missing operator code");
        }
        const Code& code = codes[code_index];
        Operation op;
        op.kind = resolve_operator(code.code, code.custom_name, code.version);
        op.name = op_kind_name(op.kind);
        op.inputs = fb.int32s(table, field::kOperatorInputs);
        op.outputs = fb.int32s(table, field::kOperatorOutputs);
        // Only inputs may be omitted; an output of -1 would break the indexing of `written` below.
        check_indices(op.inputs, tensors_.size(), true);
        check_indices(op.outputs, tensors_.size(), false);
        read_options(fb, fb.table(table, field::kOperatorOptions), op);
        if (code.code == kCustomCode) {
            const FlatBufferView::Bytes options = fb.bytes(table, field::kOperatorCustomOptions);
            if (options.size > 0) {  // an operator without options stores none
                op.custom_options = FlexMap::parse(bytes.data() + options.offset, options.size);
            }
        }
        // Marking each output at once also catches an operator that lists the same tensor twice,
        // as well as one that writes to a graph input.
        for (int out : op.outputs) {
            if (written[static_cast<std::size_t>(out)]) {
                throw Error("operator " + std::to_string(position) + " (" + op.name +
                            ") writes a tensor that already has a writer");
            }
            written[static_cast<std::size_t>(out)] = true;
        }
        try {
            // Gets the tensors as they stand after the earlier operators, including constants
            // folded so far, so operators have to be prepared in file order.
            prepare_operation(op, tensors_);
        } catch (const Error& error) {
            throw Error("operator " + std::to_string(position) + " (" + op.name + "): " + error.what());
        }
        // scratch_ is handed to one operation at a time, so the largest need counts and not the
        // sum: needs of 2, 5 and 3 million elements claim 5 million.
        largest_scratch = std::max(largest_scratch, scratch_elements(op, tensors_));
        // Weight conversions of constants are done once here.
        if (op.kind == OpKind::Dequantize && tensors_[op.inputs[0]].is_constant) {
            Tensor& out = tensors_[op.outputs[0]];
            // A plain copy is enough because half floats were widened when the constant was read.
            // Marking the result constant lets a later Dequantize of it fold too, and `folded`
            // makes invoke skip this operation, whose output is already final.
            out.values = tensors_[op.inputs[0]].values;
            out.is_constant = true;
            op.folded = true;
        }
        operations_.push_back(std::move(op));
        // Advances together with operations_, so the number in an error message is the operator's
        // zero-based place in the graph.
        ++position;
    }
    if (operations_.empty()) {
        throw Error("it holds no operators");
    }
    budget.claim(largest_scratch, "the largest convolution's working buffer");
}

// Searches in file order and returns the first match; names are not checked for being unique. The
// reference points into tensors_, so a later invoke changes the values seen through it, and it
// must not outlive the model.
const Tensor& Model::tensor(const std::string& name) const {
    for (const Tensor& t : tensors_) {
        if (t.name == name) {
            return t;
        }
    }
    throw Error("the model has no tensor named \"" + name + "\"");
}

// Runs the operations in the order in which read prepared them. Tensors keep their values between
// calls, so each run overwrites the previous results in place, while constants and folded outputs
// need no new work.
void Model::invoke() {
    for (const Operation& op : operations_) {
        if (!op.folded) {
            run_operation(op, tensors_, scratch_);
        }
    }
}

}  // namespace tavrin::nn
