// Hand-made model files with shapes chosen to overflow the load-time checks; each is refused with
// its sentence before any tensor memory is taken.
#include "nn/model.hpp"
#include "tiny_model.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace tavrin::nn {
namespace {

using testing::float_data;
using testing::int32_data;
using testing::TinyModel;
using testing::TinyOperator;
using testing::TinyTensor;

constexpr int kAdd = 0, kConcatenation = 2, kConv2D = 3, kPad = 34;

std::string load_error(const TinyModel& model) {
    try {
        Model::from_bytes(testing::tiny_model_bytes(model));
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

TEST(HostileModel, TinyModelOfTheBuilderRuns) {
    TinyModel model;
    model.tensors = {{"a", {2}, 0, {}}, {"b", {2}, 0, float_data({10.0f, 20.0f})}, {"sum", {2}, 0, {}}};
    model.operators = {TinyOperator{kAdd, "", 1, {0, 1}, {2}, {}, {}}};
    model.inputs = {0};
    model.outputs = {2};
    Model loaded = Model::from_bytes(testing::tiny_model_bytes(model));
    loaded.input(0).values = {1.0f, 2.0f};
    loaded.invoke();
    EXPECT_EQ(loaded.output(0).values, (std::vector<float>{11.0f, 22.0f}));
}

TEST(HostileModel, OverflowingShapesAreRefusedAtLoad) {
    struct Case {
        const char* what;
        TinyModel model;
        std::string sentence;
    };
    std::vector<Case> cases;
    {
        // 64 parts of 2^26 rows add up to 2^32, which a 32-bit sum wraps to the output's 0.
        TinyModel concat;
        concat.tensors = {{"part", {1 << 26, 0}, 0, {}}, {"joined", {0, 0}, 0, {}}};
        concat.operators = {TinyOperator{kConcatenation, "", 1, std::vector<int>(64, 0), {1}, {}, {}}};
        concat.inputs = {0};
        concat.outputs = {1};
        cases.push_back({"concatenation", concat, "operator 0 (CONCATENATION): input extents do not add up to the output"});
    }
    {
        // 2 + (2^31 - 1) + (2^31 - 1) wraps to 0 in 32 bits: the copy would land 8 GiB away.
        TinyModel pad;
        pad.tensors = {{"in", {2}, 0, {}}, {"paddings", {1, 2}, 2, int32_data({INT_MAX, INT_MAX})}, {"out", {0}, 0, {}}};
        pad.operators = {TinyOperator{kPad, "", 1, {0, 1}, {2}, {}, {}}};
        pad.inputs = {0};
        pad.outputs = {2};
        cases.push_back({"pad", pad, "operator 0 (PAD): paddings do not match the output shape"});
    }
    {
        // Each tensor is allowed on its own; together they pass the graph's limit.
        TinyModel wide;
        for (int k = 0; k < 8; ++k) wide.tensors.push_back({"t" + std::to_string(k), {1 << 25}, 0, {}});
        wide.operators = {TinyOperator{kAdd, "", 1, {0, 1}, {2}, {}, {}}};
        wide.inputs = {0};
        wide.outputs = {2};
        cases.push_back({"graph memory", wide, "tensor \"t2\" would take the graph's tensors over their memory limit"});
    }
    {
        // A 2048 x 2048 image under a 64 x 64 filter unfolds to 2^34 values.
        TinyModel conv;
        conv.tensors = {{"image", {1, 2048, 2048, 1}, 0, {}},
                        {"filter", {1, 64, 64, 1}, 0, float_data(std::vector<float>(64 * 64, 0.5f))},
                        {"out", {1, 2048, 2048, 1}, 0, {}}};
        conv.operators = {TinyOperator{kConv2D, "", 1, {0, 1}, {2}, {}, {}}};
        conv.inputs = {0};
        conv.outputs = {2};
        cases.push_back({"convolution buffer", conv,
                         "the largest convolution's working buffer would take the graph's tensors over their memory limit"});
    }
    {
        // One tensor table listed twice would be read, and allocated, as two tensors.
        TinyModel twice;
        twice.tensors = {{"a", {4}, 0, {}}, {"b", {4}, 0, {}}};
        twice.tensor_slots = {0, 0, 1};
        twice.operators = {TinyOperator{kAdd, "", 1, {0, 1}, {2}, {}, {}}};
        twice.inputs = {0};
        twice.outputs = {2};
        cases.push_back({"table twice", twice, "a tensor table is listed twice"});
    }
    for (const Case& c : cases) EXPECT_EQ(load_error(c.model), c.sentence) << c.what;
}

}  // namespace
}  // namespace tavrin::nn
