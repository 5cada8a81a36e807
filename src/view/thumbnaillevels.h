#ifndef VELUMO_VIEW_THUMBNAILLEVELS_H
#define VELUMO_VIEW_THUMBNAILLEVELS_H

#include "view/pooledpictures.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <unordered_map>
#include <vector>

class imageEntry;
class picturePool;
struct decodedPicture;

// The pictures the painters draw an entry from. An entry keeps its thumbnail
// as JPEG bytes with a small decoded copy; drawings up to the small copy's
// size take it (or a copy of half its size, made here on first use: a few
// pixels sampled from each of ten thousand pictures per paint are bound by
// cache misses), larger ones the whole thumbnail, decoded from its bytes on
// the picture pool. Painting never waits: the small copy, scaled up, is drawn
// until the whole thumbnail arrives. An entry not drawn large in a paint
// loses its whole thumbnail (and its request) at the end of that paint; the
// whole thumbnails together stay within a byte limit, the least recently
// drawn going first. Every copy is checked against the entry's small copy's
// cache key, so a stale pointer never shows a wrong picture.
//
// Threads: GUI thread only; the pool delivers there. Entries are read only
// inside a paint; results never touch an entry.
class thumbnailLevels : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultByteLimit = 96LL * 1024 * 1024;

    explicit thumbnailLevels(QObject *parent = nullptr);
    ~thumbnailLevels() override;

    // The pool decoding the whole thumbnails; the shared one unless a test sets its own.
    void setPool(picturePool *pool);
    void setByteLimit(qint64 bytes) { wholes.byteLimit = bytes; }

    // Before and after the entries of one paint are drawn; the requests of
    // the paint go out at its end, in drawing order.
    void beginPaint();
    void endPaint();

    // The picture to draw when the entry's longer side is `box` pixels long:
    // a reduced copy for small boxes, the whole thumbnail once decoded for
    // larger ones (asked for here), the small copy until then.
    const QImage &pictureFor(const imageEntry &entry, int box);
    // Drops every copy and request; call when entries are destroyed.
    void clear();

    qint64 bytes() const { return wholes.bytes(); }
    int pendingCount() const { return wholes.pendingCount(); }
    // The whole thumbnail of entry is held.
    bool holds(const imageEntry &entry) const { return wholes.held(entry) != nullptr; }

signals:
    // A whole thumbnail arrived: the view should paint again.
    void arrived();

private:
    struct reduced
    {
        qint64 key = 0;
        QImage half; // half of the small copy
    };
    struct whole
    {
        qint64 thumbnailKey = 0;
        QByteArray bytes; // to decode, shared with the entry
        QImage picture;
        quint64 ticket = 0;    // request running, 0 when none
        quint64 lastDrawn = 0; // draw sequence number
        quint64 paint = 0;     // the paint that last drew it large
        bool bWanted = false;  // to ask for at the end of that paint
        bool bFailed = false;  // the bytes did not decode
        bool bEvicted = false; // pushed out for room: not asked for again until dropped
    };
    static constexpr int halfSide = 16;

    const QImage &wholeFor(const imageEntry &entry);
    void received(const imageEntry *key, qint64 thumbnailKey, const decodedPicture &picture);

    QPointer<picturePool> pool; // may go before this object at the end of the program
    std::unordered_map<const imageEntry *, reduced> halves;
    pooledPictures<whole> wholes;
};

#endif
