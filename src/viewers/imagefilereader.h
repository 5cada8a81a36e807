#ifndef VELUMO_VIEWERS_IMAGEFILEREADER_H
#define VELUMO_VIEWERS_IMAGEFILEREADER_H

#include <QImage>
#include <QString>

// Reading of whole image files for the viewer and the preview.
class ImageFileReader
{
public:
    // The decoded file, format from the content, or a null image when it is
    // missing, no regular file, unreadable, not an image, larger than the
    // toolkit's allocation limit allows, or JPEG data beyond the JPEG memory
    // cap or scan limit.
    static QImage read(const QString &absPath);

    // The pipeline's load-failure picture (see pipeline/loadfailureimage.h),
    // so the viewers show the same one as the thumbnails.
    static QImage loadFailureImage();
};

#endif
