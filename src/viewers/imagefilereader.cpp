#include "viewers/imagefilereader.h"

#include <QColor>
#include <QImageReader>

QImage ImageFileReader::read(const QString &absPath)
{
    QImageReader reader(absPath);
    // The content decides: a PNG saved with a ".jpg" name must still open.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

QImage ImageFileReader::loadFailureImage()
{
    QImage picture(QStringLiteral(":/loadFailureImage"));
    if (picture.isNull()) {
        picture = QImage(128, 128, QImage::Format_RGB32);
        picture.fill(QColor(160, 160, 160));
    }
    return picture;
}
