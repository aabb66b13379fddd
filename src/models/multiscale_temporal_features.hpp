#pragma once

#include "models/temporal_features.hpp"

namespace tavrin {

// The richer variant: kernels of length 3, 5 and 7 at dilations 1, 2 and 4, over the level or the
// first differences of groups of 1 to 5 channels, each biased at a quantile of its own training
// responses, pooled four ways: the fraction of positive outputs, their mean value, their mean
// relative position and the longest positive run over the output width.
class MultiScaleTemporalFeatures final : public TemporalFeatures {
public:
    struct Kernel {
        std::vector<int> channels;
        std::vector<double> weights;  // 3, 5 or 7 values, zero mean, unit norm
        int dilation = 1;
        bool difference = false;      // convolve first differences along time
        double bias = 0.0;
    };

    explicit MultiScaleTemporalFeatures(int steps = TEMPORAL_STEPS, int kernels = 96, std::uint64_t seed = 42);

    // Rows × (4 · kernels).
    void fit(const ml::Matrix& x) override;
    ml::Matrix transform(const ml::Matrix& x) const override;

    bool is_fitted() const override { return fitted_ && !multiscale_bank_.empty(); }
    std::unique_ptr<ml::Transformer> clone_unfitted() const override;
    std::string type_name() const override { return "multiscale_temporal_features"; }
    void save(ml::StateWriter& writer) const override;
    static std::unique_ptr<MultiScaleTemporalFeatures> load(ml::StateReader& reader);

    const std::vector<Kernel>& multiscale_bank() const { return multiscale_bank_; }

private:
    // The kernel's outputs before the bias is subtracted: rows × width.
    ml::Matrix convolve(const ml::Matrix& normalised, const Kernel& kernel) const;

    std::vector<Kernel> multiscale_bank_;
};

// The q-quantile of the values with linear interpolation between the two nearest order statistics.
double linear_quantile(std::vector<double> values, double q);

}  // namespace tavrin
