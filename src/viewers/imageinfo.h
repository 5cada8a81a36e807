#ifndef VELUMO_VIEWERS_IMAGEINFO_H
#define VELUMO_VIEWERS_IMAGEINFO_H

#include <QFileInfo>
#include <QMetaType>

// What the preview shows, reported to the main window's readouts. A cleared
// preview reports an empty fileInfo and a size of 0 x 0. With bLoadError set,
// width and height are those of the load-failure picture shown instead.
struct imageInfo
{
    QFileInfo fileInfo;
    unsigned width = 0;
    unsigned height = 0;
    bool bLoadError = false;
};

Q_DECLARE_METATYPE(imageInfo)

#endif
