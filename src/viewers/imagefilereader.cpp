#include "viewers/imagefilereader.h"

#include "pipeline/imagefiledevice.h"

#include <QColor>

QImage ImageFileReader::read(const QString &absPath)
{
    return imageFileDevice::readImage(absPath);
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
