#ifndef VELUMO_VIEW_SHARPERPICTURES_H
#define VELUMO_VIEW_SHARPERPICTURES_H

#include "view/pooledpictures.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <unordered_map>
#include <vector>

class imageEntry;
class picturePool;
struct decodedPicture;

// Pictures sharper than the thumbnails for entries drawn larger than their
// thumbnail, decoded on the picture pool at the smallest scale that covers
// the drawn size. Painting asks for them and never waits: it draws the
// thumbnail until the picture arrives. The requests of one paint go out at
// its end, nearest to the widget's middle first. An entry not asked for in a
// paint (off screen, or drawn at its thumbnail's size or less) loses its
// picture at the end of that paint. The pictures together stay within a byte
// limit; the least recently drawn go first, and within one paint the one
// drawn farther from the middle counts as drawn earlier. A result for an
// entry gone, changed or dropped meanwhile is discarded, and so is one whose
// file was replaced after the entry was loaded.
//
// Threads: GUI thread only; the pool delivers there. Entries are read only
// inside a paint (through the collection's locked view); results never touch an entry.
class sharperPictures : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultByteLimit = 256LL * 1024 * 1024;

    explicit sharperPictures(QObject *parent = nullptr);
    ~sharperPictures() override;

    // The pool decoding the pictures; the shared one unless a test sets its own.
    void setPool(picturePool *pool);
    void setByteLimit(qint64 bytes) { records.byteLimit = bytes; }

    // Before and after the entries of one paint are drawn.
    void beginPaint();
    void endPaint();

    // The picture to draw for entry, whose longer side is drawn at longSide
    // device pixels, or null to draw the thumbnail. With bRequest, asks for a
    // picture covering longSide when there is none (one request at a time),
    // sent at endPaint in the order of centreDistance, any measure growing
    // with the drawing's distance from the widget's middle.
    const QImage *pictureFor(const imageEntry &entry, int longSide, bool bRequest,
                             qint64 centreDistance = 0);

    // Forgets every picture and request; call when entries are destroyed.
    void clear();

    qint64 bytes() const { return records.bytes(); }
    qint64 peakBytes() const { return peak; }
    // Requests sent and not yet answered.
    int pendingCount() const { return records.pendingCount(); }
    bool holds(const imageEntry &entry) const { return records.held(entry) != nullptr; }
    // The picture held for entry when it is the file's whole picture (decoded
    // at full scale), else null. Valid until the next paint or clear.
    const QImage *wholePicture(const imageEntry &entry) const;

signals:
    // A picture arrived: the view should paint again.
    void arrived();

private:
    struct record
    {
        qint64 thumbnailKey = 0; // the entry's thumbnail when it was asked for
        QString path;
        qint64 fileSize = -1;
        qint64 modifiedMs = -1;
        QImage picture;
        QSize fullSize;
        quint64 ticket = 0;    // request running, 0 when none
        quint64 lastDrawn = 0; // draw sequence number
        quint64 paint = 0;     // the paint that last asked for it
        qint64 centreDistance = 0; // in that paint
        int wantedSide = 0;    // to ask for at the end of that paint, 0 for nothing
        bool bFailed = false;  // no picture to be had until it is dropped
        bool bEvicted = false; // pushed out for room: not asked for again until dropped
    };
    void request(const imageEntry *key, record &kept);
    void received(const imageEntry *key, qint64 thumbnailKey, const decodedPicture &picture);

    QPointer<picturePool> pool; // may go before this object at the end of the program
    pooledPictures<record> records;
    qint64 peak = 0;
};

#endif
