#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin {

struct CommandLine {
    std::optional<std::string> smoke_test;
    std::optional<std::string> gui_smoke;
    std::optional<std::string> data_dir;
    std::optional<std::string> camera_diagnostic;
    std::optional<std::string> collection_smoke;
    std::optional<std::string> live_camera_smoke;
    std::optional<std::string> camera_name;
    double camera_check_seconds = 7.5;
    // --redecode SESSION_ID with its options; the strategy and the output are required with it.
    std::optional<std::string> redecode;
    std::optional<std::string> strategy;
    std::optional<std::string> model;
    std::optional<std::string> samples;
    std::optional<std::string> out;
    bool consent_camera = false;
    bool help = false;
    // Data exports that need no display.
    std::optional<std::string> export_trials;
    std::optional<std::string> export_xdf;
    std::optional<std::string> session;
    bool all_sessions = false;
};

// A command line the program refuses; start-up prints the usage and the sentence, then exits 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name, then checks the camera rules. "--option value"
// and "--option=value" are both accepted; -h/--help stops checking.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

std::string usage_line(const std::string& program);
std::string help_text(const std::string& program);

}  // namespace tavrin
