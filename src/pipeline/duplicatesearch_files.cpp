/*
 * Looks into image files for the duplicate search, one function reading a header for the upright
 * pixel size, the other comparing two files chunk by chunk; both keep their state in locals.
 */
#include "pipeline/duplicatesearch.h"

#include "imageio/imageio.h"
#include "pipeline/filedescriptor.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::size_t readChunk = 256 * 1024;

} // namespace

QSize duplicateSearch::pixelSizeOf(const QString &path)
{
    fileDescriptor descriptor(openRegularFile(QFile::encodeName(path).constData()));
    if (!descriptor.isOpen())
        return QSize();
    QFile file;
    // The descriptor object stays the owner and closes the file; QFile must not close it as well.
    if (!file.open(descriptor.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return QSize();
    QImageReader reader(&file);
    QSize size = reader.size();
    if (!size.isValid())
        return QSize();
    // The bit is set for each quarter turn, mirrored or not, so a stored 4000 by 3000 becomes 3000
    // by 4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size;
}

bool duplicateSearch::haveSameBytes(const QString &a, const QString &b,
                                    const std::function<bool()> &aborted)
{
    fileDescriptor first(openRegularFile(QFile::encodeName(a).constData()));
    fileDescriptor second(openRegularFile(QFile::encodeName(b).constData()));
    if (!first.isOpen() || !second.isOpen())
        return false;
    std::vector<unsigned char> left(readChunk);
    std::vector<unsigned char> right(readChunk);
    for (;;) {
        if (aborted && aborted())
            return false;
        const ssize_t got = ::read(first.get(), left.data(), left.size());
        if (got < 0)
            return false;
        // Asks the second file for just as many bytes as the first gave, so that both stay at the
        // same offset.
        if (got > 0 && !readFully(second.get(), right.data(), std::size_t(got)))
            return false;
        if (got == 0) {
            unsigned char extra = 0;
            // The first file has ended; one more byte in the second means that it is longer.
            return ::read(second.get(), &extra, 1) == 0;
        }
        if (!std::equal(left.begin(), left.begin() + got, right.begin()))
            return false;
    }
}
