#ifndef VELUMO_IMAGEIO_TOOLKITREADER_H
#define VELUMO_IMAGEIO_TOOLKITREADER_H

#include "imageio/formatreader.h"

#include <QSize>

// Every format the toolkit's own image readers know (PNG, GIF, BMP, ICO,
// PBM/PGM/PPM, XBM/XPM, SVG and its plug-ins), the last reader asked. The
// bytes reach the toolkit only through imageFileDevice, so JPEG content
// beyond the JPEG memory cap or scan limit is refused before a reader sees
// it, and every read asks the abort check. The result is turned upright by
// the toolkit from the file's EXIF orientation and keeps the colour space the
// toolkit tagged it with; iccProfile is that colour space's profile.
//
// A thumbnail request reads at scaledReadSize (the toolkit scales in its
// read, small pictures are enlarged), which is already the final size. Any
// other request reads at the smallest of 1/8 .. 1/1 that covers longSide. A
// decoded picture whose 32-bit size exceeds memoryLimit is refused after the
// header is read, before it is decoded.
//
// Threads: stateless; any thread.
class toolkitReader : public formatReader
{
public:
    const char *formatName() const override { return "image"; }
    bool probe(const unsigned char *head, std::size_t size) const override;
    bool readHeader(const imageBytes &bytes, imageHeader *header) const override;
    decodedImage decode(const imageBytes &bytes, const decodeRequest &request) const override;

    // The size a thumbnail of a picture of imageSize is read at: thumbnailSize
    // on the longer side, the shorter side kept at least minSide (the longer
    // one then grows, up to 16384).
    static QSize scaledReadSize(const QSize &imageSize, int thumbnailSize, int minSide);
};

const formatReader &toolkitFormatReader();

#endif
