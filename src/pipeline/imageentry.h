#ifndef VELUMO_PIPELINE_IMAGEENTRY_H
#define VELUMO_PIPELINE_IMAGEENTRY_H

#include "analysis/features.h"
#include "pipeline/takendate.h"

#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QtGlobal>

class QDataStream;

// One loaded image: its thumbnail, file, colour-map cell, colour features
// and flag bits. A plain value type built from implicitly shared members, so
// copies are cheap. The thumbnail is kept compressed, as the thumbnail table
// stores it, with a small decoded copy for small drawings: a hundred thousand
// decoded 128-pixel thumbnails would take gigabytes. Drawings larger than the
// small copy decode the bytes on demand (the picture pool).
//
// Threads: an entry is not locked by itself. The worker creates entries and
// appends copies to the view's collection, whose lock then guards them:
// gridX and gridY of collection entries are written only under it.
class imageEntry
{
public:
    // Flag bits of `flags`; no other bit is used.
    static constexpr quint32 flagLoaded = 0x001;          // delivered by the load job
    // 0x002 and 0x004 are free: the thumbnail cache stores the flags, so
    // the bits keep their values and these two stay reserved.
    static constexpr quint32 flagHidden = 0x008;          // hidden in place by the user
    static constexpr quint32 flagSelected = 0x010;        // selected
    static constexpr quint32 flagHasFeatures = 0x020;     // `features` is valid
    static constexpr quint32 flagPendingSelect = 0x040;   // similarity sweep will select
    static constexpr quint32 flagPendingDeselect = 0x080; // similarity sweep will deselect
    static constexpr quint32 flagRemoved = 0x100;         // file moved away or deleted
    static constexpr quint32 flagLoadFailed = 0x200;      // thumbnail is the load-failure picture

    // Record version of the stream form.
    static constexpr qint32 streamVersion = 1;

    imageEntry();

    // 0 for this very object; the largest finite double when either entry lacks
    // flagHasFeatures; otherwise the Euclidean distance of the two features.
    double distance(const imageEntry &other) const;

    bool hasFlag(quint32 flag) const { return (flags & flag) != 0; }

    // Longer side of the small copy; thumbnails not longer are their own small copy.
    static constexpr int smallSide = 32;

    // Turns a decoded thumbnail into the kept form: its table bytes (encoded
    // once, here) and the small copy made from them; the decoded image is
    // dropped. False, with the entry unchanged, when the image is null or
    // does not encode. Any thread.
    bool compressThumbnail(const QImage &decoded);
    // Takes JPEG bytes of the table as the thumbnail: the small copy is
    // decoded from them at a reduced DCT scale. False, with no thumbnail
    // kept, when the bytes are no thumbnail-sized JPEG. Any thread.
    bool setThumbnailBytes(const QByteArray &bytes);
    bool hasThumbnail() const { return !thumbnailSize.isEmpty(); }

    // A fresh decode's result until compressThumbnail takes it; null in the
    // collection and in the tables.
    QImage thumbnail;
    QFileInfo fileInfo;
    qint32 gridX = 0;
    qint32 gridY = 0;
    QByteArray jpegData;    // the thumbnail as the table stores it; empty: no thumbnail
    QImage smallThumbnail;  // the thumbnail reduced to smallSide on its longer side
    QSize thumbnailSize;    // of the whole thumbnail; empty: no thumbnail
    FeatureVector features; // valid only while flagHasFeatures is set
    quint32 flags = 0;
    // As the file's metadata says; the date cache stores it, the stream form
    // below does not.
    takenDate dateTaken;
    // Place in the collection's visibleList, kept by the collection for
    // entryHandle; -1 outside it. Not part of the stream form.
    qint32 collectionIndex = -1;
};

// The thumbnail as the stream form stores it: JPEG bytes of quality 30.
// The same image always gives the same bytes. Any thread.
QByteArray encodeThumbnail(const QImage &thumbnail);

// The whole thumbnail decoded from its table bytes, as the toolkit's JPEG
// reader would decode it; null when the bytes are no thumbnail-sized JPEG.
// Any thread.
QImage decodeThumbnailBytes(const QByteArray &bytes);

// Nearest-pixel reduction of a 32-bit image to `side` pixels on its longer
// side. Any thread.
QImage reducedThumbnail(const QImage &thumbnail, int side);

// Stream form, used by the thumbnail cache, which sets data stream version 8:
// version (qint32 1), null marker (qint32), for a thumbnail a byte array of
// JPEG data (jpegData, or a decoded `thumbnail` encoded at quality 30 when
// jpegData is empty), flags (qint32), then the 16 features as doubles.
// Writing never changes the entry.
QDataStream &operator<<(QDataStream &stream, const imageEntry &entry);

// Reads a record into an existing entry. A version other than 1 sets the
// stream to ReadCorruptData after 4 bytes and leaves the entry untouched. A
// byte-array length beyond the bytes left, JPEG data that does not decode, or
// a JPEG header claiming a size no thumbnail has also fails the stream, so a
// damaged cache file counts as not cached.
// On success flagLoaded, flagHidden, flagSelected and both pending bits are
// cleared and flagHasFeatures is set.
QDataStream &operator>>(QDataStream &stream, imageEntry &entry);

// The same, with the thumbnail's decoding left to the caller when
// bDecodeThumbnail is false: the entry then keeps jpegData without a small
// copy or size. True when such a decode is still due (the stream is fine and
// the record has a thumbnail); false otherwise, with the stream failed on errors.
bool readImageEntry(QDataStream &stream, imageEntry &entry, bool bDecodeThumbnail);

// Makes the small copy and size of entry.jpegData as the reader above does.
// False when the bytes are no thumbnail-sized JPEG; the record is then damaged.
// Any thread.
bool decodeCachedThumbnail(imageEntry &entry);

// Steps over one record of the stream form without decoding its thumbnail.
// False (and the stream failed) for a version other than 1 or a record cut short.
bool skipImageEntry(QDataStream &stream);

#endif
