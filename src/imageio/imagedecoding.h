#ifndef VELUMO_IMAGEIO_IMAGEDECODING_H
#define VELUMO_IMAGEIO_IMAGEDECODING_H

// The decoding core under the load's thumbnails and the picture pool's
// pictures. It reads a file whole (a regular file only, opened without
// blocking, at most maxFileSize bytes), asks the registered readers
// (formatregistry.h) in order which recognise its first bytes, and hands the
// bytes to each of them in turn until one decodes them: the content decides
// the format, never the name. A reader that finds the bytes are not its
// format after all, or fails, passes them on to the next; the toolkit's
// reader is the last. Every decode runs under the JPEG memory cap and asks
// the abort check often.
//
// Colour: a picture whose reader found a colour profile other than sRGB is
// converted to sRGB; untagged pictures count as sRGB. Thumbnails are
// converted the same way, except those of the JPEG and the toolkit readers,
// which stay as those readers make them (their bytes are in the thumbnail
// tables, their features in the arrangements).
//
// Threads: stateless; the decode threads and the picture pool call it at the
// same time. Nothing here throws.

#include "imageio/formatreader.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>
#include <functional>

// One decode's outcome.
struct decodeOutcome
{
    QImage image;            // upright, sRGB; null on failure
    QSize fullSize;          // upright size of the whole picture
    bool bEmbedded = false;  // made from an embedded thumbnail or preview
    bool bNoPreview = false; // a RAW file without any embedded preview
    decodeFailure failure = decodeFailure::corrupt;
    // The reader that made the image, or the one whose failure is reported
    // (for missingDecoder: the format whose decoder is missing). Empty when
    // no reader recognised the bytes or the file could not be read.
    QString formatName;
    // With bDateTaken asked (thumbnails ask): photoMetadata's date taken and
    // its offset, each empty when the file holds none.
    QString dateTaken;
    QString timeOffset;
};

class imageDecoding
{
public:
    // Files larger than this are not read; the load's readable-file check
    // reads as far.
    static constexpr std::size_t maxFileSize = std::size_t(256) * 1024 * 1024;

    // Reads path whole into bytes. False for anything but a regular file that
    // reads to its end, and for one larger than maxFileSize.
    static bool readFile(const QString &path, QByteArray *bytes);

    // A thumbnail, with the date taken: thumbnailSize on the longer side (JPEG files as the load
    // has always made them, the toolkit's formats as its scaled read makes
    // them, the shorter side kept at least minSide), upright, 32 bits.
    static decodeOutcome decodeThumbnail(const QString &path, int thumbnailSize, int minSide,
                                         const std::function<bool()> &abortCheck = {});

    // A picture at the smallest scale whose longer side still reaches longSide
    // (0: whole), never larger than the file; upright, in sRGB.
    static decodeOutcome decodePicture(const QString &path, int longSide,
                                       const std::function<bool()> &abortCheck = {});

    // The readers' part of both, on bytes already read. A request's
    // memoryLimit 0 means the JPEG memory cap.
    static decodeOutcome decodeBytes(const QByteArray &bytes, const decodeRequest &request);

    // One reader's part alone, its thumbnail finished or its picture
    // converted as above; for callers that know the format already.
    static decodeOutcome decodeBytesWith(const formatReader &reader, const QByteArray &bytes,
                                         const decodeRequest &request);

    // image converted from the colour space it is tagged with or that
    // iccProfile describes to sRGB; image itself when both say nothing, name
    // sRGB, or describe a space the toolkit cannot convert from.
    static QImage toSrgb(const QImage &image, const QByteArray &iccProfile);

private:
    static decodeRequest limited(const decodeRequest &request);
};

#endif
