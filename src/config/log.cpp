#include "config/log.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/line_file_io.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <typeinfo>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<LogSink>& general_sink_slot() {
    static std::shared_ptr<LogSink> sink;
    return sink;
}
std::mutex& general_sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<LogSink> general_sink() {
    std::lock_guard lock(general_sink_mutex());
    return general_sink_slot();
}

std::string demangle(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string text = status == 0 && readable ? readable : name;
    std::free(readable);
    return text;
}

}  // namespace

const char* log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Critical: return "CRITICAL";
    }
    return "INFO";
}

LogSink::LogSink(fs::path file, std::uint64_t rotate_bytes, WriteCall write)
    : file_(std::move(file)), rotate_bytes_(rotate_bytes), write_(write ? std::move(write) : system_write()) {
    std::lock_guard lock(mutex_);
    open_locked();
}

LogSink::~LogSink() {
    if (fd_ >= 0) ::close(fd_);
}

void LogSink::open_locked() {
    // Private to its owner, and never written through a link planted in the logs folder.
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::fchmod(fd_, 0600) != 0) {
        const int saved = errno;
        ::close(fd_);
        fd_ = -1;
        errno = saved;
    }
    open_error_ = fd_ < 0 ? errno : 0;
    size_ = 0;
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
}

bool LogSink::is_open() {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

int LogSink::open_error() {
    std::lock_guard lock(mutex_);
    return open_error_;
}

void LogSink::rotate_locked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ignored;
    auto numbered = [this](int n) {
        return fs::path(file_.string() + "." + std::to_string(n));
    };
    fs::remove(numbered(kKeptFiles), ignored);
    for (int n = kKeptFiles - 1; n >= 1; --n) {
        if (fs::exists(numbered(n), ignored)) fs::rename(numbered(n), numbered(n + 1), ignored);
    }
    fs::rename(file_, numbered(1), ignored);
    open_locked();
}

void LogSink::write(LogLevel level, std::string_view logger, std::string_view message,
                    const std::optional<std::string>& exception) noexcept {
    try {
        Json record = Json::object();
        record["time"] = utc_now_text();
        record["level"] = log_level_name(level);
        record["logger"] = std::string(logger);
        record["message"] = std::string(message);
        if (exception) record["exception"] = *exception;
        // UTF-8 kept as it is; malformed bytes are replaced rather than losing the record.
        std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
        line.push_back('\n');

        std::lock_guard lock(mutex_);
        if (size_ > 0 && size_ + line.size() >= rotate_bytes_) rotate_locked();
        if (fd_ < 0) open_locked();
        if (fd_ < 0) return;
        // Whole lines or nothing, also beside another process appending to the same file: a cut
        // line that a writer left (it died, or its disk was full) goes before this record.
        const LineFileLock file_lock(fd_);
        trim_cut_line(fd_, file_);
        try {
            append_whole_lines(fd_, line, file_, write_);
        } catch (const Error&) {
            // The record is lost alone; nothing may reach the code that logged.
        }
        struct stat info {};
        if (::fstat(fd_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
    } catch (...) {
    }
}

std::shared_ptr<LogSink> configure_logging(const fs::path& data_dir) {
    const fs::path logs = data_dir / "logs";
    create_private_directories(logs);
    auto sink = std::make_shared<LogSink>(logs / "application.jsonl");
    // Records are never allowed to fail the code that logs, so a log that cannot be opened at all
    // is reported here, once, where start-up can say so.
    if (!sink->is_open()) {
        throw Error("Could not open the log file " + sink->file().string() + ": " + std::strerror(sink->open_error()));
    }
    std::lock_guard lock(general_sink_mutex());
    general_sink_slot() = sink;
    return sink;
}

void Logger::log(LogLevel level, std::string_view message, const std::optional<std::string>& exception) const {
    if (level < LogLevel::Info) return;
    if (auto sink = general_sink()) sink->write(level, name_, message, exception);
}

void Logger::exception(std::string_view message, const std::exception& error) const {
    log(LogLevel::Error, message, format_exception(error));
}

std::string format_exception(const std::exception& error) {
    std::string text = "Traceback (most recent call first):\n";
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    for (int i = 1; symbols && i < count; ++i) {
        text += "  ";
        text += symbols[i];
        text += '\n';
    }
    std::free(symbols);
    text.append(demangle(typeid(error).name())).append(": ").append(error.what());
    return text;
}

}  // namespace tavrin
