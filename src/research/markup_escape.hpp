#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// Text safe inside markup: & < > " and ' become entities; `apostrophe` is the entity for ',
// which XML and the HTML report spell differently.
inline std::string escape_markup(std::string_view text, std::string_view apostrophe) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += apostrophe; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace tavrin
