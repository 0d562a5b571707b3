#pragma once
// What a render that could not clean up (killed with SIGKILL, crashed, its
// machine stopped) leaves: the partial output beside the target
// (.NAME.PID.N.part, the replacing file's temporary file) and, when the
// session gave no runtime folder, its own render-runtime-PID-XXXXXX in the
// temporary folder. A live render holds an flock on each of them for as long
// as it runs, so that a later run tells a live render's files from a dead
// one's even when the process id in the name has been given to another
// process since (or belongs to another process id namespace): a file or
// folder is removed only when no process of its id runs and no one holds its
// lock, and never one of another user, a link or anything but a regular file
// (a folder for the runtime folders). Header only, so that its tests drive it
// with files of their own.

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace render {

// The prefix of the runtime folders the tool makes in the temporary folder.
inline constexpr char kRuntimeFolderPrefix[] = "render-runtime-";

// Whether a process of that id runs (one of another user's among them).
inline bool processRuns(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Opens a file or folder and takes its exclusive lock, waiting while another
// run merely looks at it; the descriptor holding the lock (closing it, or the
// end of the process however it comes, releases the lock), or -1.
inline int holdLock(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The whole of text is a number of 1 to 9 digits (a process id or a count).
inline bool digits(const std::string& text, long* value = nullptr) {
    if (text.empty() || text.size() > 9) return false;
    long v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (value) *value = v;
    return true;
}

// The process id in a partial output's name for the target file NAME
// (.NAME.PID.N.part), or 0 when the name is no such file's.
inline long partialOutputPid(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".", suffix = ".part";
    if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return 0;
    }
    const std::string middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    const size_t dot = middle.find('.');
    long pid = 0;
    if (dot == std::string::npos || !digits(middle.substr(0, dot), &pid) || !digits(middle.substr(dot + 1))) return 0;
    return pid;
}

// The process id in a runtime folder's name (render-runtime-PID-XXXXXX, six
// letters or digits from mkdtemp), or 0.
inline long runtimeFolderPid(const std::string& entry) {
    const std::string prefix = kRuntimeFolderPrefix;
    if (entry.compare(0, prefix.size(), prefix) != 0) return 0;
    const size_t dash = entry.find('-', prefix.size());
    if (dash == std::string::npos || entry.size() != dash + 7) return 0;
    for (size_t i = dash + 1; i < entry.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return 0;
    long pid = 0;
    return digits(entry.substr(prefix.size(), dash - prefix.size()), &pid) ? pid : 0;
}

// What a sweep found of a dead render.
struct Leftover {
    enum class Fate {
        Removed,
        NotRemoved,  // removing it failed (error holds the reason)
        Kept,        // no one holds its lock, but a process of its id runs
    };
    std::string path;
    long pid = 0;
    Fate fate = Fate::Removed;
    int error = 0;
};

namespace detail {

// Looks at one entry named after a render of process pid: removes it when it
// is dead, else leaves it. False when the entry is nothing to tell of (a
// live render's, another user's, not what the tool makes).
inline bool sweepEntry(const std::string& path, long pid, bool folder, Leftover* found) {
    struct stat entry;
    if (::lstat(path.c_str(), &entry) != 0 || entry.st_uid != ::geteuid()) return false;
    if (folder ? !S_ISDIR(entry.st_mode) : !S_ISREG(entry.st_mode)) return false;
    const bool runs = processRuns(pid);
    // A process of the id runs: the render itself, maybe only just making
    // the entry. A runtime folder is then left alone; a partial output is
    // looked at, as a process id given to another process since keeps it.
    if (runs && folder) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == EACCES && !folder) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat opened;
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == entry.st_dev && opened.st_ino == entry.st_ino;
    if (!same || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);  // a live render holds it
        return false;
    }
    *found = Leftover{path, pid, Leftover::Fate::Kept, 0};
    if (!runs) {
        std::error_code error;
        if (folder) {
            std::filesystem::remove_all(path, error);
        } else if (::unlink(path.c_str()) != 0) {
            error.assign(errno, std::generic_category());
        }
        if (error == std::errc::no_such_file_or_directory) {
            ::close(fd);  // another run removed it first
            return false;
        }
        found->fate = error ? Leftover::Fate::NotRemoved : Leftover::Fate::Removed;
        found->error = error.value();
    }
    ::close(fd);
    return true;
}

template <typename PidOf>
std::vector<Leftover> sweepFolder(const std::string& folder, bool folders, PidOf pidOf) {
    std::vector<Leftover> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    std::vector<std::pair<std::string, long>> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        if (const long pid = pidOf(std::string(entry->d_name)); pid > 0) candidates.emplace_back(entry->d_name, pid);
    }
    ::closedir(dir);
    for (const auto& [name, pid] : candidates) {
        Leftover leftover;
        const std::string path = folder == "." ? name : folder == "/" ? "/" + name : folder + "/" + name;
        if (sweepEntry(path, pid, folders, &leftover)) found.push_back(leftover);
    }
    return found;
}

} // namespace detail

// The partial outputs dead renders left beside the file the render replaces
// (the file a link names, as the replacing file writes beside it): removed,
// or kept and told when a process of their id runs.
inline std::vector<Leftover> sweepPartialOutputs(const std::string& replaced) {
    const size_t slash = replaced.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : replaced.substr(0, slash);
    const std::string name = slash == std::string::npos ? replaced : replaced.substr(slash + 1);
    if (name.empty()) return {};
    return detail::sweepFolder(folder, false, [&](const std::string& entry) { return partialOutputPid(entry, name); });
}

// The runtime folders dead renders left in the temporary folder, removed.
inline std::vector<Leftover> sweepRuntimeFolders(const std::string& temporary) {
    return detail::sweepFolder(temporary, true, [](const std::string& entry) { return runtimeFolderPid(entry); });
}

} // namespace render
