#pragma once

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// How the encoded columns become the decoder's response components. `variance` keeps the few
// components of largest variance; `whitened` keeps every column and whitens them with a
// shrinkage covariance, so that a response confined to a few columns is not outweighed by
// correlated nuisance structure in the others.
enum class FieldPreparation { variance, whitened };

inline constexpr const char* FIELD_VERSION = "semantic-field-1";
inline constexpr const char* FIELD_VERSION_WHITENED = "semantic-field-2";

// "variance" or "whitened".
const char* field_preparation_name(FieldPreparation preparation);
// None for any other text.
std::optional<FieldPreparation> parse_field_preparation(const std::string& text);
// The field version that names a preparation in stored results and reports.
const char* field_version(FieldPreparation preparation);

// How a session's responses were prepared at one moment, kept so that a later response can be
// read in the very same basis: the imputation values, the confound regression, the centre, the
// column scales, the kept columns, the component basis and the final column scales.
struct FrozenPreparation {
    // The confound regression, when the preparation removed confounds.
    struct Confounds {
        Eigen::RowVectorXd response_centre;
        Eigen::RowVectorXd nuisance_centre;
        std::vector<Eigen::Index> kept;  // nuisance columns that varied
        Eigen::MatrixXd coefficients;    // kept nuisance columns x response features
    };

    Eigen::RowVectorXd fill;  // per feature: the value a missing entry takes
    std::optional<Confounds> confounds;
    Eigen::RowVectorXd centre;
    Eigen::RowVectorXd scale;
    std::vector<Eigen::Index> kept;  // columns kept after clipping; none gives a single zero column
    // Right singular vectors (kept columns x components) when the columns were reduced; the
    // reduced row of a trial of weight w is sqrt(w) x row x basis.
    std::optional<Eigen::MatrixXd> basis;
    // The symmetric inverse square root of the kept columns' shrunk covariance (kept x kept),
    // when the columns were whitened; a trial's whitened row is row x whitening.
    std::optional<Eigen::MatrixXd> whitening;
    Eigen::RowVectorXd final_scale;

    // The prepared row this response would have had as one more trial of the session, with the
    // preparation unchanged. Without a nuisance vector no confound is removed.
    Eigen::VectorXd apply(const Eigen::VectorXd& response, const std::optional<Eigen::VectorXd>& nuisance, double weight) const;
    Eigen::Index columns() const { return final_scale.size(); }
};

// Responses of a session made comparable across features and trials: imputed, cleared of
// measured confounds, centred, robustly scaled and clipped, then reduced to a few components or
// whitened.
struct PreparedResponses {
    Eigen::MatrixXd values;  // T x C
    // Variance fractions of the kept components when a singular value decomposition reduced them.
    std::optional<std::vector<double>> explained_variance;
    FrozenPreparation preparation;  // what produced `values`
};

// sum_t w_t row_t / sum_t w_t, or a zero row when the weights do not sum to a positive value.
Eigen::RowVectorXd weighted_centre(const Eigen::MatrixXd& values, const Eigen::ArrayXd& weights);

// Replaces every non-finite element by its column's median over the finite ones (0 without any).
void impute_column_medians(Eigen::MatrixXd& values);

// Weighted minimum-norm regression of the responses on the nuisance columns; the centred residual
// responses, or the responses unchanged when the regression does not apply or fails.
Eigen::MatrixXd remove_nuisance(const Eigen::MatrixXd& responses, const std::optional<Eigen::MatrixXd>& nuisance,
                                const Eigen::ArrayXd& weights);

// The whole preparation; `nuisance` is given only when every trial has a vector of one length.
PreparedResponses prepare_responses(Eigen::MatrixXd responses, const std::optional<Eigen::MatrixXd>& nuisance,
                                    const Eigen::ArrayXd& weights, int components,
                                    FieldPreparation method = FieldPreparation::variance);

}  // namespace tavrin
