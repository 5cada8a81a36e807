#ifndef VELUMO_PIPELINE_THUMBNAILDECODER_H
#define VELUMO_PIPELINE_THUMBNAILDECODER_H

#include "imageio/imagedecoding.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

class formatReader;
class imageEntry;

// Turns an image file into a thumbnail of `thumbnailSize` pixels on the longer
// side through the decoding core (imagedecoding.h). Every routine catches
// every failure and reports it, leaving the entry's thumbnail unchanged; the
// caller then shows the load-failure picture. Any thread: the load runs them
// on its decode threads.
//
// All read only regular files and decode under the JPEG module's memory cap
// and scan limit. abortCheck, when given, is asked often during a decode;
// once it says true the decode ends at once and the routine fails.
class thumbnailDecoder
{
public:
    static constexpr int defaultThumbnailSize = 128;
    // The shorter side of a thumbnail is kept at least this long, for the
    // colour-layout extraction's 8 x 8 grid.
    static constexpr int minimumSide = 8;

    // The thumbnail of a file of any format the readers know, decided by its
    // content: the JPEG reader first (passing small JPEGs and those libjpeg
    // cannot convert on), the toolkit's readers last. On success the entry's
    // thumbnail is set; the outcome names the failure and its format
    // otherwise (a null entry: corrupt).
    static decodeOutcome decode(const QString &path, imageEntry *entry,
                                int thumbnailSize = defaultThumbnailSize,
                                const std::function<bool()> &abortCheck = {});

    // The JPEG reader alone: libjpeg at 1/2, 1/4 or 1/8 scale straight into
    // an RGB32 image, turned upright by the EXIF orientation of its APP1
    // segment, then fast scaling to thumbnailSize on the longer side (height
    // for square images).
    // False for a null entry, a file not larger than thumbnailSize, one too
    // narrow for a reduced scale, or any decoding failure (CMYK, corrupt data,
    // not a JPEG at all).
    static bool decodeJpegThumbnail(const QString &path, imageEntry *entry,
                                    int thumbnailSize = defaultThumbnailSize,
                                    const std::function<bool()> &abortCheck = {});

    // The toolkit's readers alone, with a scaled size that fits the thumbnail
    // square (small images are enlarged), the shorter side kept at least 8
    // pixels, turned upright by its EXIF orientation. A result that is not
    // 32-bit is converted to ARGB32.
    // False for a null entry or a file the reader cannot size or read.
    static bool decodeThumbnail(const QString &path, imageEntry *entry,
                                int thumbnailSize = defaultThumbnailSize,
                                const std::function<bool()> &abortCheck = {});

    // Decodes whole JPEG bytes (a cached thumbnail) into an RGB32 image with
    // the toolkit reader's default settings and results, without its per-call
    // plug-in overhead. A null image when the bytes are not a colour JPEG
    // libjpeg can read; the caller then falls back to the toolkit's reader.
    static QImage decodeJpegData(const QByteArray &bytes);

    // True when a cached thumbnail of this size can be one the decoders made:
    // no side above 16384 and no more than 16384 x 128 pixels. A cache file
    // whose JPEG header claims more is damaged and is not decoded.
    static bool isCachedThumbnailSize(const QSize &size);

    // The scaled size decodeThumbnail asks the reader for, given the image's size.
    static QSize scaledReadSize(const QSize &imageSize, int thumbnailSize = defaultThumbnailSize);

private:
    static bool decodeWith(const formatReader &reader, const QString &path, imageEntry *entry,
                           int thumbnailSize, const std::function<bool()> &abortCheck);
};

#endif
