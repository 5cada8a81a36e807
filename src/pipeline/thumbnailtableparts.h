#ifndef VELUMO_PIPELINE_THUMBNAILTABLEPARTS_H
#define VELUMO_PIPELINE_THUMBNAILTABLEPARTS_H

#include "pipeline/cachestore.h"

#include <QSet>
#include <QString>

class QIODevice;

// A thumbnail table file read whole and parsed in parts on the decode
// threads: one pass over the length fields finds where each record lies
// (every length bounded by the bytes left, as the stream reader bounds it),
// then the parts read their records and decode the wanted thumbnails'
// small copies, and the worker takes the results in file order. The table
// equals the one the stream reader makes: the first record of a wanted key
// wins, later ones and unwanted ones are stepped over undecoded as far as
// the result goes and counted in skipped, and a damaged record anywhere, or
// a wanted one that does not decode, fails the whole table.
class thumbnailTableParts
{
public:
    // Records per part: enough work to outweigh a hand-over, few enough that
    // every decode thread gets some of a folder of a few hundred.
    static constexpr int recordsPerPart = 32;
    // Larger files are left to the stream reader, which holds one record at
    // a time.
    static constexpr qint64 wholeReadLimit = qint64(512) * 1024 * 1024;

    // Reads the whole payload of file (positioned at its start) into table
    // (empty on entry). False when anything is damaged; table may then hold
    // a part of the records, which the caller clears. Worker thread; the
    // parts run through parts.
    static bool read(QIODevice &file, ThumbnailTable *table, const QSet<QString> &wantedKeys,
                     int *skipped, CacheStore::ThumbnailDecodeQueue &parts);
};

#endif
