#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace tavrin::testing {

struct ShellRun {
    // The exit code, or -1 when the command could not run or did not exit normally.
    int status = -1;
    std::string output;
};

// Runs `command` through the shell and collects what it writes on its standard output (add
// "2>&1" to the command for its errors too).
inline ShellRun run_shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) run.output += buffer.data();
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace tavrin::testing
