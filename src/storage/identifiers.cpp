/*
 * Validates the identifiers that become file names and database keys, and picks default
 * pseudonyms. The character checks compare ASCII ranges directly, so they do not depend on the
 * locale, and an accepted text holds no slash, dot or space.
 */
#include "storage/identifiers.hpp"

#include "core/error.hpp"

#include <cstdio>

namespace tavrin {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_hex_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void require_session_id(std::string_view session_id) {
    if (!is_hex_id(session_id)) throw InvalidArgument("Invalid session identifier");
}

bool is_valid_pseudonym(std::string_view pseudonym) {
    if (pseudonym.empty() || pseudonym.size() > 32 || !is_ascii_alnum(pseudonym.front())) return false;
    for (const char c : pseudonym.substr(1)) {
        if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
    }
    return true;
}

void require_pseudonym(std::string_view pseudonym) {
    if (!is_valid_pseudonym(pseudonym)) {
        throw InvalidArgument("Use a pseudonym of 1\u201332 letters, digits, underscores or hyphens.");
    }
}

std::string next_default_pseudonym(const std::set<std::string>& taken) {
    for (unsigned long n = 1;; ++n) {
        char buffer[32];
        // The width pads but does not cut: 7 gives P007 and 1000 gives P1000. Gaps are filled
        // first, so with P001 and P003 taken the result is P002.
        std::snprintf(buffer, sizeof buffer, "P%03lu", n);
        if (!taken.contains(buffer)) return buffer;
    }
}

}  // namespace tavrin
