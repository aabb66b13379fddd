#pragma once

#include <QString>

#include <string_view>

namespace tavrin::ui {

// Plain-word explanations of the internal names the interface shows as they are stored
// (strategies, modes, protocol fields, response features and label channels), for tooltips and
// the descriptions under selectors. Unknown names give an empty text.

// What the strategy does and when to use it, in one or two sentences.
QString strategy_description(std::string_view strategy);

// What a session of the mode (selector data, e.g. "blind") does with the target.
QString mode_description(std::string_view mode);

// What a protocol field controls, without its range (the dialog adds range and unit).
QString protocol_field_description(std::string_view key);

// What an analysis feature item ("mean: left_ear") measures.
QString feature_description(std::string_view item);

// What an analysis label channel ("semantic_label", "letter_label", "label") holds.
QString channel_description(std::string_view channel);

}  // namespace tavrin::ui
