/*
 * Makes Probe and Json known to Qt for queued signals.
 */
#include "experiments/session_meta_types.hpp"

namespace tavrin {

void register_session_meta_types() {
    qRegisterMetaType<tavrin::Probe>("tavrin::Probe");
    qRegisterMetaType<tavrin::Json>("tavrin::Json");
}

}  // namespace tavrin
