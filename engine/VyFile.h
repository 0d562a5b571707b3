#pragma once
// The engine's file abstraction: every reader and writer of the engine goes
// through VyFile, opened by the process-wide open hook, so that the product can
// route paths into its compiled-in resources (":/...") through Qt.

#include <cstdint>
#include <cstdio>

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

private:
    explicit VyFile_QT(QFile* file) : file_(file) {}
    QFile* file_;
};

using VyFileOpenFunction = VyFile* (*)(const char* path, int write);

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
