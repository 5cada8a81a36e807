#ifndef VELUMO_TESTS_PIPELINE_CACHESTOREFIXTURES_H
#define VELUMO_TESTS_PIPELINE_CACHESTOREFIXTURES_H

// Small cache files and tables made in the test, and looks at a cache folder,
// shared by the cache store's tests.

#include "pipeline/cachestore.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QtTest>

namespace cacheFixtures {

inline const QString thumbsName = QStringLiteral("thumbscache");
inline const QString thumbsExt = QStringLiteral("vlt");

inline imageEntry makeEntry(int shade)
{
    imageEntry entry;
    entry.thumbnail = QImage(32, 24, QImage::Format_RGB32);
    entry.thumbnail.fill(qRgb(shade, 255 - shade, 90));
    for (int i = 0; i < FeatureVector::size; ++i)
        entry.features[i] = shade + i;
    entry.flags = imageEntry::flagLoaded | imageEntry::flagHasFeatures;
    return entry;
}

inline ThumbnailTable makeTable(int count)
{
    ThumbnailTable table;
    for (int i = 0; i < count; ++i)
        table.insert(
            QStringLiteral("/photos/img%1.jpgWed May 20 03:40:13 1998%2").arg(i).arg(1000 + i),
            makeEntry(i * 40));
    return table;
}

inline QStringList cacheFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline quint32 be32At(const QByteArray &bytes, int at)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | quint8(bytes.at(at + i));
    return v;
}

inline QByteArray be32(quint32 v)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << v;
    return bytes;
}

inline QByteArray qtString(const QString &s)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(8);
    out << s;
    return bytes;
}

// An index with one record per key, stamps one minute apart in key order.
inline void writeIndex(const QString &path, const QStringList &keys, const QList<qint32> &ids)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(8);
    const QDateTime base(QDate(2024, 3, 1), QTime(10, 0));
    out << quint32(keys.size());
    for (int i = 0; i < keys.size(); ++i)
        out << keys[i] << ids[i] << base.addSecs(60 * i);
    out << quint32(ids.size());
    for (qint32 id : ids)
        out << id;
    writeFile(path, bytes);
}

// One record of a thumbnail entry file: key and entry in their stream form.
inline QByteArray tableRecord(const QString &key, const imageEntry &entry)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(8);
    out << key << entry;
    return bytes;
}

// A record whose thumbnail bytes are no JPEG: reading it decodes nothing and
// fails, so a load that passes it has stepped over it undecoded.
inline QByteArray undecodableRecord(const QString &key, qint32 version = 1)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(8);
    out << key << version << qint32(0) << QByteArray("no JPEG at all") << qint32(0);
    for (int i = 0; i < FeatureVector::size; ++i)
        out << double(i);
    return bytes;
}

inline QByteArray thumbnailFile(const QList<QByteArray> &records)
{
    QByteArray bytes = be32(1234567) + be32(1) + be32(quint32(records.size()));
    for (const QByteArray &record : records)
        bytes += record;
    return bytes;
}

// Names and contents of the files in a folder.
inline QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, readFile(folder + QLatin1Char('/') + name));
    return files;
}

// Entry files of the thumbnail store's own name pattern.
inline QStringList ownEntryFiles(const QString &folder)
{
    QStringList names = QDir(folder).entryList({QStringLiteral("cs*.vlt")}, QDir::Files);
    names = names.filter(QRegularExpression(QStringLiteral("^cs[0-9a-f]{8}\\.vlt$")));
    names.sort();
    return names;
}

inline QStringList namedEntryFiles(const CacheStore &store)
{
    QStringList names;
    for (const QString &key : store.keys())
        names << store.entryFileName(store.record(key).id);
    names.sort();
    return names;
}

// Entry files the index file in folder names, as the next start reads it;
// empty without a readable index.
inline QStringList indexNamedEntryFiles(const QString &folder)
{
    QFile file(folder + QStringLiteral("/mastercache.vlt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QDataStream in(&file);
    in.setVersion(8);
    quint32 count = 0;
    in >> count;
    QStringList names;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString key;
        qint32 id = 0;
        QDateTime stamp;
        in >> key >> id >> stamp;
        names << QStringLiteral("cs%1.vlt").arg(quint32(id), 8, 16, QLatin1Char('0'));
    }
    if (in.status() != QDataStream::Ok)
        return {};
    names.sort();
    return names;
}

inline QStringList sortedKeys(const CacheStore &store)
{
    QStringList keys = store.keys();
    keys.sort();
    return keys;
}

} // namespace cacheFixtures

#endif
