#ifndef VELUMO_ANALYSIS_IMAGEIO_H
#define VELUMO_ANALYSIS_IMAGEIO_H

// The JPEG reading module: scaled decoding of JPEG files with libjpeg (6b
// interface) into an imagev2. Every failure throws imageError: code 2 for a
// bad argument, 35 when a file cannot be opened or libjpeg fails.
//
// Threads: used on the worker thread only. A reader belongs to one thread.

#include "analysis/imagev2.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

// libjpeg's standard error manager whose error exit jumps back into the
// module's own frame; that frame releases the reader and throws code 35.
struct JpegErrorManager
{
    jpeg_error_mgr standard;
    std::jmp_buf jump;
};

// One open JPEG source. openJpeg reads a file of ordinary size whole into
// `data` and closes it again (decoding from memory is the fast path); only a
// very large or unseekable file stays open in `file` and is streamed.
// Owned by whoever opened it until it is handed to decodeJpeg.
struct JpegReader
{
    jpeg_decompress_struct decompressor;
    JpegErrorManager errors;
    std::FILE *file = nullptr;
    unsigned char *data = nullptr;
    std::size_t size = 0;
    bool bCreated = false; // the decompressor exists and must be destroyed
    bool bOwnsData = true; // false when the caller lent the bytes to openJpegData
};

// Opens path (8-bit, as the file system expects it) and reads the JPEG header;
// image_width and image_height of the decompressor are then known.
// Throws 2 for a null path, 35 when the file cannot be read or the header is bad.
JpegReader *openJpeg(const char *path);

// Same for JPEG bytes in memory, which must outlive the reader.
// Throws 2 for null data, 35 when the header is bad.
JpegReader *openJpegData(const unsigned char *data, std::size_t size);

// Picks the DCT scale 1/2, 1/4 or 1/8 so that the longer side comes close to
// maxSide while the shorter side stays at least minSide (0: no minimum), and
// computes the output size. False when no usable reduction exists.
// Throws 2 for a null reader, 35 when libjpeg fails; on a throw the reader is
// still owned by the caller.
bool chooseJpegScale(JpegReader *reader, unsigned maxSide, unsigned minSide);

// Decodes the whole image into target and then releases the reader, on every
// path. An allocated target must have the output size and output_components
// channels: three in RGB or BGR order, or four (libjpeg's BGRX-style outputs,
// written as they come) (else code 2); an unallocated one is created.
// Throws 2 for a null reader or target, 35 for any failure while decoding.
void decodeJpeg(JpegReader *reader, imagev2<unsigned char> *target);

// Releases the decompressor, the file and the reader. A null reader is ignored.
void closeJpeg(JpegReader *reader);

// While at least one guard lives, libtiff has no warning and no error handler;
// the previous handlers come back when the last guard ends. The use count is
// process-wide and unlocked: only the worker thread creates guards.
class TiffHandlerGuard
{
public:
    TiffHandlerGuard();
    ~TiffHandlerGuard();
    TiffHandlerGuard(const TiffHandlerGuard &) = delete;
    TiffHandlerGuard &operator=(const TiffHandlerGuard &) = delete;

    static int useCount();
};

#endif
