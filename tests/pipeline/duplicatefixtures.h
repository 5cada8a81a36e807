#ifndef VELUMO_TESTS_PIPELINE_DUPLICATEFIXTURES_H
#define VELUMO_TESTS_PIPELINE_DUPLICATEFIXTURES_H

// A folder of one photograph kept in several forms (a byte-identical copy,
// resized, re-compressed, converted to PNG, slightly cropped), with a mirror
// image and an unrelated picture beside it, for the duplicate finder's tests.

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QStringList>

#include <random>

namespace duplicateTest {

// Smooth light and large shapes with a fine grain, as a photograph has;
// nothing symmetric, so that its mirror image is another picture.
inline QImage photoLike(int seed, QSize size = QSize(640, 480))
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient light(0, 0, size.width() * 0.3, size.height());
    light.setColorAt(0, QColor::fromHsv((seed * 67) % 360, 110, 235));
    light.setColorAt(1, QColor::fromHsv((seed * 67 + 50) % 360, 170, 70));
    painter.fillRect(image.rect(), light);
    std::mt19937 random{unsigned(seed)};
    std::uniform_int_distribution<int> coordinate(-60, std::max(size.width(), size.height()));
    std::uniform_int_distribution<int> extent(40, 260);
    std::uniform_int_distribution<int> hue(0, 359);
    std::uniform_int_distribution<int> level(40, 255);
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 24; ++i) {
        painter.setBrush(QColor::fromHsv(hue(random), level(random), level(random)));
        const QRect shape(coordinate(random), coordinate(random), extent(random), extent(random));
        if (i % 3 == 0)
            painter.drawRect(shape);
        else
            painter.drawEllipse(shape);
    }
    painter.end();
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < size.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int g = grain(random);
            row[x] = qRgb(qBound(0, qRed(row[x]) + g, 255), qBound(0, qGreen(row[x]) + g, 255),
                          qBound(0, qBlue(row[x]) + g, 255));
        }
    }
    return image;
}

inline bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// The copies of the one photograph, in keep order: most pixels, then the
// largest file, then the oldest.
inline const QStringList &samePhotoInKeepOrder()
{
    static const QStringList names{QStringLiteral("converted.png"),    QStringLiteral("original.jpg"),
                                   QStringLiteral("copy.jpg"),         QStringLiteral("recompressed.jpg"),
                                   QStringLiteral("cropped.jpg"),      QStringLiteral("resized.jpg")};
    return names;
}

// Writes the copies, the mirror image and the unrelated picture into folder,
// which must exist.
inline bool writeDuplicateSet(const QString &folder)
{
    const QDir dir(folder);
    const QImage photo = photoLike(1);
    const int cropX = photo.width() * 3 / 100;
    const int cropY = photo.height() * 3 / 100;
    const bool bWritten =
        photo.save(dir.filePath(QStringLiteral("original.jpg")), "JPEG", 92) &&
        QFile::copy(dir.filePath(QStringLiteral("original.jpg")), dir.filePath(QStringLiteral("copy.jpg"))) &&
        photo.scaled(320, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .save(dir.filePath(QStringLiteral("resized.jpg")), "JPEG", 90) &&
        photo.save(dir.filePath(QStringLiteral("recompressed.jpg")), "JPEG", 45) &&
        photo.save(dir.filePath(QStringLiteral("converted.png")), "PNG") &&
        photo.copy(cropX, cropY, photo.width() - 2 * cropX, photo.height() - 2 * cropY)
            .save(dir.filePath(QStringLiteral("cropped.jpg")), "JPEG", 90) &&
        photo.mirrored(true, false).save(dir.filePath(QStringLiteral("mirrored.jpg")), "JPEG", 92) &&
        photoLike(2).save(dir.filePath(QStringLiteral("unrelated.jpg")), "JPEG", 92);
    // The copy is the younger of the two identical files.
    const QDateTime older(QDate(2020, 3, 1), QTime(12, 0));
    return bWritten && setModified(dir.filePath(QStringLiteral("original.jpg")), older) &&
           setModified(dir.filePath(QStringLiteral("copy.jpg")), older.addDays(30));
}

} // namespace duplicateTest

#endif
