#pragma once
// The engine's file abstraction: every reader and writer of the engine goes
// through VyFile, opened by the process-wide open hook, so that the product can
// route paths into its compiled-in resources (":/...") through Qt.

#include <cstdint>
#include <cstdio>
#include <string>

class QFile;

namespace Rux::Vy {

class VyFile {
public:
    virtual ~VyFile() = default;  // closes the file
    // File length in bytes (for a file opened for writing: the bytes written so far).
    virtual int32_t getSize() { return size; }
    virtual int32_t getPosition() { return position; }
    // Stores the offset as the position, then seeks; returns whether the seek worked.
    virtual bool seek(int32_t offset) = 0;
    // Reads at most size - position bytes; returns the bytes the stream delivered.
    virtual int32_t read(void* buffer, int32_t length) = 0;
    // Advances the position by length; returns whether all bytes were written.
    virtual bool write(const void* data, int32_t length) = 0;
    // Puts everything written so far on the storage device (flush and
    // fsync); false when any write or this step failed, errno then holding
    // the reason. Files opened for reading answer true.
    virtual bool sync() { return true; }

protected:
    int32_t clipReadLength(int32_t length) const;
    void advanceAfterWrite(int32_t length);

    int32_t position = 0;
    int32_t size = 0;
};

// A C stream. Files of 2 GiB and more report a size of INT32_MAX.
class VyFile_stdio : public VyFile {
public:
    // Opens with mode "wb" when write is non-zero, else "rb"; null on failure.
    static VyFile* open(const char* path, int write);
    ~VyFile_stdio() override;
    bool seek(int32_t offset) override;
    int32_t read(void* buffer, int32_t length) override;
    bool write(const void* data, int32_t length) override;
    bool sync() override;

private:
    explicit VyFile_stdio(std::FILE* stream) : stream_(stream) {}
    std::FILE* stream_;
};

// A QFile; the path is UTF-8 and may name a Qt resource (":/Noises/...").
// With write non-zero the file is created (or truncated) for writing.
class VyFile_QT : public VyFile {
public:
    static VyFile* open(const char* path, int write);
    ~VyFile_QT() override;
    bool seek(int32_t offset) override;
    int32_t read(void* buffer, int32_t length) override;
    bool write(const void* data, int32_t length) override;
    bool sync() override;

private:
    explicit VyFile_QT(QFile* file) : file_(file) {}
    QFile* file_;
    bool failed_ = false;
};

using VyFileOpenFunction = VyFile* (*)(const char* path, int write);

// A file written beside its target and put in its place only when it is
// whole: the constructor creates a new temporary file in the target's folder
// (the folder of the file a symbolic link names), named .NAME.PID.N.part
// after the target's NAME, the process id and a count, and opens it for writing
// through vyFileOpenHook; commit puts it on the storage device, closes it and
// renames it over the target. Until then, and on any failure or without a
// commit, the target stays as it was and the temporary file is removed. The
// file keeps the mode of the target it replaces (a new one gets the usual
// 0666 less the umask). Only a regular file (or none) is replaced: a target
// that is a folder (EISDIR), a FIFO, a device or a socket (EINVAL) is
// refused, when the file is made and again at the commit. errno holds the
// reason of a failed step. A temporary file the file system will not let go
// (its folder made read-only meanwhile) is named by leftBehind().
//
// The folder is opened once, when the file is made, and every later step
// (the commit's look and rename, the removal) works in that folder, not
// through its name: a folder renamed or moved meanwhile gets the file at
// its new place, and the partial file is removed there when the write
// fails. folderMoved() and currentFolder() tell where that folder is now.
class VyReplacingFile {
public:
    explicit VyReplacingFile(const char* target);
    ~VyReplacingFile();
    VyReplacingFile(const VyReplacingFile&) = delete;
    VyReplacingFile& operator=(const VyReplacingFile&) = delete;

    // The open temporary file (owned), or null when it could not be made.
    VyFile* file() const { return file_; }
    // The temporary file's path while there is one (empty before it is made
    // and once it is committed or removed), as the folder was named.
    const std::string& temporaryPath() const { return temporary_; }
    // Syncs, closes and renames over the target; false (the temporary file
    // removed, the target untouched) when a step fails.
    bool commit();
    // Closes and removes the temporary file.
    void abort();
    // The temporary file that a failed commit or abort could not remove, and
    // the system's reason (empty and 0 while there is none).
    const std::string& leftBehind() const { return leftBehind_; }
    int leftBehindError() const { return leftBehindError_; }

    // Whether the folder the file was made in is no longer the one its name
    // leads to (renamed, moved or removed since), and its path now: the
    // folder as named while it was not moved; "" when it was removed or its
    // path cannot be told.
    bool folderMoved() const;
    std::string currentFolder() const;
    // The name of the file replaced, in that folder.
    const std::string& targetName() const { return name_; }

private:
    std::string target_;
    std::string folderPath_;      // the target's folder as named ("." for none)
    std::string name_;            // the target's name in it
    std::string temporaryName_;   // the temporary file's name in it
    std::string temporary_;
    int folder_ = -1;             // the folder, opened when the file is made
    VyFile* file_ = nullptr;
    std::string leftBehind_;
    int leftBehindError_ = 0;
};

// The open hook: VyFile_stdio::open at start; the product's init object sets
// VyFile_QT::open. Set it on the main thread before any file is opened.
extern VyFileOpenFunction vyFileOpenHook;

// Maps and opens content paths for the content store.
class VyPathHandler {
public:
    virtual ~VyPathHandler() = default;
    // May rewrite an absolute path in place (capacity bytes including the NUL).
    virtual bool mapPath(char* path, int capacity) = 0;
    virtual VyFile* open(const char* path) = 0;
    // Folder for a key such as "%Session" (the host's current document), or null.
    virtual const char* getFolder(const char* key) = 0;
};

class DefaultVyPathHandler : public VyPathHandler {
public:
    bool mapPath(char* path, int capacity) override;
    VyFile* open(const char* path) override;  // vyFileOpenHook (path, 0)
    const char* getFolder(const char* key) override;
};

} // namespace Rux::Vy
