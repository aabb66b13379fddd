#pragma once

#include "core/error.hpp"

#include <Eigen/Core>

#include <memory>
#include <string>

namespace tavrin::ml {

class StateWriter;

// Rows are samples, columns are features; the estimators compute in double precision.
using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;
// Class labels 0 and 1, one per row.
using Labels = Eigen::VectorXi;

// Using an estimator before `fit`.
class NotFittedError : public Error {
public:
    explicit NotFittedError(const std::string& type_name)
        : Error("This " + type_name + " instance is not fitted yet.") {}
};

// A fit/transform step of a pipeline. `fit` learns everything from its input; `transform` never
// changes the fitted state.
class Transformer {
public:
    virtual ~Transformer() = default;

    virtual void fit(const Matrix& x) = 0;
    virtual Matrix transform(const Matrix& x) const = 0;
    Matrix fit_transform(const Matrix& x) {
        fit(x);
        return transform(x);
    }

    virtual bool is_fitted() const = 0;
    // An unfitted copy with the same constructor parameters.
    virtual std::unique_ptr<Transformer> clone_unfitted() const = 0;
    // The name the serialised form carries; the registry maps it back to a loader.
    virtual std::string type_name() const = 0;
    // Writes parameters and fitted state (fitted steps only).
    virtual void save(StateWriter& writer) const = 0;
};

// A binary classifier of classes 0 and 1.
class Classifier {
public:
    virtual ~Classifier() = default;

    virtual void fit(const Matrix& x, const Labels& y) = 0;
    // Two columns: the probabilities of class 0 and class 1; rows sum to 1.
    virtual Matrix predict_proba(const Matrix& x) const = 0;
    // Class 1 where its probability exceeds one half (or the decision value exceeds 0).
    virtual Labels predict(const Matrix& x) const;

    // Linear models have a real-valued score whose sign decides the class.
    virtual bool has_decision_function() const { return false; }
    virtual Vector decision_function(const Matrix& x) const;

    virtual bool is_fitted() const = 0;
    virtual std::unique_ptr<Classifier> clone_unfitted() const = 0;
    virtual std::string type_name() const = 0;
    virtual void save(StateWriter& writer) const = 0;
};

// Shared argument checks; each throws tavrin::InvalidArgument with one sentence.
void require_training_data(const Matrix& x, const Labels& y);
void require_all_finite(const Matrix& x, const std::string& what);
void require_columns(const Matrix& x, Eigen::Index expected, const std::string& type_name);

}  // namespace tavrin::ml
