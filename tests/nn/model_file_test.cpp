/*
 * Loads a real detector model and damaged variants of it, and checks that the reader accepts the
 * first and turns down the others with a known sentence. Damage is done to an in-memory copy, by
 * cutting it short, by flipping random bytes or by editing chosen fields found through
 * FlatBufferView, and the copy then goes through Model::from_bytes. The exact wording of the
 * errors is part of what is tested, so changing a message in the reader means changing it here
 * too.
 */
#include "nn/flatbuffer_view.hpp"
#include "nn/model.hpp"

#include "core/error.hpp"
#include "core/files.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>

namespace tavrin::nn {
namespace {

// Setup always places the model files, so a missing file fails these tests.
std::filesystem::path detector_path() {
    return std::filesystem::path(TAVRIN_SOURCE_ROOT) / "assets/models/face_detection_short_range.tflite";
}

std::vector<std::uint8_t> detector_bytes() {
    const std::string text = read_file(detector_path());
    return {text.begin(), text.end()};
}

// Returns the refusal text, or an empty string when the bytes load, which matches none of the
// expected sentences. Exceptions unrelated to Error pass through and fail the test.
std::string load_error(std::vector<std::uint8_t> bytes) {
    try {
        Model::from_bytes(std::move(bytes));
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

TEST(ModelFile, DetectorReadsWithItsInputsAndOutputs) {
    Model model = Model::load(detector_path());
    // The count is asserted so that the test stops before it indexes an input that is not there.
    ASSERT_EQ(model.input_count(), 1u);
    EXPECT_EQ(model.input(0).shape, (std::vector<int>{1, 128, 128, 3}));
    ASSERT_EQ(model.output_count(), 2u);
    EXPECT_EQ(model.output(0).name, "regressors");
    EXPECT_EQ(model.tensor("classificators").shape, (std::vector<int>{1, 896, 1}));
    EXPECT_THROW(model.tensor("no_such_tensor"), Error);
}

TEST(ModelFile, MissingAndForeignFilesNameTheFile) {
    // A file that cannot be opened and one with foreign content fail at different stages, yet both
    // messages must carry the path.
    try {
        Model::load("/nonexistent/face.tflite");
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Model file /nonexistent/face.tflite cannot be opened.");
    }
    const auto png = std::filesystem::path(TAVRIN_SOURCE_ROOT) / "assets/face_fixture.png";
    try {
        Model::load(png);
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Model file " + png.string() + " is not usable: it is not a TFLite model (no TFL3 identifier).");
    }
}

TEST(ModelFile, TruncatedFilesAreRefusedWithTheirReason) {
    const auto bytes = detector_bytes();
    const std::vector<std::pair<std::size_t, std::string>> cases{
        {0, "it is not a TFLite model (no TFL3 identifier)"},
        {7, "it is not a TFLite model (no TFL3 identifier)"},
        {64, "the file is truncated or malformed"},
        {bytes.size() / 3, "the file is truncated or malformed"},
        {bytes.size() - 1, "the file is truncated or malformed"},
    };
    // The identifier occupies bytes 4 to 7, so a 7-byte prefix loses its last character and is
    // refused like an empty file. At 64 bytes it is intact, and the structure checks have to
    // notice the cut.
    for (const auto& [size, sentence] : cases) {
        EXPECT_EQ(load_error({bytes.begin(), bytes.begin() + static_cast<long>(size)}), sentence) << size;
    }
}

// Every sentence the reader refuses a file with; a garbled file must get one of these, never
// another exception's text.
bool is_refusal_sentence(const std::string& text) {
    static const std::regex sentences(
        "the file is truncated or malformed|it must hold exactly one graph|it holds no operators|"
        "a tensor index is out of range|a tensor table is listed twice|"
        "an operator refers to a missing operator code|"
        "(custom )?operator (code )?\\S+( version -?[0-9]+)? is not supported|"
        "(fused activation|padding kind) -?[0-9]+ is not supported|"
        "tensor \".*\" (has too many dimensions|has an invalid or oversized shape|has unsupported element type -?[0-9]+|"
        "is a non-float activation|has a data size that does not match its shape|"
        "would take the graph's tensors over their memory limit)|"
        "the largest convolution's working buffer would take the graph's tensors over their memory limit|"
        "operator [0-9]+ \\([A-Za-z0-9_]+\\)(: .+| writes a tensor that already has a writer)");
    // The whole text must match, so a known sentence with something added before or after it does
    // not count.
    return std::regex_match(text, sentences);
}

TEST(ModelFile, GarbledFilesAreRefusedWithAReaderSentenceOrRun) {
    const auto bytes = detector_bytes();
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> position(0, 4096);  // the tables sit at the front
    int refused = 0;
    for (int trial = 0; trial < 60; ++trial) {
        auto garbled = bytes;
        for (int k = 0; k < 8; ++k) {
            // The mask lies between 1 and 255 and is never 0, so each XOR changes the byte it
            // hits.
            garbled[position(rng)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        }
        try {
            Model model = Model::from_bytes(std::move(garbled));
            model.invoke();  // a garble that passes every check must still run inside its tensors
        } catch (const Error& error) {
            // Errors from loading and from running both end up here and are held to the same list
            // of sentences.
            EXPECT_TRUE(is_refusal_sentence(error.what())) << "trial " << trial << ": " << error.what();
            ++refused;
        }
    }
    EXPECT_GE(refused, 30);  // most garbles of the tables are caught by a check
}

TEST(ModelFile, UnsupportedOperatorIsRefusedByName) {
    auto bytes = detector_bytes();
    // Rewrite an operator code that is stored explicitly (not ADD's default 0) to SOFTMAX (25).
    const FlatBufferView view(bytes.data(), bytes.size());
    bool rewritten = false;
    for (std::size_t code : view.tables(view.root_table(), 1)) {
        // An offset of 0 means the field is not stored in the table, so there is no byte to
        // overwrite and the search moves on.
        const std::size_t deprecated = view.field(code, 0);
        if (deprecated == 0 || bytes[deprecated] == 0) {
            continue;
        }
        bytes[deprecated] = 25;
        // The operator code can be stored twice, as a single byte and as a 32-bit field. Both have
        // to say 25, with the low byte first and the other three cleared, or the two would
        // disagree.
        if (const std::size_t builtin = view.field(code, 3); builtin != 0) {
            bytes[builtin] = 25;
            bytes[builtin + 1] = bytes[builtin + 2] = bytes[builtin + 3] = 0;
        }
        rewritten = true;
        break;
    }
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(load_error(bytes), "operator SOFTMAX is not supported");
}

TEST(ModelFile, TensorWithTwoWritersIsRefused) {
    auto bytes = detector_bytes();
    // Make the second operator write the first operator's output as well.
    const FlatBufferView view(bytes.data(), bytes.size());
    const std::size_t graph = view.tables(view.root_table(), 2).at(0);
    const auto operators = view.tables(graph, 3);
    const std::int32_t first_output = view.int32s(operators.at(0), 2).at(0);
    // This offset is the position of the first entry in the operator's output list, so the four
    // bytes copied below replace one tensor index. The file keeps its size and layout; only the
    // graph becomes invalid.
    const std::size_t second_outputs = view.bytes(operators.at(1), 2).offset;
    std::memcpy(bytes.data() + second_outputs, &first_output, 4);
    EXPECT_EQ(load_error(bytes), "operator 1 (DEQUANTIZE) writes a tensor that already has a writer");
}

TEST(ModelFile, SupportedOperatorsAreTheFaceModelsOwn) {
    const auto names = Model::supported_operator_names();
    // Custom operators such as the one looked up below are listed with the built-in ones, so
    // adding or removing support for either kind changes this count.
    EXPECT_EQ(names.size(), 15u);
    EXPECT_NE(std::find(names.begin(), names.end(), "TransformTensorBilinear"), names.end());
}

}  // namespace
}  // namespace tavrin::nn
