// Protocol files: parsed, built and validated under the C locale and again under a comma-decimal
// locale (what Qt sets for a German user); both must give the same protocol or the same refusal.
#include "core/error.hpp"
#include "core/json.hpp"
#include "experiments/protocol.hpp"

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kCommaLocale = "de_DE.UTF-8";

// The protocol's fields as text, or the refusal's sentence.
std::string outcome(const std::string& text) {
    try {
        return tavrin::dump_compact(tavrin::Protocol::from_dict(tavrin::parse_json(text)).to_dict());
    } catch (const tavrin::Error& error) {
        return std::string("error: ") + error.what();
    } catch (const tavrin::InvalidArgument& error) {
        return std::string("invalid: ") + error.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Without the comma locale this target would only test the C locale twice.
    if (!std::setlocale(LC_ALL, kCommaLocale)) std::abort();
    std::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::setlocale(LC_ALL, "C");
    const std::string plain = outcome(text);
    std::setlocale(LC_ALL, kCommaLocale);
    const std::string comma = outcome(text);
    std::setlocale(LC_ALL, "C");
    if (plain != comma) std::abort();
    return 0;
}
