#include "app/data_dir_lock.hpp"

#include "config/data_directory.hpp"
#include "core/files.hpp"
#include "core/random.hpp"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// The lock could not be written: learn the system's reason by writing a small file beside it,
// as the lock itself does. 0 when that write succeeds after all.
int write_failure_beside(const fs::path& lock_path) {
    const fs::path probe = lock_path.parent_path() / (".lock-check-" + random_hex_id().substr(0, 12));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const std::string text = std::to_string(::getpid()) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int reason = written ? 0 : (errno != 0 ? errno : ENOSPC);
    ::close(fd);
    ::unlink(probe.c_str());
    return reason;
}

}  // namespace

std::string unwritable_data_dir_sentence(const fs::path& data_dir, int error_number) {
    switch (error_number) {
        case EROFS: return "The data directory " + data_dir.string() + " is read-only. Select a writable --data-dir.";
        case ENOSPC:
        case EDQUOT:
            return "No space left on device for the data directory " + data_dir.string() +
                   ". Free some space, then start Tavrin again.";
        default:
            return "The data directory " + data_dir.string() + " cannot be written: " + std::strerror(error_number) + ".";
    }
}

DataDirLock lock_data_directory(const fs::path& data_dir) {
    adopt_data_directory(data_dir);
    create_private_directories(data_dir / "settings");
    const fs::path lock_path = data_dir / "settings" / "application.lock";
    auto lock = std::make_unique<QLockFile>(QString::fromStdString(lock_path.string()));
    // Only a lock whose process is gone counts as stale, however old a live holder's lock is.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        QFile::setPermissions(QString::fromStdString(lock_path.string()), QFile::ReadOwner | QFile::WriteOwner);
        return {std::move(lock), {}};
    }
    if (lock->error() == QLockFile::LockFailedError) return {nullptr, kDataDirInUseMessage};
    const int reason = write_failure_beside(lock_path);
    if (reason == 0) return {nullptr, "The data directory " + data_dir.string() + " could not be locked; try again."};
    return {nullptr, unwritable_data_dir_sentence(data_dir, reason)};
}

}  // namespace tavrin
