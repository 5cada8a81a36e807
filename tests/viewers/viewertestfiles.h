#ifndef VELUMO_TESTS_VIEWERS_VIEWERTESTFILES_H
#define VELUMO_TESTS_VIEWERS_VIEWERTESTFILES_H

// Small fixtures shared by the viewer tests: image files written into a
// temporary folder, a wait for a decode on the picture pool, and a counter of
// paint events.

#include "../pipeline/hostilejpeg.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QtGlobal>

namespace viewerTestFiles {

inline QString writeImage(const QTemporaryDir &dir, const QString &name, QSize size,
                          QColor colour = QColor(30, 90, 200))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    if (!image.save(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

inline QString writeBytes(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A decompression bomb: a small progressive JPEG whose frame header claims
// width x height. Its coefficients alone would take width x height x 3 bytes.
inline QByteArray progressiveBomb(int width, int height)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPG");
    writer.setProgressiveScanWrite(true);
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(QColor(90, 120, 150));
    if (!writer.write(image))
        qFatal("cannot write a progressive JPEG");
    const QByteArray bomb = hostileJpeg::withClaimedSize(bytes, width, height);
    if (bomb.isEmpty())
        qFatal("no frame header");
    return bomb;
}

// A bad-file row: no bytes means a missing file; an unreadable file loses its
// read permission. Returns false when this user can read it anyway (root).
inline bool writeBadFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes,
                         bool readable, QString *path)
{
    *path = dir.filePath(name);
    if (!bytes.isNull())
        *path = writeBytes(dir, name, bytes);
    if (!readable) {
        QFile::setPermissions(*path, QFileDevice::WriteOwner);
        QFile probe(*path);
        if (probe.open(QIODevice::ReadOnly))
            return false;
    }
    return true;
}

// Waits until a preview canvas or viewer window has its picture.
template <typename Widget> bool waitForPicture(const Widget &widget)
{
    return QTest::qWaitFor([&] { return !widget.isDecoding(); }, 20000);
}

class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace viewerTestFiles

#endif
