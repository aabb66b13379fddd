#pragma once

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "storage/research_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A temporary folder with the store's data directory at "data" inside it, so tests can place
// "outside" files beside the data directory and check that they survive.
class StoreTest : public ::testing::Test {
protected:
    StoreTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::temp_directory_path() /
                ("tavrin-storage-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                 std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        store_ = std::make_unique<tavrin::ResearchStore>(data_dir());
    }
    ~StoreTest() override {
        store_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::filesystem::path root() const { return root_; }
    std::filesystem::path data_dir() const { return root_ / "data"; }
    tavrin::ResearchStore& store() { return *store_; }
    // Closes the fixture's store, e.g. before a fork: an open SQLite connection must not cross one.
    void close_store() { store_.reset(); }

    // A participant with one session, returned as the session id.
    std::string new_session(const std::string& mode = "evaluation", bool simulated = false,
                            const tavrin::Json& metadata = nullptr) {
        const std::string participant = store().create_participant();
        return store().create_session(participant, mode, simulated, metadata);
    }

    std::vector<std::string> ledger_lines(const std::string& session_id) {
        return lines_of(store().session_dir(session_id) / "events.jsonl");
    }

    static std::vector<std::string> lines_of(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static void write_text(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    std::filesystem::path root_;
    std::unique_ptr<tavrin::ResearchStore> store_;
};
