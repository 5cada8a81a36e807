#ifndef VELUMO_PIPELINE_PICTUREDECODER_H
#define VELUMO_PIPELINE_PICTUREDECODER_H

#include <QImage>
#include <QMetaType>
#include <QSize>
#include <QString>

#include <functional>

// One decoded picture as the preview, the viewer and the sorting view's
// sharper pictures show it: upright, at a reduced scale or whole.
struct decodedPicture
{
    QImage image;   // null when the file could not be decoded
    QSize fullSize; // upright size of the whole picture; valid with image
    // The file as it was when its bytes were read (size in bytes, last
    // modification in milliseconds since the epoch); -1 when it could not be
    // read, or when it changed while it was decoded.
    qint64 fileSize = -1;
    qint64 modifiedMs = -1;
    bool bNoPreview = false; // a RAW file without an embedded preview
};

Q_DECLARE_METATYPE(decodedPicture)

// Decodes image files through the decoding core (imagedecoding.h), the format
// decided by the content, at the smallest scale whose longer side still
// reaches a requested length, never larger than the file; always upright,
// converted to sRGB when the file carries a colour profile, under the JPEG
// memory cap and scan limit, regular files only.
//
// Threads: const and stateless; the picture pool calls it from its threads.
// Tests derive from it to hold a decode back.
class pictureDecoder
{
public:
    virtual ~pictureDecoder() = default;

    // longSide 0 asks for the whole picture. abortCheck, asked often, ends the
    // decode with a null image once it says true.
    virtual decodedPicture decode(const QString &path, int longSide,
                                  const std::function<bool()> &abortCheck) const;

    // The scale denominator (8, 4, 2 or 1) for a picture whose longer side is
    // fullLongSide, asked for longSide (0: whole).
    static int scaleDenominator(int fullLongSide, int longSide);
};

#endif
