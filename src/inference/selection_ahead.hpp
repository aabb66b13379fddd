#pragma once

#include "contracts/probe.hpp"

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace tavrin {

// A selection made ahead on a copy of an engine, while the participant is still responding. It
// belongs to the engine that started it: a copied engine starts without one.
template <class Engine>
class SelectionAhead {
public:
    struct Prepared {
        std::unique_ptr<Engine> engine;  // the copy after its selection
        Probe probe;
    };

    SelectionAhead() = default;
    SelectionAhead(const SelectionAhead&) {}
    SelectionAhead(SelectionAhead&&) noexcept = default;
    SelectionAhead& operator=(SelectionAhead&&) noexcept = default;
    SelectionAhead& operator=(const SelectionAhead&) = delete;

    // Selects on `copy`, which must share only what is immutable or guarded with the engine, so
    // both may be used at once. `serial` is the engine's state when the copy was made.
    void start(std::unique_ptr<Engine> copy, std::uint64_t serial) {
        discard();
        serial_ = serial;
        ahead_ = std::async(std::launch::async, [copy = std::move(copy)]() mutable {
            Probe probe = copy->select_next_probe();
            return Prepared{std::move(copy), std::move(probe)};
        });
    }

    // The prepared copy when it was started at `serial`; waits for a selection still being made.
    // A failed selection gives nothing: the engine selects again, where the failure is reported.
    std::optional<Prepared> take(std::uint64_t serial) {
        if (!ahead_.valid()) return std::nullopt;
        const bool current = serial_ == serial;
        std::future<Prepared> ahead = std::move(ahead_);
        ahead_ = {};
        try {
            Prepared prepared = ahead.get();
            if (!current) return std::nullopt;
            return prepared;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    void discard() {
        if (ahead_.valid()) ahead_.wait();
        ahead_ = {};
    }

private:
    std::uint64_t serial_ = 0;
    std::future<Prepared> ahead_;
};

}  // namespace tavrin
