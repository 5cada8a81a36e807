/*
 * Collects what can be told about one image file and turns it into text rows. readPhotoInfo()
 * fills a single photoInfo step by step, from the name to the file system's figures to the bytes,
 * and returns at the first step that fails with the outcome set, so what was filled before stays
 * usable. readPhotoContent() does the part that needs nothing but bytes. infoFields() later reads
 * the struct and leaves out the rows whose value is empty or still at its unset mark.
 */
#include "pipeline/photoinfo.h"

#include "imageio/formatregistry.h"
#include "imageio/imagedecoding.h"
#include "imageio/toolkitreader.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <sys/stat.h>

#include <cerrno>

namespace {

// An empty function means "go on": calling an empty std::function would throw.
bool isAborted(const std::function<bool()> &abortCheck)
{
    return abortCheck && abortCheck();
}

// The toolkit reader stands for many formats; its own probe names the one.
QString toolkitFormatName(const QByteArray &bytes)
{
    // Wraps the caller's memory without copying it, so bytes has to outlive content and buffer;
    // both are locals and go first.
    QByteArray content = QByteArray::fromRawData(bytes.constData(), bytes.size());
    QBuffer buffer(&content);
    if (!buffer.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QImageReader::imageFormat(&buffer)).toUpper();
}

// The format and the upright size from the first reader whose header reads;
// a damaged header still names the first reader that recognised the bytes.
void readHeader(const QByteArray &bytes, photoInfo *info)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    const std::vector<const formatReader *> readers = readersForContent(data, size);
    // The first reader is the fallback for the name; the loop replaces it when another reader's
    // header gives a usable size.
    const formatReader *named = readers.empty() ? nullptr : readers.front();
    for (const formatReader *reader : readers) {
        imageHeader header;
        if (reader->readHeader(imageBytes{data, size}, &header) && header.uprightSize.isValid() &&
            !header.uprightSize.isEmpty()) {
            named = reader;
            info->pixelSize = header.uprightSize;
            break;
        }
    }
    if (!named)
        return;
    info->formatName = named == &toolkitFormatReader() ? toolkitFormatName(bytes)
                                                         : QString::fromUtf8(named->formatName());
    // The toolkit's probe may name nothing. An empty name would make readPhotoContent() report
    // notAnImage although a reader recognised the bytes.
    if (info->formatName.isEmpty())
        info->formatName = QString::fromUtf8(named->formatName());
}

} // namespace

photoInfo readPhotoInfo(const QString &path, const std::function<bool()> &abortCheck)
{
    photoInfo info;
    // Name and folder are set before the first check, so an aborted or missing result still says
    // which file it is about.
    const QFileInfo names(path);
    info.fileName = names.fileName();
    info.folder = names.absolutePath();
    if (isAborted(abortCheck)) {
        info.result = photoInfo::aborted;
        return info;
    }
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        // ENOTDIR means that a parent in the path is no folder, so the file cannot exist either.
        // Other errors, such as a denied folder, count as unreadable.
        info.result = errno == ENOENT || errno == ENOTDIR ? photoInfo::missing
                                                          : photoInfo::unreadable;
        return info;
    }
    QByteArray bytes;
    if (!imageDecoding::readFile(path, &bytes)) {
        info.result = photoInfo::unreadable;
        return info;
    }
    // Stored only once the read succeeded: an unreadable file keeps -1 in both figures, and
    // infoFields() then shows neither row.
    info.fileSize = qint64(status.st_size);
    // Whole milliseconds: 5 s and 250,000,000 ns give 5250.
    info.modifiedMs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    if (isAborted(abortCheck)) {
        info.result = photoInfo::aborted;
        return info;
    }
    readPhotoContent(bytes, &info);
    return info;
}

void readPhotoContent(const QByteArray &bytes, photoInfo *info)
{
    readHeader(bytes, info);
    if (info->formatName.isEmpty()) {
        info->result = photoInfo::notAnImage;
        return;
    }
    // Reached with a damaged header too: the result is then read, with an invalid pixelSize and
    // whatever metadata was found.
    info->metadata = readPhotoMetadata(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                       std::size_t(bytes.size()), info->formatName);
    info->result = photoInfo::read;
}

QString fileSizeText(qint64 bytes)
{
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    static const char *const units[] = {"kB", "MB", "GB", "TB"};
    double value = double(bytes) / 1000;
    int unit = 0;
    // Rounded first, so that 999,999 bytes read "1.0 MB", not "1000.0 kB".
    while (unit < 3 && qRound64(value * 10) >= 10000) {
        // 999,949 bytes are 999.949 kB, which rounds to 9999 tenths and stays "999.9 kB"; 999,999
        // reach 10000 tenths and are divided once more. The unit stops at TB, so larger values
        // just grow in digits.
        value /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QList<QPair<QString, QString>> infoFields(const photoInfo &info)
{
    QList<QPair<QString, QString>> fields;
    auto add = [&fields](const char *name, const QString &value) {
        if (!value.isEmpty())
            fields.append({QString::fromLatin1(name), value});
    };
    add("file name", info.fileName);
    add("folder", info.folder);
    add("format", info.formatName);
    if (info.pixelSize.isValid() && !info.pixelSize.isEmpty())
        add("pixel size",
            QStringLiteral("%1 x %2").arg(info.pixelSize.width()).arg(info.pixelSize.height()));
    if (info.fileSize >= 0)
        add("file size", fileSizeText(info.fileSize));
    if (info.modifiedMs >= 0)
        add("file date", QDateTime::fromMSecsSinceEpoch(info.modifiedMs)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // The metadata is filled only on the way to this outcome.
    if (info.result == photoInfo::read)
        fields.append(metadataFields(info.metadata));
    return fields;
}
