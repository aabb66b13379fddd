/*
 * Builds a bank of random kernels over resampled channel series and turns each row into four
 * pooled numbers per kernel. fit learns the normalisation first, then draws the kernels from one
 * seeded generator and takes each bias from the training rows. transform repeats the same
 * normalisation and convolve before pooling, so biases and responses stay on one scale. The bank
 * is the state this class adds to its base, and save and load walk it in the same key order.
 */
#include "models/multiscale_temporal_features.hpp"

#include "core/random.hpp"
#include "ml/state_io.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin {
namespace {

// fit cycles through these tables by kernel index. Kernel 4 gets length 5 (4 % 3 = 1), dilation 2
// (4 / 3 = 1), quantile 0.6 (4 / 2 = 2), up to 5 channels (1 + 4 % 5) and no differencing, as 4 is
// even.
constexpr int kLengths[3] = {3, 5, 7};
constexpr int kDilations[3] = {1, 2, 4};
constexpr double kQuantiles[4] = {0.2, 0.4, 0.6, 0.8};

int series_length(int steps, bool difference) { return difference ? steps - 1 : steps; }

// Counts the positions where the whole dilated kernel fits. With 32 steps, differencing, 7 weights
// and dilation 4 it is 31 - 4 * 6 = 7. The result can fall below 1 for a kernel that is too wide,
// which load tests for.
Eigen::Index output_width(int steps, const MultiScaleTemporalFeatures::Kernel& kernel) {
    return series_length(steps, kernel.difference) - kernel.dilation * (static_cast<int>(kernel.weights.size()) - 1);
}

}  // namespace

// Takes the values by copy because nth_element reorders them, and needs at least one value, since
// size() - 1 is unsigned. For {1, 2, 3, 4} and q = 0.4 the position is 1.2, so the result is 2 +
// 0.2 * (3 - 2) = 2.2.
double linear_quantile(std::vector<double> values, double q) {
    const double position = q * static_cast<double>(values.size() - 1);
    const auto lower = static_cast<std::size_t>(std::floor(position));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(lower), values.end());
    const double low = values[lower];
    // At q = 1 or with a single value there is no higher neighbour to interpolate towards.
    if (lower + 1 >= values.size()) return low;
    // After nth_element everything past `lower` is at least `low`, so the minimum of that tail is
    // the next order statistic without a full sort.
    const double high = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(lower) + 1, values.end());
    return low + (position - static_cast<double>(lower)) * (high - low);
}

MultiScaleTemporalFeatures::MultiScaleTemporalFeatures(int steps, int kernels, std::uint64_t seed)
    : TemporalFeatures(steps, kernels, seed) {}

std::unique_ptr<ml::Transformer> MultiScaleTemporalFeatures::clone_unfitted() const {
    return std::make_unique<MultiScaleTemporalFeatures>(steps_, kernels_, seed_);
}

ml::Matrix MultiScaleTemporalFeatures::convolve(const ml::Matrix& normalised, const Kernel& kernel) const {
    ml::Matrix series = channel_series(normalised, kernel.channels);
    // eval() forces a temporary, because the expression reads `series` while the assignment
    // resizes and overwrites it.
    if (kernel.difference) series = (series.rightCols(steps_ - 1) - series.leftCols(steps_ - 1)).eval();
    const Eigen::Index width = output_width(steps_, kernel);
    ml::Matrix response = ml::Matrix::Zero(normalised.rows(), width);
    for (std::size_t i = 0; i < kernel.weights.size(); ++i) {
        // Weight i reads the block that starts i * dilation columns in. The last weight's block
        // ends exactly at the end of the series, which is how output_width was derived.
        response += kernel.weights[i] * series.middleCols(static_cast<Eigen::Index>(i) * kernel.dilation, width);
    }
    return response;
}

void MultiScaleTemporalFeatures::fit(const ml::Matrix& x) {
    fit_normalisation(x);
    multiscale_bank_.clear();
    const ml::Matrix normalised = normalise(x);
    // One generator serves the whole bank, weights first and then channels for each kernel.
    // Changing the order or number of draws gives different kernels for the same seed.
    Random rng(seed_);
    for (int i = 0; i < kernels_; ++i) {
        Kernel kernel;
        const int length = kLengths[i % 3];
        Eigen::VectorXd weights(length);
        for (int w = 0; w < length; ++w) weights[w] = rng.normal();
        // Centring comes before scaling, so the final weights have both zero mean and unit norm.
        // The floor on the norm avoids a division by zero.
        weights.array() -= weights.mean();
        weights /= std::max(weights.norm(), 1e-8);
        kernel.weights.assign(weights.data(), weights.data() + length);
        // The cap keeps the kernel's reach within steps_ - 2, so at least one output remains even
        // after differencing drops a step. With 8 steps and length 5, a table dilation of 4
        // becomes 6 / 4 = 1. Length 7 needs at least 8 steps, otherwise the cap is 0 and the next
        // line throws.
        kernel.dilation = std::min(kDilations[(i / 3) % 3], (steps_ - 2) / (length - 1));
        if (kernel.dilation < 1) throw InvalidArgument("The resampled step count is too short for the temporal kernels.");
        kernel.channels = choose_channels(rng, static_cast<int>(std::min<Eigen::Index>(1 + i % 5, channels_)));
        kernel.difference = i % 2 == 1;
        const ml::Matrix response = convolve(normalised, kernel);
        // convolve leaves the bias out, so this is a quantile of the raw responses over all
        // training rows and positions. Dividing i by 2 gives a level kernel and the differenced
        // kernel after it the same quantile.
        kernel.bias = linear_quantile(std::vector<double>(response.data(), response.data() + response.size()), kQuantiles[(i / 2) % 4]);
        multiscale_bank_.push_back(std::move(kernel));
    }
    fitted_ = true;
}

ml::Matrix MultiScaleTemporalFeatures::transform(const ml::Matrix& x) const {
    if (!is_fitted()) throw ml::NotFittedError(type_name());
    if (x.cols() != n_features_in_) throw InvalidArgument("Temporal input schema mismatch");
    const ml::Matrix normalised = normalise(x);
    const Eigen::Index rows = x.rows();
    ml::Matrix out(rows, 4 * static_cast<Eigen::Index>(multiscale_bank_.size()));
    for (std::size_t k = 0; k < multiscale_bank_.size(); ++k) {
        const Kernel& kernel = multiscale_bank_[k];
        const ml::Matrix response = convolve(normalised, kernel).array() - kernel.bias;
        const Eigen::Index width = response.cols();
        // The test is strict, so an output equal to the bias counts as not positive.
        const ml::Matrix positive = (response.array() > 0.0).cast<double>();
        const Eigen::VectorXd count = positive.rowwise().sum();
        // A row without positive outputs divides by 1 instead of 0, so its mean value and mean
        // position both come out as 0.
        const Eigen::VectorXd divisor = count.cwiseMax(1.0);
        // Positions run from 0 to 1 across the output. With a width of 1 the inner maximum avoids
        // 0 / 0 and the single position is 0.
        const Eigen::RowVectorXd relative =
            Eigen::RowVectorXd::LinSpaced(width, 0.0, static_cast<double>(width - 1)) / static_cast<double>(std::max<Eigen::Index>(1, width - 1));
        // Longest run of positive outputs: one pass over the positions for all rows together.
        Eigen::ArrayXd run = Eigen::ArrayXd::Zero(rows);
        Eigen::ArrayXd longest = Eigen::ArrayXd::Zero(rows);
        for (Eigen::Index j = 0; j < width; ++j) {
            // Multiplying by the mask resets a row's run to 0 at a non-positive output. A mask of
            // 1, 1, 0, 1 gives runs 1, 2, 0, 1 and a longest run of 2.
            run = (run + 1.0) * positive.col(j).array();
            longest = longest.max(run);
        }
        const auto column = static_cast<Eigen::Index>(4 * k);
        // For biased responses 2, 4, -1, 6 the four columns are 3 / 4 = 0.75, 12 / 3 = 4, (0 + 1/3
        // + 1) / 3 = 0.44 and 2 / 4 = 0.5.
        out.col(column) = count / static_cast<double>(width);
        out.col(column + 1) = response.cwiseProduct(positive).rowwise().sum().cwiseQuotient(divisor);
        out.col(column + 2) = (positive.array().rowwise() * relative.array()).rowwise().sum().matrix().cwiseQuotient(divisor);
        out.col(column + 3) = longest.matrix() / static_cast<double>(width);
    }
    return out;
}

void MultiScaleTemporalFeatures::save(ml::StateWriter& writer) const {
    save_normalisation(writer);
    // An unfitted transformer stores no kernels, and load returns early in the matching case.
    if (!fitted_) return;
    for (const Kernel& kernel : multiscale_bank_) {
        writer.put_ints("channels", std::vector<std::int64_t>(kernel.channels.begin(), kernel.channels.end()));
        writer.put_reals("weights", kernel.weights);
        writer.put_int("dilation", kernel.dilation);
        writer.put_bool("difference", kernel.difference);
        writer.put_real("bias", kernel.bias);
    }
}

std::unique_ptr<MultiScaleTemporalFeatures> MultiScaleTemporalFeatures::load(ml::StateReader& reader) {
    const auto steps = static_cast<int>(reader.get_int("steps", 2, 1 << 20));
    const auto kernels = static_cast<int>(reader.get_int("kernels", 1, 1 << 20));
    const auto seed = static_cast<std::uint64_t>(reader.get_int("seed"));
    auto features = std::make_unique<MultiScaleTemporalFeatures>(steps, kernels, seed);
    features->load_normalisation(reader);
    // The kernel count comes from the constructor setting read above, so a fitted state must hold
    // exactly that many kernels.
    if (!features->fitted_) return features;
    for (int k = 0; k < kernels; ++k) {
        Kernel kernel;
        kernel.channels = load_channel_group(reader, features->channels_);
        kernel.weights = reader.get_reals("weights");
        kernel.dilation = static_cast<int>(reader.get_int("dilation", 1, steps));
        kernel.difference = reader.get_bool("difference");
        kernel.bias = reader.get_real("bias");
        const auto length = kernel.weights.size();
        // The length test runs first, so output_width only sees 3, 5 or 7 weights. A width below 1
        // would make convolve ask for an empty or negative block.
        if ((length != 3 && length != 5 && length != 7) || output_width(steps, kernel) < 1) {
            ml::fail_corrupted_state("temporal kernel shape");
        }
        features->multiscale_bank_.push_back(std::move(kernel));
    }
    return features;
}

}  // namespace tavrin
