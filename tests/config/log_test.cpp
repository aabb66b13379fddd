/*
 * Checks the JSON-lines log: record layout, whole-line writes, rotation, concurrent use, failures
 * and file permissions. Tests reach it in two ways. configure_logging opens logs/application.jsonl
 * under a given folder for Logger objects to write to, while a LogSink built directly takes its
 * own path, rotation size and write call, which allows tiny files and a simulated full disk. An
 * unusable file is reported by an Error at configuration, whereas a write that fails later stays
 * silent.
 */
#include "config/log.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/filling_disk.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace tavrin;
namespace fs = std::filesystem;

namespace {
// getline drops the newline and returns an unfinished last line like any other, so a test that
// cares about the ending must look at the last byte itself.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
}  // namespace

TEST(LogTest, RecordsAreJsonLinesWithKeysInOrder) {
    TempDir dir;
    configure_logging(dir.path());
    Logger().info("started \xc3\xa9");
    Logger("tavrin.camera.service").exception("Camera failed", Error("no device"));
    Logger().log(LogLevel::Debug, "dropped");
    const auto lines = lines_of(dir / "logs" / "application.jsonl");
    // Three calls leave two records, because Debug is below the level that gets written.
    ASSERT_EQ(lines.size(), 2u);
    const Json first = Json::parse(lines[0]);
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "logger", "message"}));
    EXPECT_EQ(first["logger"], "root");
    EXPECT_EQ(first["level"], "INFO");
    EXPECT_NE(lines[0].find("started \xc3\xa9"), std::string::npos);  // UTF-8, not escaped
    const Json second = Json::parse(lines[1]);
    EXPECT_EQ(second["level"], "ERROR");
    EXPECT_EQ(second["logger"], "tavrin.camera.service");
    EXPECT_NE(second["exception"].get<std::string>().find("tavrin::Error: no device"), std::string::npos);
}

// A record is written whole or not at all: a full disk loses that record alone, and the cut line
// of a process that died while writing is trimmed before the next record.
TEST(LogTest, RecordsAreWholeLinesOnAFullDiskAndAfterACutOne) {
    TempDir dir;
    const fs::path file = dir / "application.jsonl";
    write_file_atomic(file, "{\"time\":\"t\",\"level\":\"INFO\",\"logger\":\"root\",\"message\":\"earlier\"}\n{\"time\":\"2");
    tavrin::testing::FillingDisk disk = tavrin::testing::FillingDisk::empty();
    LogSink sink(file, LogSink::kDefaultRotateBytes, disk.call());
    sink.write(LogLevel::Info, "root", "first");
    disk.fill(30);
    sink.write(LogLevel::Warning, "root", "lost on a full disk");
    disk.free_space();
    sink.write(LogLevel::Info, "root", "after");
    std::vector<std::string> messages;
    for (const auto& line : lines_of(file)) {
        ASSERT_TRUE(Json::accept(line)) << line;
        messages.push_back(Json::parse(line)["message"].get<std::string>());
    }
    // Traced through: the cut record is trimmed and "earlier" survives, "first" follows it, the
    // record written to the full disk vanishes without a fragment, and "after" starts on a clean
    // line.
    EXPECT_EQ(messages, (std::vector<std::string>{"earlier", "first", "after"}));
    EXPECT_EQ(read_file(file).back(), '\n');
}

TEST(LogTest, RotationKeepsThreeOldFiles) {
    TempDir dir;
    LogSink sink(dir / "application.jsonl", 1000);
    const std::string message(150, 'x');
    // With a 150-byte message at most six records fit below 1000 bytes, so sixty records need at
    // least ten files. That forces enough rotations for a fourth old file to appear if the oldest
    // were not dropped.
    for (int i = 0; i < 60; ++i) sink.write(LogLevel::Info, "root", message);
    EXPECT_TRUE(fs::exists(dir / "application.jsonl.1"));
    EXPECT_TRUE(fs::exists(dir / "application.jsonl.2"));
    EXPECT_TRUE(fs::exists(dir / "application.jsonl.3"));
    EXPECT_FALSE(fs::exists(dir / "application.jsonl.4"));
    for (const char* name : {"application.jsonl", "application.jsonl.1", "application.jsonl.3"}) {
        // Staying below the limit means that rotation happens before the record that would cross
        // it, not after.
        EXPECT_LT(fs::file_size(dir / name), 1000u) << name;
        for (const auto& line : lines_of(dir / name)) EXPECT_TRUE(Json::accept(line)) << line;
    }
}

TEST(LogTest, ConcurrentWritersNeverShareOrSplitALine) {
    TempDir dir;
    LogSink sink(dir / "application.jsonl", 200'000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The sink is shared by reference, but t is copied, because the loop changes it while
        // earlier threads are still running.
        threads.emplace_back([&sink, t] {
            for (int i = 0; i < 2000; ++i) sink.write(LogLevel::Warning, "thread" + std::to_string(t), std::string(40, 'a' + t));
        });
    }
    for (auto& thread : threads) thread.join();
    std::size_t total = 0;
    for (const char* name : {"application.jsonl", "application.jsonl.1", "application.jsonl.2", "application.jsonl.3"}) {
        // How many files exist depends on how far rotation got, so a missing one is skipped.
        if (!fs::exists(dir / name)) continue;
        for (const auto& line : lines_of(dir / name)) {
            const Json record = Json::parse(line);
            const std::string logger = record["logger"];
            // The digit ending the logger name predicts the text: a record from thread2 must hold
            // forty letters c. Bytes from two threads mixed into one record would break the match
            // or the parse above.
            EXPECT_EQ(record["message"], std::string(40, 'a' + (logger.back() - '0')));
            ++total;
        }
    }
    // 8,000 records of ~130 bytes need about five files of 200 kB; the oldest is gone.
    EXPECT_GT(total, 4000u);
}

TEST(LogTest, WriteFailuresNeverReachTheCaller) {
    TempDir dir;
    // The parent folder is absent, and neither building the sink nor writing to it may throw.
    LogSink sink(dir / "missing-folder" / "application.jsonl");
    EXPECT_NO_THROW(sink.write(LogLevel::Error, "root", "lost"));
}

TEST(LogTest, TheLogIsPrivateAndAnUnusableOneIsReportedAtConfiguration) {
    TempDir dir;
    configure_logging(dir / "ok");
    EXPECT_EQ(fs::status(dir / "ok" / "logs" / "application.jsonl").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // An older log readable by everyone becomes private once it is opened again.
    const fs::path older = dir / "older" / "logs" / "application.jsonl";
    fs::create_directories(older.parent_path());
    write_file_atomic(older, "");
    // write_file_atomic creates private files, so the wider permissions have to be set explicitly.
    fs::permissions(older, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    configure_logging(dir / "older");
    EXPECT_EQ(fs::status(older).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // A folder, or a link planted where the file belongs: start-up must hear about it once.
    fs::create_directories(dir / "folder" / "logs" / "application.jsonl");
    fs::create_directories(dir / "linked" / "logs");
    fs::create_symlink(dir / "elsewhere.jsonl", dir / "linked" / "logs" / "application.jsonl");
    for (const char* data : {"folder", "linked"}) {
        try {
            configure_logging(dir / data);
            ADD_FAILURE() << data << " was accepted";
        } catch (const Error& error) {
            // rfind with position 0 can match only at the start, which makes this a prefix test
            // and leaves the reason after the path open.
            EXPECT_EQ(std::string(error.what()).rfind("Could not open the log file " + (dir / data / "logs" / "application.jsonl").string(), 0), 0u)
                << error.what();
        }
    }
    // The link pointed at a file that did not exist. Opening the log through it would have created
    // that file.
    EXPECT_FALSE(fs::exists(dir / "elsewhere.jsonl"));
}
