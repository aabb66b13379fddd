#pragma once

#include "core/json.hpp"
#include "storage/research_store.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

// What every session of a store must show, however its writer ended: sequence numbers 0, 1, 2, ...
// without a gap and "session_started" first; a "complete" session has its "prediction_locked" row
// at its commit time; a revealed one has "ground_truth_revealed" after the lock, with
// revealed_ns > committed_ns; an "aborted" one has its "session_aborted" row. Returns one sentence per violation (none when the store is sound).
inline std::vector<std::string> ledger_violations(const tavrin::ResearchStore& store) {
    std::vector<std::string> violations;
    for (const auto& session : store.sessions()) {
        const std::string id = session.at("id").get<std::string>();
        const tavrin::Json events = store.events(id);
        auto fail = [&](const std::string& what) { violations.push_back("session " + id + ": " + what); };
        bool aborted_row = false;
        std::optional<std::int64_t> locked_seq;
        std::optional<std::int64_t> revealed_seq;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& event = events[i];
            if (event.at("seq").get<std::int64_t>() != static_cast<std::int64_t>(i)) fail("sequence has a gap");
            const std::string kind = event.at("kind").get<std::string>();
            aborted_row |= kind == "session_aborted";
            if (kind == "prediction_locked") {
                if (locked_seq) fail("prediction locked twice");
                locked_seq = static_cast<std::int64_t>(i);
                if (session.at("committed_ns") != event.at("timestamp_ns")) fail("lock row is not at the commit time");
            }
            if (kind == "ground_truth_revealed") {
                if (revealed_seq) fail("ground truth revealed twice");
                revealed_seq = static_cast<std::int64_t>(i);
                if (!locked_seq) fail("ground truth revealed before the lock row");
            }
        }
        if (events.empty() || events[0].at("kind") != "session_started") fail("no session_started row first");
        const bool committed = !session.at("committed_ns").is_null();
        if (session.at("status") == "complete" && !locked_seq) fail("complete without a prediction_locked row");
        if (committed != locked_seq.has_value()) fail("commit and lock row disagree");
        if (session.at("status") == "aborted" && !aborted_row) fail("aborted without a session_aborted row");
        const bool revealed = !session.at("target").is_null();
        if (revealed != revealed_seq.has_value()) fail("target and reveal row disagree");
        if (revealed && !(committed && session.at("revealed_ns").get<std::int64_t>() >
                                          session.at("committed_ns").get<std::int64_t>())) {
            fail("revealed_ns is not after committed_ns");
        }
    }
    return violations;
}

// Where a session's events.jsonl differs from its ledger in the database, which it must copy
// exactly: one whole JSON object per line, `seq`, `timestamp_ns`, `kind`, `payload` as stored.
// Returns one sentence per difference (none when every copy is exact).
inline std::vector<std::string> ledger_copy_differences(const tavrin::ResearchStore& store) {
    std::vector<std::string> differences;
    for (const auto& session : store.sessions()) {
        const std::string id = session.at("id").get<std::string>();
        std::ifstream in(store.session_dir(id) / "events.jsonl", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!text.empty() && text.back() != '\n') differences.push_back("session " + id + ": the copy ends in a cut line");
        tavrin::Json copied = tavrin::Json::array();
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (!tavrin::Json::accept(line)) {
                differences.push_back("session " + id + ": a line is not JSON: " + line.substr(0, 80));
                continue;
            }
            copied.push_back(tavrin::Json::parse(line));
        }
        tavrin::Json stored = store.events(id);
        for (auto& event : stored) event.erase("session_id");
        if (copied != stored) {
            differences.push_back("session " + id + ": the copy holds " + std::to_string(copied.size()) +
                                  " events, the database " + std::to_string(stored.size()));
        }
    }
    return differences;
}
