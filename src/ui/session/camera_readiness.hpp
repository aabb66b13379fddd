#pragma once

#include "core/json.hpp"

#include <QString>

#include <cstdint>

namespace tavrin::ui {

// Whether the camera signal is usable now, and what the participant should do when it is not.
struct SignalReadiness {
    bool usable = false;
    QString detail;
};

// The first failing check of a camera's quality record decides; `running` says whether a camera
// service exists and runs. Ages are measured against `now_ns` on the monotonic clock.
SignalReadiness camera_readiness(bool running, const Json& quality, double quality_threshold, std::int64_t now_ns);

// The advice for a low-quality signal, by the record's flags.
QString camera_quality_hint(const Json& quality);

// The quality checklist, one measurement a line.
QString quality_checklist(const Json& quality);

}  // namespace tavrin::ui
