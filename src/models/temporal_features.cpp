/*
 * Turns each flattened time-major row into three pooled statistics per random convolution kernel.
 * Fitting learns a centre and a spread for each channel, then draws the kernel bank from the
 * stored seed; transforming standardises the input, averages each kernel's channels into one
 * series and convolves it. A fit, or loading a fitted state, has to come before transform. Saving
 * and loading share one field order: settings, fitted flag, normalisation, kernels. An unfitted
 * state ends after the flag.
 */
#include "models/temporal_features.hpp"

#include "core/random.hpp"
#include "ml/median_imputer.hpp"
#include "ml/state_io.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace tavrin {
namespace {

constexpr int kBaseLength = 5;
// Cycled by kernel index. The widest spans (5 - 1) * 4 + 1 = 17 steps, so a bank of three or more
// kernels needs at least 17 steps.
constexpr int kBaseDilations[3] = {1, 2, 4};

}  // namespace

TemporalFeatures::TemporalFeatures(int steps, int kernels, std::uint64_t seed) : steps_(steps), kernels_(kernels), seed_(seed) {
    if (steps_ < 2) throw InvalidArgument("The resampled step count must be at least 2.");
    if (kernels_ < 1) throw InvalidArgument("A temporal transformer needs at least one kernel.");
}

std::unique_ptr<ml::Transformer> TemporalFeatures::clone_unfitted() const {
    return std::make_unique<TemporalFeatures>(steps_, kernels_, seed_);
}

void TemporalFeatures::fit_normalisation(const ml::Matrix& x) {
    // A row holds steps_ blocks of channel values, so a width that steps_ does not divide has no
    // whole channel count.
    if (x.rows() == 0 || x.cols() == 0 || x.cols() % steps_ != 0) {
        throw InvalidArgument("Temporal input dimension must be a multiple of the resampled step count.");
    }
    ml::require_all_finite(x, "Temporal input");
    // The checks above throw before any state changes. From here on the object counts as unfitted
    // until fit has completed its bank.
    fitted_ = false;
    n_features_in_ = x.cols();
    channels_ = x.cols() / steps_;
    center_.resize(channels_);
    scale_.resize(channels_);
    Eigen::VectorXd pooled(x.rows() * steps_);
    for (Eigen::Index c = 0; c < channels_; ++c) {
        // Channel c of step t sits in column t * channels_ + c; with 3 channels, step 2 of channel
        // 1 is column 7.
        for (int t = 0; t < steps_; ++t) pooled.segment(t * x.rows(), x.rows()) = x.col(t * channels_ + c);
        center_[c] = ml::finite_median(pooled.data(), pooled.size());
        // The spread is the population deviation around the mean, while the centre is the median.
        // The floor below keeps a constant channel from causing a division by zero in normalise.
        const double deviation = std::sqrt((pooled.array() - pooled.mean()).square().mean());
        scale_[c] = std::max(deviation, 1e-5);
    }
}

ml::Matrix TemporalFeatures::normalise(const ml::Matrix& x) const {
    // Repeats the per-channel values once per step to line up with the time-major columns: centres
    // (a, b) become a, b, a, b and so on.
    const Eigen::RowVectorXd center = center_.transpose().replicate(1, steps_);
    const Eigen::RowVectorXd scale = scale_.transpose().replicate(1, steps_);
    return (x.rowwise() - center).array().rowwise() / scale.array();
}

ml::Matrix TemporalFeatures::channel_series(const ml::Matrix& normalised, const std::vector<int>& channels) const {
    ml::Matrix series = ml::Matrix::Zero(normalised.rows(), steps_);
    for (int t = 0; t < steps_; ++t) {
        for (const int c : channels) series.col(t) += normalised.col(t * channels_ + c);
    }
    // The group must not be empty, since its size is the divisor.
    return series / static_cast<double>(channels.size());
}

std::vector<int> TemporalFeatures::choose_channels(Random& rng, int count) const {
    std::vector<int> chosen;
    // The indices are distinct, so count must not exceed channels_; fit caps it with min(3,
    // channels_).
    for (const auto index : rng.choice(static_cast<std::size_t>(channels_), static_cast<std::size_t>(count), false)) {
        chosen.push_back(static_cast<int>(index));
    }
    return chosen;
}

void TemporalFeatures::fit(const ml::Matrix& x) {
    fit_normalisation(x);
    // A fresh generator per fit gives the same bank for the same seed and channel count. The order
    // of the draws below (weights, channels, bias) is part of that, so reordering them changes the
    // kernels a refit produces.
    Random rng(seed_);
    bank_.clear();
    for (int k = 0; k < kernels_; ++k) {
        Kernel kernel;
        Eigen::VectorXd weights(kBaseLength);
        for (int i = 0; i < kBaseLength; ++i) weights[i] = rng.normal();
        // With zero-mean weights a constant series contributes nothing and the response is just
        // the bias. Unit norm puts the kernels on a common scale, and the floor avoids dividing by
        // a zero norm.
        weights.array() -= weights.mean();
        weights /= std::max(weights.norm(), 1e-6);
        kernel.weights.assign(weights.data(), weights.data() + kBaseLength);
        kernel.channels = choose_channels(rng, static_cast<int>(std::min<Eigen::Index>(3, channels_)));
        kernel.dilation = kBaseDilations[k % 3];
        kernel.bias = rng.uniform(-0.7, 0.7);
        // Every kernel must yield at least one output, because transform takes a maximum over this
        // width and divides by it.
        if (steps_ - (kBaseLength - 1) * kernel.dilation < 1) {
            throw InvalidArgument("The resampled step count is too short for the dilated temporal kernels.");
        }
        bank_.push_back(std::move(kernel));
    }
    fitted_ = true;
}

ml::Matrix TemporalFeatures::transform(const ml::Matrix& x) const {
    if (!fitted_) throw ml::NotFittedError(type_name());
    if (x.cols() != n_features_in_) throw InvalidArgument("Temporal model feature dimensions do not match.");
    const ml::Matrix normalised = normalise(x);
    ml::Matrix out(x.rows(), 3 * static_cast<Eigen::Index>(bank_.size()));
    for (std::size_t k = 0; k < bank_.size(); ++k) {
        const Kernel& kernel = bank_[k];
        const ml::Matrix series = channel_series(normalised, kernel.channels);
        // Only positions where all five taps fall inside the series are kept: 20 steps at dilation
        // 2 give 20 - 4 * 2 = 12 outputs.
        const Eigen::Index width = steps_ - (kBaseLength - 1) * kernel.dilation;
        ml::Matrix response = ml::Matrix::Constant(x.rows(), width, kernel.bias);
        // Tap i reads the series i * dilation steps later, so adding shifted column blocks
        // convolves all rows at once.
        for (int i = 0; i < kBaseLength; ++i) response += kernel.weights[i] * series.middleCols(i * kernel.dilation, width);
        const auto column = static_cast<Eigen::Index>(3 * k);
        out.col(column) = response.rowwise().maxCoeff();
        out.col(column + 1) = (response.array() > 0.0).cast<double>().rowwise().sum() / static_cast<double>(width);
        out.col(column + 2) = response.rowwise().mean();
    }
    return out;
}

void TemporalFeatures::save_normalisation(ml::StateWriter& writer) const {
    writer.put_int("steps", steps_);
    writer.put_int("kernels", kernels_);
    writer.put_int("seed", static_cast<std::int64_t>(seed_));
    writer.put_bool("fitted", fitted_);
    if (!fitted_) return;
    writer.put_int("n_features_in", n_features_in_);
    writer.put_matrix("center", center_);
    writer.put_matrix("scale", scale_);
}

void TemporalFeatures::load_normalisation(ml::StateReader& reader) {
    fitted_ = reader.get_bool("fitted");
    if (!fitted_) return;
    // steps_ must already be set, which load does through the constructor. Using it as the lower
    // bound leaves room for at least one channel.
    n_features_in_ = reader.get_int("n_features_in", steps_, std::numeric_limits<std::int32_t>::max());
    if (n_features_in_ % steps_ != 0) ml::fail_corrupted_state("temporal input width");
    channels_ = n_features_in_ / steps_;
    center_ = reader.get_matrix("center", channels_, 1).col(0);
    scale_ = reader.get_matrix("scale", channels_, 1).col(0);
    // Holds stored scales to the floor used in fitting. Negating the all-test also rejects NaN,
    // which fails every comparison.
    if (!(scale_.array() >= 1e-5).all() || !center_.allFinite()) ml::fail_corrupted_state("temporal normalisation");
}

std::vector<int> load_channel_group(ml::StateReader& reader, Eigen::Index channels) {
    const auto stored = reader.get_ints("channels");
    std::set<std::int64_t> distinct(stored.begin(), stored.end());
    // The set is sorted, so its ends are the smallest and largest index, and a smaller size than
    // the list reveals duplicates. The emptiness test comes first because the later ones
    // dereference those ends.
    if (stored.empty() || distinct.size() != stored.size() || *distinct.begin() < 0 || *distinct.rbegin() >= channels) {
        ml::fail_corrupted_state("temporal kernel channels");
    }
    return {stored.begin(), stored.end()};
}

void TemporalFeatures::save(ml::StateWriter& writer) const {
    save_normalisation(writer);
    if (!fitted_) return;
    // No kernel count is written here; load takes it from the stored "kernels" value, which
    // matches the bank that fit fills.
    for (const Kernel& kernel : bank_) {
        writer.put_ints("channels", std::vector<std::int64_t>(kernel.channels.begin(), kernel.channels.end()));
        writer.put_reals("weights", kernel.weights);
        writer.put_int("dilation", kernel.dilation);
        writer.put_real("bias", kernel.bias);
    }
}

std::unique_ptr<TemporalFeatures> TemporalFeatures::load(ml::StateReader& reader) {
    const auto steps = static_cast<int>(reader.get_int("steps", 2, 1 << 20));
    const auto kernels = static_cast<int>(reader.get_int("kernels", 1, 1 << 20));
    const auto seed = static_cast<std::uint64_t>(reader.get_int("seed"));
    auto features = std::make_unique<TemporalFeatures>(steps, kernels, seed);
    features->load_normalisation(reader);
    if (!features->fitted_) return features;
    for (int k = 0; k < kernels; ++k) {
        Kernel kernel;
        kernel.channels = load_channel_group(reader, features->channels_);
        kernel.weights = reader.get_reals("weights");
        kernel.dilation = static_cast<int>(reader.get_int("dilation", 1, 4));
        kernel.bias = reader.get_real("bias");
        // Rechecks what fit guarantees, since transform reads five weights per kernel and sizes
        // its response matrix by this width.
        if (kernel.weights.size() != kBaseLength || steps - (kBaseLength - 1) * kernel.dilation < 1) {
            ml::fail_corrupted_state("temporal kernel shape");
        }
        features->bank_.push_back(std::move(kernel));
    }
    return features;
}

}  // namespace tavrin
