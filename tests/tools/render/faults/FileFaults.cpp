// What the render tool's tests put into its file system calls, loaded into
// one render with LD_PRELOAD; it changes nothing unless asked:
//
//   RUX_REFUSE_REMOVAL_IN=FOLDER
//       renaming and removing names in FOLDER (by path or in the open
//       folder) fail with EACCES, as when the folder is made read-only for
//       the tool while it runs (a test run as root passes permission checks,
//       and chattr +i takes a capability a container may not grant)
//   RUX_READ_ONLY=FOLDER
//       making a folder right inside FOLDER (mkdir, mkdtemp) fails with
//       EROFS, as in a file system mounted read-only
//   RUX_HOLD_LOCK_OF=TEXT RUX_HOLD_FLAG=FILE
//       the first waiting exclusive flock on a file or folder whose path
//       holds TEXT first makes FILE, then waits until FILE is gone: the test
//       holds the run right after it made that file or folder and before it
//       locks it, for as long as it wants
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

template <typename Function>
Function* next(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

// Whether path names an entry right inside the folder RUX_REFUSE_REMOVAL_IN
// names (both as the tool and the test spell them).
bool refused(const char* path) {
    const char* folder = getenv("RUX_REFUSE_REMOVAL_IN");
    if (!folder || !*folder || !path) return false;
    const size_t length = strlen(folder);
    return strncmp(path, folder, length) == 0 && path[length] == '/' && !strchr(path + length + 1, '/');
}

// The same for a name in an open folder (the path the folder has now).
bool refusedAt(int folder, const char* name) {
    if (!name) return false;
    if (folder == AT_FDCWD || name[0] == '/') return refused(name);
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const size_t length = static_cast<size_t>(n);
    snprintf(path + length, sizeof path - length, "/%s", name);
    return refused(path);
}

int refuse() {
    errno = EACCES;
    return -1;
}

// Whether path names an entry right inside the folder RUX_READ_ONLY names.
bool readOnly(const char* path) {
    const char* folder = getenv("RUX_READ_ONLY");
    if (!folder || !*folder || !path) return false;
    const size_t length = strlen(folder);
    return strncmp(path, folder, length) == 0 && path[length] == '/' && !strchr(path + length + 1, '/');
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int mkdir(const char* path, mode_t mode) noexcept {
    if (readOnly(path)) {
        errno = EROFS;
        return -1;
    }
    return next<int(const char*, mode_t)>("mkdir")(path, mode);
}

__attribute__((visibility("default"))) char* mkdtemp(char* pattern) noexcept {
    if (readOnly(pattern)) {
        errno = EROFS;
        return nullptr;
    }
    return next<char*(char*)>("mkdtemp")(pattern);
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) noexcept {
    if (refused(from) || refused(to)) return refuse();
    return next<int(const char*, const char*)>("rename")(from, to);
}

__attribute__((visibility("default"))) int unlink(const char* path) noexcept {
    if (refused(path)) return refuse();
    return next<int(const char*)>("unlink")(path);
}

__attribute__((visibility("default"))) int renameat(int fromFolder, const char* from, int toFolder,
                                                     const char* to) noexcept {
    if (refusedAt(fromFolder, from) || refusedAt(toFolder, to)) return refuse();
    return next<int(int, const char*, int, const char*)>("renameat")(fromFolder, from, toFolder, to);
}

__attribute__((visibility("default"))) int unlinkat(int folder, const char* path, int flags) noexcept {
    if (refusedAt(folder, path)) return refuse();
    return next<int(int, const char*, int)>("unlinkat")(folder, path, flags);
}

__attribute__((visibility("default"))) int flock(int fd, int operation) noexcept {
    static bool held = false;
    const char* text = getenv("RUX_HOLD_LOCK_OF");
    const char* flag = getenv("RUX_HOLD_FLAG");
    if (!held && text && flag && (operation & LOCK_EX) && !(operation & LOCK_NB)) {
        char link[64], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, path, sizeof path - 1);
        path[n > 0 ? n : 0] = '\0';
        if (strstr(path, text)) {
            held = true;
            const int made = open(flag, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (made >= 0) close(made);
            const timespec pause{0, 5000000};
            while (::access(flag, F_OK) == 0) ::nanosleep(&pause, nullptr);
        }
    }
    return next<int(int, int)>("flock")(fd, operation);
}

} // extern "C"
