#pragma once

#include "core/line_file_io.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

enum class LogLevel { Debug, Info, Warning, Error, Critical };

const char* log_level_name(LogLevel level);

// Appends JSON-lines records to one file and rotates it, keeping three old files. Records from
// many threads are serialised, so each is one whole line and rotation falls between records. A
// record that cannot be written whole (a full disk) is not written at all.
class LogSink {
public:
    static constexpr std::uint64_t kDefaultRotateBytes = 2'000'000;
    static constexpr int kKeptFiles = 3;

    // `write` hands the records to the file (the system's write unless a test fails it).
    explicit LogSink(std::filesystem::path file, std::uint64_t rotate_bytes = kDefaultRotateBytes, WriteCall write = {});
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Never throws: a failure to write is swallowed so it cannot reach the code that logged.
    void write(LogLevel level, std::string_view logger, std::string_view message,
               const std::optional<std::string>& exception = std::nullopt) noexcept;

    const std::filesystem::path& file() const { return file_; }
    // Whether the file could be opened, and the system's error number when it could not.
    bool is_open();
    int open_error();

private:
    void open_locked();
    void rotate_locked();

    std::filesystem::path file_;
    std::uint64_t rotate_bytes_;
    WriteCall write_;
    std::mutex mutex_;
    int fd_ = -1;
    int open_error_ = 0;
    std::uint64_t size_ = 0;
};

// Attaches a rotating sink at <data_dir>/logs/application.jsonl to the general channel. Records
// below INFO are dropped; nothing goes to the console.
std::shared_ptr<LogSink> configure_logging(const std::filesystem::path& data_dir);

// A named channel: "root" for the general one, dotted component names for others.
class Logger {
public:
    explicit Logger(std::string name = "root") : name_(std::move(name)) {}

    void log(LogLevel level, std::string_view message, const std::optional<std::string>& exception = std::nullopt) const;
    void info(std::string_view message) const { log(LogLevel::Info, message); }
    void warning(std::string_view message) const { log(LogLevel::Warning, message); }
    void error(std::string_view message) const { log(LogLevel::Error, message); }
    // Logs at ERROR with the error's type, sentence and the handler's call stack attached.
    void exception(std::string_view message, const std::exception& error) const;

private:
    std::string name_;
};

// The error's type and sentence followed by the current call stack, as one multi-line text.
std::string format_exception(const std::exception& error);

}  // namespace tavrin
