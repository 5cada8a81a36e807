#ifndef VELUMO_VIEWERS_IMAGEFILEREADER_H
#define VELUMO_VIEWERS_IMAGEFILEREADER_H

#include <QImage>
#include <QString>

// Reading of whole image files for the viewer and the preview.
class ImageFileReader
{
public:
    // The decoded file, or a null image when it is missing, unreadable, not an
    // image, or larger than the toolkit's allocation limit allows.
    static QImage read(const QString &absPath);

    // The ":/loadFailureImage" picture; a plain grey square of the same size
    // when the resource is unavailable, so callers always get a drawable image.
    static QImage loadFailureImage();
};

#endif
