#ifndef VELUMO_IMAGEIO_IMAGEIO_H
#define VELUMO_IMAGEIO_IMAGEIO_H

// The JPEG reading module: scaled decoding of JPEG files with libjpeg (6b
// interface) into an imagev2. Every failure throws imageError: code 2 for a
// bad argument, 35 when a file cannot be opened or libjpeg fails.
//
// Hostile files: every decode runs under a cap on libjpeg's working memory
// and a scan limit, and libjpeg's warnings are counted, never printed.
//
// Threads: a reader belongs to one thread. The limits and the helpers for
// files and JPEG bytes below may be used from any thread.

#include "analysis/imagev2.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <functional>
#include <memory>
#include <vector>

#include <jpeglib.h>

// libjpeg's standard error manager whose error exit jumps back into the
// module's own frame; that frame releases the reader and throws code 35.
// Its message routines only count warnings: the program prints nothing.
struct JpegErrorManager
{
    jpeg_error_mgr standard;
    std::jmp_buf jump;
};

// Called by libjpeg while it decodes; stops a decode that has run past the
// scan limit or whose abort check says so, through the error exit.
struct JpegProgress
{
    jpeg_progress_mgr standard;
    const std::function<bool()> *abortCheck = nullptr;
    int scanLimit = 0;
};

// One open JPEG source. openJpeg reads a file of ordinary size whole into
// `data` and closes it again (decoding from memory is the fast path); only a
// very large or unseekable file stays open in `file` and is streamed.
// Owned by whoever opened it until it is handed to decodeJpeg.
struct JpegReader
{
    jpeg_decompress_struct decompressor;
    JpegErrorManager errors;
    JpegProgress progress;
    std::FILE *file = nullptr;
    unsigned char *data = nullptr;
    std::size_t size = 0;
    bool bCreated = false; // the decompressor exists and must be destroyed
    bool bOwnsData = true; // false when the caller lent the bytes to openJpegData
    // Asked often while decoding; true ends the decode at once (code 35).
    // Empty: the decode runs to its end.
    std::function<bool()> abortCheck;
};

// The cap on libjpeg's working memory for every decode, 512 MB by default,
// enough for the coefficients of a 100-megapixel progressive photograph.
// Tests lower it so that they need little memory.
std::size_t jpegMemoryLimit();
void setJpegMemoryLimit(std::size_t bytes);
// Scans one decode may read, 1,000 by default; progressive photographs have
// about ten.
int jpegScanLimit();
void setJpegScanLimit(int scans);

// Bytes libjpeg will allocate to decode the opened image beyond its small
// row buffers: the whole image's coefficients when the file has several
// scans, else 0. A caller adding a large output buffer checks the sum against
// the cap before it allocates anything. Throws 2 for a null reader.
std::size_t jpegWorkingMemory(const JpegReader *reader);

// Opens path for reading without blocking (a FIFO must not hang the caller).
// The descriptor of a regular file, else -1. The caller closes it.
int openRegularFile(const char *path);

// Reads exactly size bytes of an open descriptor from its current offset.
// False when the file ends or fails first.
bool readFully(int fd, unsigned char *data, std::size_t size);

// True when JPEG bytes would make libjpeg exceed the memory cap or the scan
// limit: for readers outside this module (the toolkit's), which are refused
// such files beforehand. Reads the header and walks the markers, decodes
// nothing. False for bytes that are not a readable JPEG header.
bool jpegExceedsLimits(const unsigned char *data, std::size_t size);

// Opens path (8-bit, as the file system expects it) and reads the JPEG header;
// image_width and image_height of the decompressor are then known, and its
// marker_list holds the APP1 segments (where EXIF keeps the orientation) and
// the APP2 segments (the colour profile).
// Throws 2 for a null path, 35 when the file is no regular file, cannot be
// read or the header is bad.
JpegReader *openJpeg(const char *path);

// Same for JPEG bytes in memory, which must outlive the reader.
// Throws 2 for null data, 35 when the header is bad.
JpegReader *openJpegData(const unsigned char *data, std::size_t size);

// The embedded colour profile of an opened reader, joined from its APP2
// segments. False, with profile empty, when the file has none or its
// segments do not make a whole profile. Throws 2 for a null argument.
bool readJpegIccProfile(JpegReader *reader, std::vector<unsigned char> *profile);

// Picks the DCT scale 1/2, 1/4 or 1/8 so that the longer side comes close to
// maxSide while the shorter side stays at least minSide (0: no minimum), and
// computes the output size. False when no usable reduction exists.
// Throws 2 for a null reader, 35 when libjpeg fails; on a throw the reader is
// still owned by the caller.
bool chooseJpegScale(JpegReader *reader, unsigned maxSide, unsigned minSide);

// Sets the DCT scale to 1/denominator (1, 2, 4 or 8; else code 2) and
// computes the output size, for a caller that chose the scale itself.
// Throws 2 for a null reader, 35 when libjpeg fails; on a throw the reader is
// still owned by the caller.
void setJpegScale(JpegReader *reader, unsigned denominator);

// Decodes the whole image into target and then releases the reader, on every
// path. An allocated target must have the output size and output_components
// channels: three in RGB or BGR order, or four (libjpeg's BGRX-style outputs,
// written as they come) (else code 2); an unallocated one is created.
// Throws 2 for a null reader or target, 35 for any failure while decoding.
void decodeJpeg(JpegReader *reader, imagev2<unsigned char> *target);

// Makes the unmade target a view of width x height pixels of four bytes B, G,
// R, X (a 32-bit RGB image's memory on little-endian machines) with every X
// set to 255, so that decodeJpeg writes only the colour bytes, in BGR order.
// Throws as imagev2::create.
void adoptOpaqueBgrx(imagev2<unsigned char> *target, uint32_t width, uint32_t height,
                     unsigned char *pixels);

// Releases the decompressor, the file and the reader. A null reader is ignored.
void closeJpeg(JpegReader *reader);

// Owns an opened reader until release() hands it to decodeJpeg; closes it on
// every other way out.
struct JpegReaderCloser
{
    void operator()(JpegReader *reader) const { closeJpeg(reader); }
};
using JpegReaderHolder = std::unique_ptr<JpegReader, JpegReaderCloser>;

// While at least one guard lives, libtiff has no warning and no error handler;
// the previous handlers come back when the last guard ends. The use count is
// process-wide and locked: guards may live on several threads at once.
class TiffHandlerGuard
{
public:
    TiffHandlerGuard();
    ~TiffHandlerGuard();
    TiffHandlerGuard(const TiffHandlerGuard &) = delete;
    TiffHandlerGuard &operator=(const TiffHandlerGuard &) = delete;
};

#endif
