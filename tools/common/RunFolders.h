#pragma once
// The folders a program of the project (a command-line tool; a test,
// benchmark or fuzz program) uses for its run beside its output, and how one
// run tells another's live files from what a run that could not clean up
// (killed with SIGKILL, crashed, its machine stopped) left.
//
// The temporary folder is chosen as system tools choose it: $TMPDIR when it
// names a folder the run can make its files in, else /tmp, told once when
// TMPDIR was set (the process's TMPDIR then names /tmp, so that the toolkit
// and the plug-in use the same folder); a tool that names a folder of its
// own (the render tool's output folder) uses that one when neither takes
// files (and starts no toolkit when that takes none either). The Qt
// toolkit, which
// the tools start without a display, gets a runtime folder of the run's own
// there, TOOL-runtime-PID-XXXXXX with mode 0700 (XDG_RUNTIME_DIR, whatever
// the session gave), made and removed by the run: it makes nothing
// elsewhere (without one it makes TMPDIR/runtime-USER, or /runtime-USER
// when TMPDIR names no folder) and says nothing about it on standard error.
//
// A live run holds an flock on each file or folder it leaves where other
// runs look (its runtime folder; the render tool's partial outputs) for as
// long as it runs. It makes each one holding a shared flock on the folder
// that receives it and locks it before it lets that go; a run judges what
// others left in a folder only holding that folder's exclusive flock. So no
// run finds an entry its maker has not locked yet, in whatever process id
// namespace either runs, and an entry whose lock is free was left by a run
// that ended. Such an entry is removed only when no process of the id in
// its name runs (an older run that locked after making could not be told
// otherwise), and never one of another user, a link or anything but a
// regular file (a folder for the runtime folders). Header only, so that its
// tests drive it with files of their own.

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace rux::tools {

// Whether a process of that id runs (one of another user's among them).
inline bool processRuns(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Takes the lock on an open file or folder, waiting while another run merely
// looks at it; false (fd closed) when the file system has no such locks.
inline bool lockOpen(int fd, int operation) {
    int locked = 0;
    while ((locked = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return locked == 0;
}

// Opens a file or folder and takes its exclusive lock; the descriptor holding
// the lock (closing it, or the end of the process however it comes, releases
// the lock), or -1.
inline int holdLock(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    if (!lockOpen(fd, LOCK_EX)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A folder's own flock, held while a run makes its entries there (shared:
// runs make theirs side by side, each waiting only for a sweep to end) or
// while one judges what others left (exclusive, taken only when it is free
// at once: a sweep that meets a run making its files leaves the leftovers to
// a later run). Released when the object goes.
class FolderLock {
public:
    enum class Mode { Make, Judge };
    FolderLock(const std::string& folder, Mode mode) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0 && !lockOpen(fd_, mode == Mode::Make ? LOCK_SH : LOCK_EX | LOCK_NB)) release();
    }
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False when the folder could not be opened or locked (a folder the run
    // cannot read it cannot sweep either), or is busy for a sweep.
    bool held() const { return fd_ >= 0; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The folder of a path ("." for a bare name).
inline std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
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

// The process id in a runtime folder's name (PREFIX then PID-XXXXXX, six
// letters or digits from mkdtemp), or 0.
inline long runtimeFolderPid(const std::string& entry, const std::string& prefix) {
    if (entry.compare(0, prefix.size(), prefix) != 0) return 0;
    const size_t dash = entry.find('-', prefix.size());
    if (dash == std::string::npos || entry.size() != dash + 7) return 0;
    for (size_t i = dash + 1; i < entry.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return 0;
    long pid = 0;
    return digits(entry.substr(prefix.size(), dash - prefix.size()), &pid) ? pid : 0;
}

// What a sweep found of a run that ended.
struct Leftover {
    enum class Fate {
        Removed,
        NotRemoved,  // removing it failed (error holds the reason)
        Kept,        // no run holds its lock, but a process of its id runs
    };
    std::string path;
    long pid = 0;
    Fate fate = Fate::Removed;
    int error = 0;
};

namespace detail {

// Looks at one entry named after a run of process pid, its folder's judging
// lock held: removes it when its run ended, else leaves it. False when the
// entry is nothing to tell of (a live run's, another user's, not what the
// tools make).
inline bool sweepEntry(const std::string& path, long pid, bool folder, Leftover* found) {
    struct stat entry;
    if (::lstat(path.c_str(), &entry) != 0 || entry.st_uid != ::geteuid()) return false;
    if (folder ? !S_ISDIR(entry.st_mode) : !S_ISREG(entry.st_mode)) return false;
    const bool runs = processRuns(pid);
    // A runtime folder of a process id that runs is left alone; a partial
    // output is looked at, and kept and told when its lock is free.
    if (runs && folder) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == EACCES && !folder) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat opened;
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == entry.st_dev && opened.st_ino == entry.st_ino;
    if (!same || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);  // a live run holds it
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

// The entries of a folder whose names pidOf gives a process id, judged under
// the folder's exclusive lock (nothing when a run is making its files there).
template <typename PidOf>
std::vector<Leftover> sweepFolder(const std::string& folder, bool folders, PidOf pidOf) {
    std::vector<Leftover> found;
    const FolderLock judging(folder, FolderLock::Mode::Judge);
    if (!judging.held()) return found;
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

// The runtime folders (PREFIX then PID-XXXXXX) runs that ended left in the
// temporary folder, removed.
inline std::vector<Leftover> sweepRuntimeFolders(const std::string& temporary, const std::string& prefix) {
    return detail::sweepFolder(temporary, true, [&](const std::string& entry) { return runtimeFolderPid(entry, prefix); });
}

// The temporary folder and the toolkit's runtime folder of one run of a
// program (see the top of this file); made before the toolkit starts,
// removed when the object goes.
class ToolRuntime {
public:
    // tool: the program's name, which starts its messages on standard error
    // and its runtime folder's name.
    // fallback: a folder the run names anyway (the render tool's output
    // folder), which takes the runtime folder when no temporary folder
    // does; the process's TMPDIR then names the runtime folder itself, so
    // that nothing temporary goes anywhere else. Without one (or when it
    // takes none either) folder() stays empty: the caller must not start
    // the toolkit, which would make its own folder wherever it could.
    explicit ToolRuntime(const char* tool, const std::string& fallback = std::string()) : tool_(tool) {
        const char* given = std::getenv("TMPDIR");
        if (given && *given && make(given)) return;
        const std::string refused = given && *given ? std::strerror(error_) : "";
        if (!make("/tmp")) {
            const std::string tried = refused.empty() ? "" : "TMPDIR '" + std::string(given) + "': " + refused + "; ";
            const std::string tmp = std::strerror(error_);
            if (!fallback.empty() && make(fallback)) {
                std::fprintf(stderr, "%s: no folder takes temporary files (%s/tmp: %s): using '%s'\n", tool,
                             tried.c_str(), tmp.c_str(), folder_.c_str());
                ::setenv("TMPDIR", folder_.c_str(), 1);
                return;
            }
            const std::string beside =
                fallback.empty() ? "" : "; '" + fallback + "': " + std::string(std::strerror(error_));
            std::fprintf(stderr, "%s: no folder takes temporary files (%s/tmp: %s%s)\n", tool, tried.c_str(),
                         tmp.c_str(), beside.c_str());
            return;
        }
        if (!given) return;
        if (refused.empty()) {
            std::fprintf(stderr, "%s: TMPDIR is empty: using /tmp\n", tool);
        } else {
            std::fprintf(stderr, "%s: TMPDIR '%s' is no folder for temporary files (%s): using /tmp\n", tool, given,
                         refused.c_str());
        }
        ::setenv("TMPDIR", "/tmp", 1);
    }
    ~ToolRuntime() {
        if (!remove()) {
            std::fprintf(stderr, "%s: cannot remove its runtime folder '%s', so it is left behind: %s\n", tool_.c_str(),
                         folder_.c_str(), std::strerror(error_));
        }
    }
    ToolRuntime(const ToolRuntime&) = delete;
    ToolRuntime& operator=(const ToolRuntime&) = delete;

    // The temporary folder used, and the runtime folder made there (both
    // empty when no folder took one).
    const std::string& temporaryFolder() const { return temporary_; }
    const std::string& folder() const { return folder_; }

    // Removes the runtime folder now; false (error() telling why, folder()
    // what is left) when the file system refuses. A process forked from the
    // run leaves it to the run.
    bool remove() {
        if (folder_.empty() || removed_ || ::getpid() != maker_) return true;
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
        if (error) {
            error_ = error.value();
            return false;
        }
        removed_ = true;
        if (lock_ >= 0) ::close(lock_);
        lock_ = -1;
        return true;
    }
    int error() const { return error_; }

private:
    // Sweeps what ended runs of the tool left in the folder and makes this
    // run's runtime folder there, locked before its name can be seen
    // unlocked; false (error_ the reason) when the folder takes none.
    bool make(const std::string& temporary) {
        const std::string prefix = tool_ + "-runtime-";
        sweepRuntimeFolders(temporary, prefix);
        std::string pattern = temporary + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
        FolderLock making(temporary, FolderLock::Mode::Make);
        if (!::mkdtemp(pattern.data())) {
            error_ = errno;
            return false;
        }
        lock_ = holdLock(pattern);
        making.release();
        // The toolkit takes only a folder of mode 0700, named from the root.
        char* absolute = ::realpath(pattern.c_str(), nullptr);
        folder_ = absolute ? absolute : pattern;
        std::free(absolute);
        ::chmod(folder_.c_str(), 0700);
        temporary_ = temporary;
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
        return true;
    }

    std::string tool_;
    pid_t maker_ = ::getpid();
    std::string temporary_;
    std::string folder_;
    int lock_ = -1;  // holds the runtime folder's lock
    int error_ = 0;
    bool removed_ = false;
};

} // namespace rux::tools
