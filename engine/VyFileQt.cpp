/*
 * Backs VyFile with a QFile, so that UTF-8 paths, Qt resource paths among them, open through Qt.
 * open builds the object and sets the size for reading. read and write move the shared position
 * and size through the base helpers, and sync reports any write that failed earlier.
 */
#include "engine/VyFile.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace Rux::Vy {

VyFile* VyFile_QT::open(const char* path, int write) {
    if (!path || !*path) return nullptr;
    auto* qfile = new QFile(QString::fromUtf8(path));
    // Write mode truncates an existing file, so size starts at 0 and grows only through
    // advanceAfterWrite.
    const QIODevice::OpenMode mode =
        write ? (QIODevice::WriteOnly | QIODevice::Truncate) : QIODevice::ReadOnly;
    if (!qfile->open(mode)) {
        delete qfile;
        return nullptr;
    }
    auto* file = new VyFile_QT(qfile);
    if (!write) {
        const qint64 length = qfile->size();
        // A length past INT32_MAX is capped, so a 3 GiB file reports 2147483647.
        file->size = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    }
    return file;
}

VyFile_QT::~VyFile_QT() {
    file_->close();
    delete file_;
}

bool VyFile_QT::seek(int32_t offset) {
    position = offset;
    // A negative offset never reaches QFile, but position still takes it.
    return offset >= 0 && file_->seek(offset);
}

int32_t VyFile_QT::read(void* buffer, int32_t length) {
    const int32_t n = clipReadLength(length);
    // n comes from clipReadLength, so a read at or past the end returns 0.
    if (n <= 0 || !buffer) return 0;
    position += n;
    const qint64 got = file_->read(static_cast<char*>(buffer), n);
    return got > 0 ? static_cast<int32_t>(got) : 0;
}

bool VyFile_QT::write(const void* data, int32_t length) {
    if (length < 0 || (length > 0 && !data)) return false;
    advanceAfterWrite(length);
    if (length == 0) return true;
    const bool written = file_->write(static_cast<const char*>(data), length) == length;
    // failed_ stays set, so sync reports the failure even after later writes succeed.
    if (!written) failed_ = true;
    return written;
}

bool VyFile_QT::sync() {
    if (!(file_->openMode() & QIODevice::WriteOnly)) return true;
    if (!file_->flush() || failed_) {
        // errno may still be 0 after a failed flush; EIO is used then so callers always get a
        // reason.
        if (errno == 0) errno = EIO;
        return false;
    }
    const int handle = file_->handle();
    // With no native handle there is nothing to fsync, and the flush alone decides.
    return handle < 0 || ::fsync(handle) == 0;
}

} // namespace Rux::Vy
