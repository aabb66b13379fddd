// Response model bodies past the checksum envelope (which a damaged file fails long before): refused
// with the corrupted-state sentence, or a model whose every channel scores a row of its own width.
#include "core/error.hpp"
#include "ml/state_io.hpp"
#include "models/raw_score.hpp"
#include "models/response_model.hpp"

#include <string>

namespace {

// Wider rows than a real model's (a few thousand columns) are not worth the fuzzer's memory.
constexpr Eigen::Index kWidestRow = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavrin::ml::StateReader reader(std::string(reinterpret_cast<const char*>(data), size));
    std::unique_ptr<tavrin::ResponseModel> model;
    try {
        model = tavrin::ResponseModel::load(reader);
    } catch (const tavrin::Error&) {
        return 0;
    }
    if (!model) return 0;
    for (const auto& [name, record] : model->channels()) {
        if (record.input_dimension > kWidestRow) continue;
        const tavrin::ml::Matrix row = tavrin::ml::Matrix::Constant(1, record.input_dimension, 0.25);
        try {
            (void)tavrin::raw_score(*record.estimator, row);
        } catch (const tavrin::InvalidArgument&) {
            // An estimator fitted on another width refuses the row by name.
        }
    }
    return 0;
}
