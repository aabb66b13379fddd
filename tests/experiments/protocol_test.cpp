/*
 * Pins down how a Protocol is built from JSON, validated, saved and loaded. from_dict is the
 * validating way in, while the constructor takes fields unchecked and save refuses them later.
 * Refusals are compared by their full message, so rewording one in the code means changing the
 * table here. The remaining tests cover defaults, the reading time of instructions and the
 * built-in protocols.
 */
#include "core/error.hpp"
#include "core/files.hpp"
#include "experiments/protocol.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {
// Reports without stopping, so one wrong case does not hide the rest of the table. An exception of
// another type is not caught here and fails the whole test.
void expect_refused(const Json& fields, const std::string& message) {
    try {
        Protocol::from_dict(fields);
        ADD_FAILURE() << "accepted: " << fields.dump();
    } catch (const InvalidArgument& error) {
        EXPECT_EQ(error.what(), message) << fields.dump();
    }
}
}  // namespace

TEST(ProtocolTest, DefaultsValidateInDeclarationOrder) {
    const Protocol protocol = Protocol::from_dict(Json::object());
    EXPECT_EQ(protocol, Protocol());
    const Json& dict = protocol.to_dict();
    // The literal and kFieldCount are both checked, so adding a field means a deliberate change
    // here too.
    EXPECT_EQ(dict.size(), 37u);
    EXPECT_EQ(dict.size(), Protocol::kFieldCount);
    // First and last key show that to_dict keeps declaration order instead of sorting by name.
    EXPECT_EQ(dict.begin().key(), "name");
    EXPECT_EQ((--dict.end()).key(), "field_preparation");
    EXPECT_EQ(Protocol::from_dict(dict), protocol);
    EXPECT_EQ(std::vector<std::string>(STRATEGIES.begin(), STRATEGIES.end()),
              (std::vector<std::string>{"field", "verified", "adaptive", "random", "letter", "semantic", "information_gain", "finalist"}));
}

TEST(ProtocolTest, EveryRuleAndItsMessage) {
    // Some rows fix the order of checks: 3000.5 is neither whole nor in range and gets the range
    // message, while 300.0 is in range and fails as a floating-point value. Booleans do not pass
    // as numbers, colours are compared without regard to case, and unknown fields are listed
    // alphabetically whatever their order in the input.
    const std::vector<std::pair<Json, std::string>> cases{
        {{{"fixation_ms", 300.0}}, "fixation_ms must be an integer"},
        {{{"fixation_ms", 3000.5}}, "fixation_ms must be between 0 and 3000"},
        {{{"max_probes", true}}, "max_probes must be between 5 and 1000"},
        {{{"max_probes", "60"}}, "max_probes must be between 5 and 1000"},
        {{{"confidence_threshold", 0.5}}, "confidence_threshold must be between 0.5001 and 0.9999"},
        {{{"quality_threshold", 0.05}}, "quality_threshold must be between 0.1 and 1"},
        {{{"permutation_alpha", 0.6}}, "permutation_alpha must be between 0.0001 and 0.5"},
        {{{"target_confidence", 1}}, "target_confidence must be between 0.5 and 0.999999"},
        {{{"exploration_rate", -0.1}}, "exploration_rate must be between 0 and 0.5"},
        {{{"seed", 4.5}}, "seed must be an integer"},
        {{{"fresh_live_seed", 1}}, "fresh_live_seed must be a boolean"},
        {{{"use_confirmation", "yes"}}, "use_confirmation must be a boolean"},
        {{{"baseline_mode", "sometimes"}}, "Baseline mode must be idle, calibration or none"},
        {{{"instruction_mode", "fast"}}, "Instruction mode must be self_paced or automatic"},
        {{{"field_preparation", "spectral"}}, "Field preparation must be variance or whitened"},
        {{{"field_preparation", 2}}, "Field preparation must be variance or whitened"},
        {{{"isi_min_ms", 400}, {"isi_max_ms", 399}}, "Maximum timing must be at least the minimum"},
        {{{"probe_ms", 500}, {"response_ms", 400}}, "Response window must include the full probe presentation"},
        {{{"prior", "category"}}, "Unknown prior"},
        {{{"strategy", "psychic"}}, "Unknown search strategy"},
        {{{"background", "#abc"}}, "Stimulus colors must be six-digit hex colors"},
        {{{"foreground", "#12345G"}}, "Stimulus colors must be six-digit hex colors"},
        {{{"background", "#abcdef"}, {"foreground", "#ABCDEF"}}, "Foreground must differ from background"},
        {{{"speed", 1}, {"colour", "red"}}, "Unknown protocol fields: colour, speed"},
    };
    for (const auto& [fields, message] : cases) expect_refused(fields, message);
    // Accepted edges.
    EXPECT_NO_THROW(Protocol::from_dict({{"quality_threshold", 1}}));
    // Equal bounds are allowed and simply mean no jitter.
    EXPECT_NO_THROW(Protocol::from_dict({{"baseline_min_ms", 600}, {"baseline_max_ms", 600}}));
    // The response window counts from the probe's onset, so equal values leave a response phase of
    // 0 ms.
    EXPECT_NO_THROW(Protocol::from_dict({{"probe_ms", 400}, {"response_ms", 400}}));
}

TEST(ProtocolTest, InstructionAllowance) {
    const Protocol protocol;
    EXPECT_EQ(protocol.instruction_duration_ms("one two three four five six seven eight nine"), 4000);
    // Three words fall below the minimum allowance, so the result is that minimum and not the
    // reading time.
    EXPECT_EQ(protocol.instruction_duration_ms("one two three"), 3000);
    const Protocol slow = Protocol::from_dict({{"instruction_words_per_minute", 60}, {"instruction_min_ms", 0}});
    // At 60 words a minute five words take 5000 ms; the other 1000 ms are added on top. The
    // minimum of 0 keeps it from masking the sum.
    EXPECT_EQ(slow.instruction_duration_ms("a b c d e"), 6000);
}

TEST(ProtocolTest, FilesRoundTripAndBadFilesAreRefused) {
    TempDir dir;
    const Protocol protocol = Protocol::from_dict({{"name", "caf\xc3\xa9"}, {"strategy", "letter"}});
    protocol.save(dir / "p.json");
    const std::string text = read_file(dir / "p.json");
    // The name is given as UTF-8 bytes but stored as an ASCII escape, and loading must turn it
    // back into an equal protocol.
    EXPECT_NE(text.find("caf\\u00e9"), std::string::npos);
    EXPECT_EQ(Protocol::load(dir / "p.json"), protocol);
    write_file_atomic(dir / "broken.json", "{\"name\": ");
    EXPECT_THROW(Protocol::load(dir / "broken.json"), Error);
    // Valid JSON of the wrong kind is an invalid argument, unlike the truncated text above, which
    // cannot be parsed.
    write_file_atomic(dir / "list.json", "[1, 2]");
    EXPECT_THROW(Protocol::load(dir / "list.json"), InvalidArgument);
    EXPECT_THROW(Protocol::load(dir / "missing.json"), Error);
    // The constructor accepts 1.5, so it is save that must refuse it, and before a file appears at
    // the path.
    EXPECT_THROW(Protocol(Json{{"fixation_ms", 1.5}}).save(dir / "bad.json"), InvalidArgument);
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.json"));
}

TEST(ProtocolTest, EightBuiltInProtocolsLoad) {
    const auto protocols = built_in_protocols();
    ASSERT_EQ(protocols.size(), 8u);
    EXPECT_TRUE(protocols.count("adaptive_word_search_v1"));
    EXPECT_EQ(protocols.at("verified_word_search_v2").text("strategy"), "verified");
    // The defaults and this built-in protocol must agree in every field, so changing one means
    // changing the other.
    EXPECT_EQ(protocols.at("field_word_search_v1"), Protocol());
}
