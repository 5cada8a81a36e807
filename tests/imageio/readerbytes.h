#ifndef VELUMO_TESTS_READERBYTES_H
#define VELUMO_TESTS_READERBYTES_H

// A fixture file's bytes, and those bytes as a format reader takes them.

#include "imageio/formatreader.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline imageBytes bytesOf(const QByteArray &data)
{
    return imageBytes{reinterpret_cast<const unsigned char *>(data.constData()), std::size_t(data.size())};
}

#endif
