#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <filesystem>
#include <string>

// Checks that what a test made the program write is private to its user.
namespace tavrin::testing {

// While it lives, files and folders are created with every permission the code asks for, so only
// the code under test can make them private.
class PermissiveUmask {
public:
    PermissiveUmask() : previous_(::umask(0)) {}
    ~PermissiveUmask() { ::umask(previous_); }
    PermissiveUmask(const PermissiveUmask&) = delete;
    PermissiveUmask& operator=(const PermissiveUmask&) = delete;

private:
    mode_t previous_;
};

// What `find FOLDER -perm /077` prints: every file or folder below `folder` (and itself) that
// its group or others may use, one path a line; empty when everything is private.
inline std::string group_or_world_accessible(const std::filesystem::path& folder) {
    // A process being watched may not have made its folder yet: nothing of it is exposed.
    std::error_code missing;
    if (!std::filesystem::exists(folder, missing)) return "";
    QProcess find;
    find.start("find", QStringList{QString::fromStdString(folder.string()), "-perm", "/077"});
    find.waitForFinished(30000);
    // Entries the process removes while `find` walks them are gone, not exposed.
    std::string errors;
    for (const QString& line : QString::fromUtf8(find.readAllStandardError()).split('\n', Qt::SkipEmptyParts)) {
        if (!line.contains("No such file or directory")) errors += line.toStdString() + "\n";
    }
    return find.readAllStandardOutput().toStdString() + errors;
}

}  // namespace tavrin::testing
