#ifndef VELUMO_IMAGEIO_IMAGEFILEDEVICE_H
#define VELUMO_IMAGEIO_IMAGEFILEDEVICE_H

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>

#include <functional>

// An image file read whole into memory, served to the toolkit's image readers
// under the same guards as the program's own JPEG decoder: only a regular
// file is read, opened without blocking; JPEG content, whatever the file's
// name, that would exceed the JPEG memory cap or scan limit is refused before
// a reader sees it; an abort check ends a read early.
//
// Deliberately not a QBuffer: the toolkit's JPEG reader would take a QBuffer's
// bytes directly and bypass the abort check.
//
// Threads: one device belongs to one thread; any thread may use its own.
class imageFileDevice : public QIODevice
{
    Q_OBJECT

public:
    explicit imageFileDevice(QObject *parent = nullptr);

    // Reads path and opens the device read-only at position 0. False, with
    // the device closed, for anything but a readable regular file and for
    // JPEG content beyond the limits.
    bool load(const QString &path);

    // Serves bytes read elsewhere (the caller keeps them alive and unchanged
    // while the device is open) under the same refusal of JPEG content beyond
    // the limits. False, with the device closed, for refused content.
    bool serve(const QByteArray &content);

    // Asked before every read of the decoder; true makes the read fail, so
    // the decoder stops at the next read.
    void setAbortCheck(std::function<bool()> check) { abortCheck = std::move(check); }

    bool isSequential() const override { return false; }
    bool seek(qint64 position) override;
    qint64 size() const override { return bytes.size(); }

    // The whole image with its format decided from the content, turned
    // upright by its EXIF orientation, as the clipboard copy takes it; a null
    // image when the file is refused or unreadable as an image.
    static QImage readImage(const QString &path);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray bytes;
    // Kept apart from pos(): the base class moves pos() only after a whole
    // read(), which may call readData several times.
    qint64 offset = 0;
    std::function<bool()> abortCheck;
};

#endif
