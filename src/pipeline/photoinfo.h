#ifndef VELUMO_PIPELINE_PHOTOINFO_H
#define VELUMO_PIPELINE_PHOTOINFO_H

// What the Info dock and `velumo --info` tell about one image file: its name
// and folder, its format as the content shows it, its pixel size as shown,
// its size and date on disk, and what the photo says about itself.

#include "imageio/photometadata.h"

#include <QList>
#include <QPair>
#include <QSize>
#include <QString>

#include <functional>

struct photoInfo
{
    enum outcome {
        read,        // the file was read; the fields below hold what it holds
        missing,     // no such file
        unreadable,  // not a regular file, unreadable, or too large to read
        notAnImage,  // no reader knows the content
        aborted,     // the abort check said so
    };
    outcome result = unreadable;
    QString fileName;
    QString folder;     // absolute
    QString formatName; // "JPEG", "PNG", ...; empty when unknown
    QSize pixelSize;    // upright, as shown; invalid when the header is damaged
    qint64 fileSize = -1;
    qint64 modifiedMs = -1; // milliseconds since the epoch
    photoMetadata metadata;
};

// Reads path whole under the decoding core's regular-file rule, decides its
// format by content and reads the header and the metadata blocks; decodes no
// pixels. abortCheck, when given, is asked between the steps.
// Any thread; takes no lock of the program's and converts no local time.
photoInfo readPhotoInfo(const QString &path, const std::function<bool()> &abortCheck = {});

// The part of readPhotoInfo after the file is read: the format, the pixel
// size and the metadata from a whole file's bytes; result becomes read, or
// notAnImage when no reader knows them. Any thread.
void readPhotoContent(const QByteArray &bytes, photoInfo *info);

// The rows in the Info dock's order, in English, only those the file holds:
// "file name", "folder", "format", "pixel size" ("6000 x 4000"), "file size"
// ("3.2 MB"), "file date" ("2019-07-14 18:02:11", local time), then
// metadataFields(). Converts local time: the GUI thread (or the only thread).
QList<QPair<QString, QString>> infoFields(const photoInfo &info);

// "812 bytes", "1 byte", "14.2 kB", "3.2 MB", "1.5 GB" (powers of 1000).
QString fileSizeText(qint64 bytes);

#endif
