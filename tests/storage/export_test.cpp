/*
 * Stores sessions with events, exports them through export_session and reads the files back. Raw
 * text is compared where layout matters, such as indentation, escapes, line ends and member order,
 * and parsed values where only content does. The bulky-key helpers build one payload with heavy
 * members at several depths and check that the JSON and JSONL files hold none of them. The
 * CsvField and StoreJson tests call csv_field, store_dumps, parse_json and without_member directly
 * and need no store.
 */
#include "store_test_support.hpp"

#include "storage/session_export.hpp"
#include "storage/store_json.hpp"

#include <array>
#include <thread>

namespace fs = std::filesystem;
using tavrin::Json;

namespace {

// Names are matched whole, so "frame" does not cover "frames" and both are listed. bulky_payload
// uses each of these names once; a name added here is only put to the test if it is added there
// too.
constexpr std::array<const char*, 8> BULKY_KEYS{"frame",    "camera_frame", "frames", "vector",
                                                "baseline", "series",       "values", "landmarks"};

// Every key at any depth of a JSON value.
void collect_keys(const Json& value, std::vector<std::string>& keys) {
    if (value.is_object()) {
        // The key is recorded before its value is entered, and repeats are kept. A scalar adds
        // nothing and ends the descent.
        for (auto it = value.begin(); it != value.end(); ++it) {
            keys.push_back(it.key());
            collect_keys(it.value(), keys);
        }
    } else if (value.is_array()) {
        for (const auto& item : value) collect_keys(item, keys);
    }
}

void expect_no_bulky_keys(const Json& value) {
    std::vector<std::string> keys;
    collect_keys(value, keys);
    for (const char* bulky : BULKY_KEYS) {
        // std::count compares std::string with const char* by content. The check is non-fatal, so
        // one run reports each name left behind.
        EXPECT_EQ(std::count(keys.begin(), keys.end(), bulky), 0) << bulky;
    }
}

// A payload hiding every bulky key at several depths, inside maps and lists.
Json bulky_payload() {
    // A braced list becomes a JSON object only when its elements are all pairs that start with a
    // string; otherwise it becomes a list. Adding a plain value between such pairs would change
    // the shape of the payload.
    Json payload{{"trial_index", 4}, {"vector", {1, 2}}, {"note", "kept"}};
    payload["nested"] = Json{{"series", {{1, 2}}}, {"keep", {{"frames", 3}, {"depth", 2}}}};
    // Once filtered, the first item keeps only x, the second is empty and the 5 passes through, so
    // the list must still have three items.
    payload["list"] = Json::array({Json{{"landmarks", {0.1}}, {"x", 1}}, Json{{"values", {2}}}, 5});
    payload["more"] = Json{{"frame", 1}, {"camera_frame", 2}, {"baseline", {0}}};
    return payload;
}

}  // namespace

using Exports = StoreTest;

TEST_F(Exports, JsonExportIsIndentedAsciiAndCarriesNoBulkyKeys) {
    const std::string session_id =
        new_session("evaluation", false, Json{{"candidate_words", {"caf\u00e9"}}, {"vector", {1}}});
    store().append_event(session_id, "trial", bulky_payload());
    const fs::path path = store().export_session(session_id);
    EXPECT_EQ(path, data_dir() / "exports" / (session_id + ".json"));
    const std::string text = tavrin::read_file(path);
    EXPECT_EQ(text.find("caf\u00e9"), std::string::npos);
    EXPECT_NE(text.find("caf\\u00e9"), std::string::npos);
    EXPECT_TRUE(text.starts_with("{\n  \"session\": {\n    \"id\": \"" + session_id + "\""));

    const Json data = tavrin::parse_json(text);
    expect_no_bulky_keys(data);
    // Creating the session already wrote an event, so the trial is the second one, at index 1.
    EXPECT_EQ(data.at("events").size(), 2u);
    const Json& payload = data.at("events")[1].at("payload");
    // Objects that lose all their members stay as {}: the "values" item keeps its place in the
    // list, and "more" survives although its three members are gone. Comparing the dump also fixes
    // the member order.
    EXPECT_EQ(payload.dump(),
              "{\"trial_index\":4,\"note\":\"kept\",\"nested\":{\"keep\":{\"depth\":2}},"
              "\"list\":[{\"x\":1},{},5],\"more\":{}}");
    // Parsing turns the escape back into é, and dump() leaves it unescaped by default. The
    // metadata loses its vector just as event payloads do.
    EXPECT_EQ(data.at("session").at("metadata").dump(), "{\"candidate_words\":[\"caf\u00e9\"]}");
}

TEST_F(Exports, JsonlExportHasTheSessionLineThenOneLinePerEvent) {
    const std::string session_id = new_session();
    store().append_event(session_id, "trial", bulky_payload(), 55);
    const fs::path path = store().export_session(session_id, "jsonl");
    EXPECT_EQ(path.extension(), ".jsonl");
    const std::string text = tavrin::read_file(path);
    EXPECT_TRUE(text.ends_with("}\n"));
    const auto lines = lines_of(path);
    // One session line, the start event and the trial. The check is fatal because the lines are
    // indexed below.
    ASSERT_EQ(lines.size(), 3u);
    const Json first = tavrin::parse_json(lines[0]);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(first.at("session").at("id"), session_id);
    const Json event = tavrin::parse_json(lines[2]);
    // Matched as text because the order of the members counts too. Unlike a line of events.jsonl,
    // an exported line names its session.
    EXPECT_TRUE(lines[2].starts_with("{\"session_id\":\"" + session_id + "\",\"seq\":1,\"timestamp_ns\":55,"));
    for (const auto& line : lines) expect_no_bulky_keys(tavrin::parse_json(line));
}

TEST_F(Exports, CsvExportHasBomCrlfQuotingAndPythonBooleans) {
    const std::string participant = store().create_participant("Ana");
    const std::string session_id = store().create_session(participant, "recognition", true, nullptr);
    store().append_event(session_id, "trial", Json{{"word", "a,b"}, {"vector", {1}}}, 7);
    store().append_event(session_id, "note", Json::object(), 8);
    store().append_event(session_id, "multi,line", Json{{"text", "x\ny"}}, 9);
    const std::string text = tavrin::read_file(store().export_session(session_id, "csv"));

    // The file opens with the three bytes of the UTF-8 byte order mark, ahead of the header row.
    const std::string expected = "\xEF\xBB\xBF"
                                 "session,participant,mode,simulated,seq,timestamp_ns,event,payload\r\n";
    ASSERT_TRUE(text.starts_with(expected));
    const std::string prefix = session_id + ",Ana,recognition,True,";
    // The payload {"word":"a,b"} contains quotes and a comma, so the field is wrapped in quotes
    // and its inner quotes are doubled. Its vector member has been dropped.
    EXPECT_NE(text.find("\r\n" + prefix + "1,7,trial,\"{\"\"word\"\":\"\"a,b\"\"}\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n" + prefix + "2,8,note,{}\r\n"), std::string::npos) << text;
    // The line break in the payload is already the two characters \n once written as JSON, so the
    // row is not split. The event name is quoted for its comma.
    EXPECT_NE(text.find("\r\n" + prefix + "3,9,\"multi,line\",\"{\"\"text\"\":\"\"x\\ny\"\"}\"\r\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("\r\n"));

    // Every row of a simulated session says "True" in the fourth column.
    std::size_t rows = 0;
    // Rows can be split at CRLF because no field here contains a raw one. Adding 2 steps over the
    // pair to the start of the next row.
    for (std::size_t start = expected.size(); start < text.size(); ++rows) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_EQ(text.substr(start, prefix.size()), prefix);
        start = end + 2;
    }
    // The start event with seq 0 and the three appended events.
    EXPECT_EQ(rows, 4u);

    const std::string real_session = store().create_session(participant, "blind", false, nullptr);
    EXPECT_NE(tavrin::read_file(store().export_session(real_session, "csv")).find(",blind,False,0,"),
              std::string::npos);
}

TEST(CsvField, QuotesOnlyWhenNeeded) {
    // A comma, a quote, a line feed or a carriage return brings on quoting, the last two even when
    // they stand alone. Empty text, accented letters and braces pass unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", "plain"},   {"", ""},           {"a,b", "\"a,b\""},         {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"x\ny", "\"x\ny\""}, {"x\ry", "\"x\ry\""}, {"caf\u00e9", "caf\u00e9"}, {"{}", "{}"}};
    for (const auto& [input, expected] : cases) EXPECT_EQ(tavrin::csv_field(input), expected) << input;
}

TEST_F(Exports, UnknownFormatIsRefusedAndAnExportIsReplaced) {
    const std::string session_id = new_session();
    // Format names are case-sensitive: "JSON" is refused although the message spells it that way.
    // An empty name does not fall back to a default.
    for (const char* format : {"xml", "JSON", ""}) {
        try {
            store().export_session(session_id, format);
            ADD_FAILURE() << format;
        } catch (const tavrin::InvalidArgument& error) {
            EXPECT_STREQ(error.what(), "Export format must be JSON, JSONL or CSV");
        }
    }
    const fs::path path = store().export_session(session_id, "jsonl");
    store().append_event(session_id, "trial", Json::object());
    store().export_session(session_id, "jsonl");
    // The session line, the start event and the new event. Had the second export been appended to
    // the first, there would be 2 + 3 = 5 lines.
    EXPECT_EQ(lines_of(path).size(), 3u);
    // A single entry shows that the refused formats left nothing behind and that replacing the
    // export left no second file.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_dir() / "exports"), fs::directory_iterator()), 1);
}

TEST_F(Exports, IncludeFeaturesCopiesTheWindowFilesWithTheirTimes) {
    const std::string session_id = new_session();
    tavrin::ResponseWindow window;
    window.times = {0.0};
    window.series = tavrin::MatrixXfR::Zero(1, 3);
    store().save_window(session_id, 0, window);
    store().save_window(session_id, 12, window);
    const fs::path folder = store().session_dir(session_id);
    // A decoy with the same extension: window files must be picked by more than .npz.
    write_text(folder / "signals_00000.npz", "not a window");
    // Moved back a day so that a copy stamped with the current time cannot match by chance.
    const auto old_time = fs::last_write_time(folder / "window_00000.npz") - std::chrono::hours(24);
    fs::last_write_time(folder / "window_00000.npz", old_time);

    store().export_session(session_id, "json", true);
    const fs::path features = data_dir() / "exports" / (session_id + "_features");
    EXPECT_TRUE(fs::is_regular_file(features / "window_00000.npz"));
    EXPECT_TRUE(fs::is_regular_file(features / "window_00012.npz"));
    EXPECT_FALSE(fs::exists(features / "signals_00000.npz"));
    EXPECT_FALSE(fs::exists(features / "events.jsonl"));
    EXPECT_EQ(fs::last_write_time(features / "window_00000.npz"), old_time);
    EXPECT_EQ(tavrin::read_file(features / "window_00012.npz"), tavrin::read_file(folder / "window_00012.npz"));
}

TEST(StoreJson, EncodingIsCompactUtf8AndRefusesNonFinite) {
    EXPECT_EQ(tavrin::store_dumps(Json{{"w", "\u00e9"}, {"n", {1, 2.5}}}), "{\"w\":\"\u00e9\",\"n\":[1,2.5]}");
    // The library's own dump() would write null for a non-finite number, so this needs a check of
    // its own.
    EXPECT_THROW(tavrin::store_dumps(Json{{"x", -std::numeric_limits<double>::infinity()}}), tavrin::Error);
    // 0xC3 opens a two-byte UTF-8 sequence that never ends here.
    EXPECT_THROW(tavrin::store_dumps(Json("\xC3")), tavrin::Error);
}

TEST(StoreJson, WhatCannotBeReadBackIsNotStored) {
    Json deep = Json::array();
    // The empty array is level 1 and each pass wraps it once more, so with a limit of 256 the loop
    // runs 255 times and ends exactly at the limit. One more wrap below gives 257.
    for (int level = 1; level < tavrin::MAX_JSON_DEPTH; ++level) deep = Json::array({deep});
    EXPECT_NO_THROW(tavrin::parse_json(tavrin::store_dumps(deep)));
    try {
        tavrin::store_dumps(Json::array({deep}));
        FAIL() << "a value nested past the reading limit was stored";
    } catch (const tavrin::Error& error) {
        EXPECT_STREQ(error.what(), "Value to store nests deeper than 256 levels");
    }
}

TEST(StoreJson, WithoutMemberDropsOnlyTheTopLevelMemberAsText) {
    struct Case {
        const char* text;
        std::optional<std::string> kept;
    };
    // The member removed is "w". Brackets and escaped quotes inside strings must not end a value
    // early, a nested "w" stays, and numbers keep their spelling, as in -1.5e3. Cut-off text, a
    // top-level list and a missing comma give no result.
    const std::vector<Case> cases = {
        {R"({"w":["a","b]"],"n":1})", R"({"n":1})"},
        {R"({"n":1,"w":[],"m":{"w":[1]}})", R"({"n":1,"m":{"w":[1]}})"},
        {R"({"s":"q\"}w\\","w":[{"x":"\\\""}],"z":null})", R"({"s":"q\"}w\\","z":null})"},
        {R"( { "w" : "only" } )", "{}"},
        {R"({"x":-1.5e3,"y":true})", R"({"x":-1.5e3,"y":true})"},
        {"{}", "{}"},
        {R"({"w":["open")", std::nullopt},
        {R"(["w"])", std::nullopt},
        {R"({"n":1 "w":2})", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavrin::without_member(c.text, "w"), c.kept) << c.text;
        // Parsing and erasing the member gives a second, independent answer. Cases without a
        // result are skipped, since parse or erase would throw on them.
        if (c.kept) {
            Json expected = Json::parse(c.text);
            expected.erase("w");
            EXPECT_EQ(Json::parse(*c.kept), expected) << c.text;
        }
    }
}
