#ifndef VELUMO_IMAGEIO_JPEGREADER_H
#define VELUMO_IMAGEIO_JPEGREADER_H

#include "imageio/formatreader.h"

// JPEG through the scaled libjpeg module (imageio.h), turned upright by the
// EXIF orientation of its APP1 segment, with the colour profile of its APP2
// segments.
//
// A thumbnail request decodes as the load always has: RGB into the BGRX rows
// of an RGB32 image, no fancy upsampling, no block smoothing, the float DCT,
// at 1/2, 1/4 or 1/8 so that the shorter side keeps minSide; the caller then
// scales the upright result to its final size. A file no longer than
// longSide, or one no reduced scale can make, is passed on (notThisFormat):
// the toolkit reader, whose scaled read also enlarges, makes those.
//
// Any other request decodes at the smallest of 1/8 .. 1/1 whose longer side
// still reaches longSide, in libjpeg's default quality, into BGRX rows.
//
// Threads: stateless; any thread.
class jpegReader : public formatReader
{
public:
    const char *formatName() const override { return "JPEG"; }
    bool probe(const unsigned char *head, std::size_t size) const override;
    bool readHeader(const imageBytes &bytes, imageHeader *header) const override;
    decodedImage decode(const imageBytes &bytes, const decodeRequest &request) const override;

    // The scale denominator (8, 4, 2 or 1) whose longer side still reaches
    // longSide for a picture whose longer side is fullLongSide (longSide 0:
    // whole).
    static int coveringDenominator(int fullLongSide, int longSide);
};

const formatReader &jpegFormatReader();

#endif
