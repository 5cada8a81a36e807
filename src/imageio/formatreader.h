#ifndef VELUMO_IMAGEIO_FORMATREADER_H
#define VELUMO_IMAGEIO_FORMATREADER_H

// The interface every image format's reader implements. The decoding core
// (imagedecoding.h) reads a file whole under the regular-file rule, asks the
// readers in turn which one recognises its first bytes, and hands the bytes to
// that reader: the content decides the format, never the file's name.
//
// Threads: readers are stateless and const; any thread may use any reader at
// the same time. Nothing here throws: failures are reported in the result.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>
#include <functional>

// A whole file's bytes, owned by the caller for the length of one call.
struct imageBytes
{
    const unsigned char *data = nullptr;
    std::size_t size = 0;
};

// What a reader can tell from the header alone, before anything is decoded.
struct imageHeader
{
    QSize storedSize;    // the picture's sides as stored, before orientation
    QSize uprightSize;   // the sides as shown, after the reader's orientation
    int orientation = 1; // EXIF-style 1..8 the reader applies itself; 1 when the library turns
};

// What the caller wants from one decode.
struct decodeRequest
{
    // Longer side wanted; the reader decodes at the smallest scale (or the
    // smallest embedded thumbnail or preview) whose longer side still reaches
    // it, never enlarged. 0 asks for the whole picture.
    int longSide = 0;
    // The decoded picture's shorter side is kept at least this long where the
    // format's scaling allows it (thumbnails need 8 for the colour grid).
    int minSide = 0;
    // A thumbnail decode: embedded thumbnails and previews may be used when
    // they cover longSide. The viewer asks with false for the primary picture
    // (RAW files, which have no other, still answer with their largest preview).
    bool bThumbnail = false;
    // Asked often; once true the reader stops as soon as its library lets it
    // and reports decodeFailure::aborted. Empty: runs to the end.
    std::function<bool()> abortCheck;
    // Bytes the decoded output (and the library's own large buffers, where
    // the header tells them) may take; a larger picture is refused before
    // anything is allocated. The JPEG memory cap by default.
    std::size_t memoryLimit = 0;
    // Also the date taken, from the metadata of the bytes already read.
    bool bDateTaken = false;
};

enum class decodeFailure {
    none,           // image holds the picture
    notThisFormat,  // the bytes are not of the reader's format
    missingDecoder, // the format's decoder is not installed (libheif without HEVC)
    tooLarge,       // refused by the memory cap before decoding
    corrupt,        // truncated, damaged or unsupported content
    aborted,        // the abort check said so
};

// One decode's result.
struct decodedImage
{
    // Upright (orientation applied), Format_RGB32 or Format_ARGB32 (alpha),
    // the pixels as stored in the file: no colour conversion. Null on failure.
    QImage image;
    QSize fullSize;         // upright size of the whole picture (not of a preview)
    // The embedded colour profile; empty when untagged, and for JPEG
    // thumbnails, which keep their pixels as stored.
    QByteArray iccProfile;
    bool bEmbedded = false; // image is an embedded thumbnail or preview
    bool bNoPreview = false; // a RAW file without any embedded preview
    decodeFailure failure = decodeFailure::none;
    // Asked for with bDateTaken, from metadata the reader had at hand
    // (photoMetadata's texts); bDateRead: the reader looked, found or not.
    QString dateTaken;
    QString timeOffset;
    bool bDateRead = false;
};

class formatReader
{
public:
    virtual ~formatReader() = default;

    // Short name shown to users: "JPEG", "HEIC", "AVIF", "WebP", "JPEG XL",
    // "RAW", "TIFF", or the toolkit's format name.
    virtual const char *formatName() const = 0;

    // True when the first bytes of a file (head, at most probeSize of them,
    // fewer for a short file) are of this format.
    static constexpr std::size_t probeSize = 64;
    virtual bool probe(const unsigned char *head, std::size_t size) const = 0;

    // Reads the header only. False when the bytes are not a readable header.
    virtual bool readHeader(const imageBytes &bytes, imageHeader *header) const = 0;

    virtual decodedImage decode(const imageBytes &bytes, const decodeRequest &request) const = 0;
};

#endif
