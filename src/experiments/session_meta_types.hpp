#pragma once

#include "contracts/probe.hpp"
#include "core/json.hpp"

#include <QMetaType>

// The records that cross between the experiment worker's thread and the GUI thread in queued
// signals. Signal signatures spell them fully qualified so that their names match these.
Q_DECLARE_METATYPE(tavrin::Probe)
Q_DECLARE_METATYPE(tavrin::Json)

namespace tavrin {

// Registers every type above by name; safe to call any number of times from any thread.
void register_session_meta_types();

}  // namespace tavrin
