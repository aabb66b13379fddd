#pragma once

#include "core/json.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <string>

namespace tavrin {

// The valid probe strategies, in the order the interface lists them.
inline constexpr std::array<const char*, 8> STRATEGIES{"field", "verified", "adaptive", "random",
                                                       "letter", "semantic", "information_gain", "finalist"};

// The complete description of how one session runs. Fields are kept as given (a protocol may be
// built from outside input of any type) and `validate` decides whether they form a protocol.
class Protocol {
public:
    static constexpr std::size_t kFieldCount = 37;

    // Every field at its default.
    Protocol();
    // The given fields over the defaults, in declaration order; unknown keys are refused
    // ("Unknown protocol fields: ..."). Not validated.
    explicit Protocol(const Json& fields);

    // Throws tavrin::InvalidArgument with the first failing rule's message; returns itself.
    const Protocol& validate() const;

    // All 37 fields in declaration order, values as stored.
    const Json& to_dict() const { return fields_; }
    // A new validated protocol from a map; missing keys take defaults.
    static Protocol from_dict(const Json& fields);
    static Protocol load(const std::filesystem::path& path);
    // Validates, then writes two-space JSON with non-ASCII escaped, by atomic replacement.
    void save(const std::filesystem::path& path) const;

    // Reading allowance for automatic instruction pacing.
    int instruction_duration_ms(const std::string& text) const;

    // Typed reads of a validated protocol.
    const Json& operator[](const char* key) const { return fields_.at(key); }
    std::string text(const char* key) const { return fields_.at(key).get<std::string>(); }
    long long integer(const char* key) const { return fields_.at(key).get<long long>(); }
    double real(const char* key) const { return fields_.at(key).get<double>(); }
    bool flag(const char* key) const { return fields_.at(key).get<bool>(); }

    friend bool operator==(const Protocol& a, const Protocol& b) { return a.fields_ == b.fields_; }

private:
    Json fields_;
};

// Every protocol file in the resource folder "protocols", keyed by file name without ".json";
// one file that fails to load fails the whole call with its error.
std::map<std::string, Protocol> built_in_protocols();

}  // namespace tavrin
