#pragma once

#include "ml/estimator.hpp"
#include "models/resample_series.hpp"

#include <cstdint>
#include <vector>

namespace tavrin::ml {
class StateReader;
}

namespace tavrin {

class Random;

// Fixed random one-dimensional convolutions over resampled temporal vectors (rows × steps·C,
// time-major), pooled into a few statistics per kernel. Only the normalisation statistics are
// learned from data; kernels are drawn from `seed` afresh at every fit.
class TemporalFeatures : public ml::Transformer {
public:
    struct Kernel {
        std::vector<int> channels;       // distinct channel indices, averaged into one series
        std::vector<double> weights;     // 5 values, zero mean, unit norm
        int dilation = 1;                // 1, 2 or 4
        double bias = 0.0;
    };

    explicit TemporalFeatures(int steps = TEMPORAL_STEPS, int kernels = 32, std::uint64_t seed = 42);

    // Rows × (3 · kernels): per kernel the maximum, the fraction of outputs above 0 and the mean.
    void fit(const ml::Matrix& x) override;
    ml::Matrix transform(const ml::Matrix& x) const override;

    bool is_fitted() const override { return fitted_; }
    std::unique_ptr<ml::Transformer> clone_unfitted() const override;
    std::string type_name() const override { return "temporal_features"; }
    void save(ml::StateWriter& writer) const override;
    static std::unique_ptr<TemporalFeatures> load(ml::StateReader& reader);

    int steps() const { return steps_; }
    int kernels() const { return kernels_; }
    std::uint64_t seed() const { return seed_; }
    Eigen::Index n_features_in() const { return n_features_in_; }
    Eigen::Index channels() const { return channels_; }
    const Eigen::VectorXd& center() const { return center_; }
    const Eigen::VectorXd& scale() const { return scale_; }
    const std::vector<Kernel>& bank() const { return bank_; }

protected:
    // Checks the fit input and learns n_features_in_, channels_, center_ and scale_.
    void fit_normalisation(const ml::Matrix& x);
    // (x − center) / scale per channel.
    ml::Matrix normalise(const ml::Matrix& x) const;
    // The mean over `channels` of the normalised input: rows × steps.
    ml::Matrix channel_series(const ml::Matrix& normalised, const std::vector<int>& channels) const;
    // Draws `count` distinct channels.
    std::vector<int> choose_channels(Random& rng, int count) const;

    void save_normalisation(ml::StateWriter& writer) const;
    void load_normalisation(ml::StateReader& reader);

    int steps_;
    int kernels_;
    std::uint64_t seed_;
    bool fitted_ = false;
    Eigen::Index n_features_in_ = 0;
    Eigen::Index channels_ = 0;
    Eigen::VectorXd center_;
    Eigen::VectorXd scale_;

private:
    std::vector<Kernel> bank_;
};

// Reads a kernel's channel group and checks it against the channel count.
std::vector<int> load_channel_group(ml::StateReader& reader, Eigen::Index channels);

}  // namespace tavrin
