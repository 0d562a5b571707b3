#include "engine/VyFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Rux::Vy {

VyFileOpenFunction vyFileOpenHook = &VyFile_stdio::open;

int32_t VyFile::clipReadLength(int32_t length) const {
    if (length <= 0) return 0;
    const int64_t available = static_cast<int64_t>(size) - position;
    if (available <= 0) return 0;
    return length < available ? length : static_cast<int32_t>(available);
}

void VyFile::advanceAfterWrite(int32_t length) {
    if (length > 0) position = static_cast<int32_t>(
        static_cast<int64_t>(position) + length > INT32_MAX ? INT32_MAX : position + length);
    if (position > size) size = position;
}

VyFile* VyFile_stdio::open(const char* path, int write) {
    if (!path || !*path) return nullptr;
    std::FILE* stream = std::fopen(path, write ? "wb" : "rb");
    if (!stream) return nullptr;
    auto* file = new VyFile_stdio(stream);
    if (!write) {
        long length = -1;
        if (std::fseek(stream, 0, SEEK_END) == 0) length = std::ftell(stream);
        if (length < 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
            delete file;
            return nullptr;
        }
        file->size = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    }
    return file;
}

VyFile_stdio::~VyFile_stdio() {
    if (stream_) std::fclose(stream_);
}

bool VyFile_stdio::seek(int32_t offset) {
    position = offset;
    return offset >= 0 && std::fseek(stream_, offset, SEEK_SET) == 0;
}

int32_t VyFile_stdio::read(void* buffer, int32_t length) {
    const int32_t n = clipReadLength(length);
    if (n <= 0 || !buffer) return 0;
    position += n;
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(n), stream_));
}

bool VyFile_stdio::write(const void* data, int32_t length) {
    if (length < 0 || (length > 0 && !data)) return false;
    advanceAfterWrite(length);
    if (length == 0) return true;
    return std::fwrite(data, 1, static_cast<size_t>(length), stream_) == static_cast<size_t>(length);
}

bool VyFile_stdio::sync() {
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    return written && ::fsync(::fileno(stream_)) == 0;
}

// ---- VyReplacingFile ----

namespace {

// The file a target path stands for: itself, or the file its symbolic link
// names (so that the link stays a link).
std::string resolvedTarget(const char* target) {
    struct stat link;
    if (::lstat(target, &link) != 0 || !S_ISLNK(link.st_mode)) return target;
    char* real = ::realpath(target, nullptr);
    if (!real) return target;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::atomic<uint32_t> temporaryCount{0};

// Only a regular file is replaced: a rename over a folder, a FIFO, a device
// or a socket would put a plain file where something else was (a device
// node in /dev among them). The reason for one that is not: EISDIR for a
// folder, EINVAL for the others.
int replacingError(const struct stat& existing) { return S_ISDIR(existing.st_mode) ? EISDIR : EINVAL; }


// The path of an entry of an open folder that leads there however the
// folder was renamed or moved since it was opened; the path through the
// folder's name where the system has no /proc.
std::string entryThrough(int folder, const std::string& name, const std::string& named) {
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    return ::access(link.c_str(), F_OK) == 0 ? link + "/" + name : named;
}

} // namespace

VyReplacingFile::VyReplacingFile(const char* target) {
    if (!target || !*target) {
        errno = ENOENT;
        return;
    }
    target_ = resolvedTarget(target);
    const size_t slash = target_.rfind('/');
    name_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (name_.empty()) {
        errno = EISDIR;
        return;
    }
    const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    folderPath_ = folderOf(target_);
    // Opened for reading where it may be (so that the rename can be synced
    // with it), else only as a place to work in.
    folder_ = ::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0 && errno == EACCES) folder_ = ::open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return;
    struct stat existing;
    const bool replacing = ::fstatat(folder_, name_.c_str(), &existing, 0) == 0;
    if (replacing && !S_ISREG(existing.st_mode)) {
        errno = replacingError(existing);
        return;
    }
    // A name nobody else uses, made exclusively (never through a link
    // someone else left there).
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint32_t count = temporaryCount.fetch_add(1, std::memory_order_relaxed);
        const std::string candidate = "." + name_ + "." + std::to_string(::getpid()) + "." + std::to_string(count) + ".part";
        const int fd = ::openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return;
        }
        const bool moded = !replacing || ::fchmod(fd, existing.st_mode & 07777) == 0;
        const int error = errno;
        ::close(fd);
        temporaryName_ = candidate;
        temporary_ = folder + candidate;
        if (!moded) {
            abort();
            errno = error;
            return;
        }
        file_ = vyFileOpenHook(entryThrough(folder_, temporaryName_, temporary_).c_str(), 1);
        if (!file_) {
            const int reason = errno != 0 ? errno : EIO;
            abort();
            errno = reason;
        }
        return;
    }
    errno = EEXIST;
}

VyReplacingFile::~VyReplacingFile() {
    abort();
    if (folder_ >= 0) ::close(folder_);
}

bool VyReplacingFile::commit() {
    if (!file_) return false;
    errno = 0;
    const bool synced = file_->sync();
    const int error = errno != 0 ? errno : EIO;
    delete file_;  // closes
    file_ = nullptr;
    // What was made in the target's place meanwhile is no more replaced
    // than what was there at the start.
    struct stat existing;
    const bool replaceable =
        !synced || ::fstatat(folder_, name_.c_str(), &existing, 0) != 0 || S_ISREG(existing.st_mode);
    if (!replaceable) errno = replacingError(existing);
    if (!synced || !replaceable || ::renameat(folder_, temporaryName_.c_str(), folder_, name_.c_str()) != 0) {
        const int reason = synced ? errno : error;
        abort();
        errno = reason;
        return false;
    }
    temporary_.clear();
    temporaryName_.clear();
    // The rename itself reaches the storage device with the folder.
    ::fsync(folder_);
    return true;
}

void VyReplacingFile::abort() {
    const int error = errno;
    delete file_;
    file_ = nullptr;
    if (!temporaryName_.empty() && ::unlinkat(folder_, temporaryName_.c_str(), 0) != 0 && errno != ENOENT) {
        leftBehindError_ = errno;
        const std::string now = currentFolder();
        leftBehind_ = folderMoved() && !now.empty() ? now + "/" + temporaryName_ : temporary_;
    }
    temporary_.clear();
    temporaryName_.clear();
    errno = error;
}

bool VyReplacingFile::folderMoved() const {
    if (folder_ < 0) return false;
    struct stat opened, named;
    if (::fstat(folder_, &opened) != 0) return false;
    return opened.st_nlink == 0 || ::stat(folderPath_.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
           named.st_ino != opened.st_ino;
}

std::string VyReplacingFile::currentFolder() const {
    if (folder_ < 0) return std::string();
    if (!folderMoved()) return folderPath_;
    struct stat opened;
    if (::fstat(folder_, &opened) != 0 || opened.st_nlink == 0) return std::string();
    std::string path(4096, '\0');
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(folder_)).c_str(), path.data(), path.size());
    if (length <= 0 || path[0] != '/' || static_cast<size_t>(length) >= path.size()) return std::string();
    path.resize(static_cast<size_t>(length));
    return path;
}

bool DefaultVyPathHandler::mapPath(char*, int) { return false; }

VyFile* DefaultVyPathHandler::open(const char* path) { return vyFileOpenHook(path, 0); }

const char* DefaultVyPathHandler::getFolder(const char*) { return nullptr; }

} // namespace Rux::Vy
