/*
 * Prepares Unicode text for comparison and display through ICU and checks raw bytes for
 * well-formed UTF-8 by hand. The two conversions go from UTF-8 to ICU's UTF-16 strings and back,
 * while the check works on the bytes alone and returns at the first bad sequence.
 */
#include "core/text.hpp"

#include "core/error.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tavrin {

std::string normalize_word(std::string_view word) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* folding = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status)) throw Error("Unicode normalisation data is not available");
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    icu::UnicodeString folded = folding->normalize(source, status);
    if (U_FAILURE(status)) throw Error("Unicode normalisation failed");

    // Trimming runs on the folded text, and moveIndex32 steps by whole code points so that a
    // surrogate pair is never split. Text made only of white space ends with start == end and
    // gives an empty string.
    int32_t start = 0;
    int32_t end = folded.length();
    while (start < end && u_isUWhiteSpace(folded.char32At(start))) start = folded.moveIndex32(start, 1);
    while (end > start) {
        const int32_t previous = folded.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(folded.char32At(previous))) break;
        end = previous;
    }
    std::string result;
    // The temporary substring aliases the buffer of folded, so it is converted at once, while
    // folded is still alive.
    folded.tempSubStringBetween(start, end).toUTF8String(result);
    return result;
}

std::string upper_case(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUpper().toUTF8String(out);
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last continuation byte, so a sequence cut off by the end
        // of the text fails before it is read.
        if (i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // The minimum rejects overlong forms: C0 AF decodes to 0x2F, below the 0x80 required of
        // two bytes, while C3 9F gives 0xDF and passes. The other tests exclude surrogates and
        // values beyond Unicode, which lead bytes F5 to F7 would otherwise let through.
        if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace tavrin
