#include "seeded_sessions.hpp"

#include "core/files.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace tavrin {
namespace {

using testing::seeded_session;
using testing::session_plans;
using testing::session_vocabulary;
using testing::SessionPlan;

const std::string RECORD_FILE = std::string(TAVRIN_TEST_DATA_DIR) + "/seeded_sessions.txt";

std::string plan_name(const SessionPlan& plan) {
    return plan.strategy + " " + plan.prior + " " + std::to_string(plan.seed) + " " + std::to_string(plan.target);
}

// The recorded sessions by plan.
std::map<std::string, std::vector<std::string>> recorded_sessions() {
    std::map<std::string, std::vector<std::string>> sessions;
    std::istringstream lines(read_file(RECORD_FILE));
    std::vector<std::string>* current = nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# ", 0) == 0) {
            current = &sessions[line.substr(2)];
        } else if (current) {
            current->push_back(line);
        }
    }
    return sessions;
}

TEST(SeededSessions, EveryStrategyChoosesTheRecordedProbes) {
    const auto vocabulary = session_vocabulary();
    const auto recorded = recorded_sessions();
    ASSERT_EQ(recorded.size(), session_plans().size());
    for (const SessionPlan& plan : session_plans()) {
        const auto found = recorded.find(plan_name(plan));
        ASSERT_NE(found, recorded.end()) << plan_name(plan);
        EXPECT_EQ(seeded_session(vocabulary, plan), found->second) << plan_name(plan);
    }
}

// Rewrites the record; run it alone (--gtest_also_run_disabled_tests) only when a change of the
// engine's choices is intended.
TEST(SeededSessions, DISABLED_RecordTheSessions) {
    write_file_atomic(RECORD_FILE, testing::session_record(session_vocabulary(), session_plans()));
}

}  // namespace
}  // namespace tavrin
