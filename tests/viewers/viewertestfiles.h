#ifndef VELUMO_TESTS_VIEWERS_VIEWERTESTFILES_H
#define VELUMO_TESTS_VIEWERS_VIEWERTESTFILES_H

// Small fixtures shared by the viewer tests: image files written into a
// temporary folder, and a counter of paint events.

#include <QByteArray>
#include <QColor>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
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
