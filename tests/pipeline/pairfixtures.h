#ifndef VELUMO_TESTS_PIPELINE_PAIRFIXTURES_H
#define VELUMO_TESTS_PIPELINE_PAIRFIXTURES_H

#include "pipeline/rawpairs.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>

// Files as a camera leaves them: JPEGs with real JPEG data, RAW files as a
// few bytes of a TIFF header (names are all the pair rule looks at), anything
// else a byte.
namespace pairTest {

inline bool writeFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (rawPairs::isJpegFileName(name)) {
        QImage picture(QSize(16, 12), QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        return picture.save(path, "JPEG");
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes =
        rawPairs::isRawFileName(name) ? QByteArray("II*\0\x08\0\0\0", 8) : QByteArray("x");
    return file.write(bytes) == bytes.size();
}

inline bool writeFiles(const QString &folder, const QStringList &names)
{
    for (const QString &name : names) {
        if (!writeFile(QDir(folder).filePath(name)))
            return false;
    }
    return true;
}

} // namespace pairTest

#endif
