#include "imageio/imagefiledevice.h"

#include "imageio/imageio.h"

#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

bool readDescriptor(int fd, QByteArray *bytes)
{
    struct stat status;
    if (::fstat(fd, &status) != 0 || status.st_size < 0 ||
        quint64(status.st_size) > quint64(std::numeric_limits<int>::max()))
        return false;
    bytes->resize(qsizetype(status.st_size));
    // Shrunk or failing while read: not a file to show.
    return readFully(fd, reinterpret_cast<unsigned char *>(bytes->data()), std::size_t(bytes->size()));
}

} // namespace

imageFileDevice::imageFileDevice(QObject *parent) : QIODevice(parent)
{
    static std::once_flag installed;
    // The toolkit's JPEG reader prints libjpeg's messages on every corrupt
    // file; the program writes no log, so they are dropped like those of the
    // program's own decoder. Rules rather than a category filter: a filter
    // chained to the previous one runs in other threads before installFilter
    // has returned the previous filter, and the rules leave QT_LOGGING_RULES
    // in charge.
    std::call_once(installed, [] {
        QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.jpeg.debug=false\n"
                                                        "qt.gui.imageio.jpeg.info=false\n"
                                                        "qt.gui.imageio.jpeg.warning=false"));
    });
}

bool imageFileDevice::load(const QString &path)
{
    if (isOpen())
        close();
    bytes.clear();
    const int fd = openRegularFile(QFile::encodeName(path).constData());
    if (fd < 0)
        return false;
    QByteArray content;
    const bool bRead = readDescriptor(fd, &content);
    ::close(fd);
    return bRead && serve(content);
}

bool imageFileDevice::serve(const QByteArray &content)
{
    if (isOpen())
        close();
    bytes = content;
    if (jpegExceedsLimits(reinterpret_cast<const unsigned char *>(bytes.constData()),
                          std::size_t(bytes.size()))) {
        bytes.clear();
        return false;
    }
    offset = 0;
    // Unbuffered: every read of the decoder reaches readData and the abort check.
    return open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool imageFileDevice::seek(qint64 position)
{
    if (position < 0 || position > bytes.size() || !QIODevice::seek(position))
        return false;
    offset = position;
    return true;
}

qint64 imageFileDevice::readData(char *data, qint64 maxSize)
{
    if (abortCheck && abortCheck())
        return -1;
    // Whole requests: the toolkit's PNG reader takes a short read as a failure.
    // Its JPEG reader asks for 4 KB at a time, so an abort is seen often.
    const qint64 count = std::min(maxSize, qint64(bytes.size()) - offset);
    if (count <= 0)
        return 0;
    std::memcpy(data, bytes.constData() + offset, std::size_t(count));
    offset += count;
    return count;
}

QImage imageFileDevice::readImage(const QString &path)
{
    imageFileDevice device;
    if (!device.load(path))
        return QImage();
    QImageReader reader(&device);
    // The content decides: a PNG saved with a ".jpg" name must still open.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    return reader.read();
}
