#include "core/hashing.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace tavrin;

TEST(TextTest, NormalizeWordFoldsCaseAndCompatibilityForms) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"STRASSE", "strasse"},
        {"straße", "strasse"},
        {"  Cafe\xcc\x81 \t", "caf\xc3\xa9"},  // decomposed accent, blanks around
        {"\xef\xbc\xa1pple", "apple"},         // full-width A
        {"\xef\xac\x81sh", "fish"},            // fi ligature
        {"", ""},
        {"   ", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_word(input), expected) << input;
    EXPECT_EQ(normalize_word("STRASSE"), normalize_word("straße"));
}

TEST(TextTest, Utf8Validation) {
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("stra\xc3\x9f" "e"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));       // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));   // surrogate
    EXPECT_FALSE(is_valid_utf8("\xff"));
    // A bad byte becomes U+FFFD, the replacement character, and the rest of the word is kept.
    EXPECT_EQ(normalize_word("Bad \xff Byte"), "bad \xef\xbf\xbd byte");
}

TEST(HashingTest, Sha256KnownAnswers) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 pieces;  // bytes fed in pieces hash like the whole
    pieces.update("a");
    pieces.update("");
    pieces.update("bc");
    EXPECT_EQ(pieces.finish_hex(), sha256_hex("abc"));
}
