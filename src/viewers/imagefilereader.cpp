/*
 * Forwards both calls to the pipeline, so the viewers share its decoding and failure picture.
 */
#include "viewers/imagefilereader.h"

#include "pipeline/imagefiledevice.h"
#include "pipeline/loadfailureimage.h"

QImage ImageFileReader::read(const QString &absPath)
{
    return imageFileDevice::readImage(absPath);
}

QImage ImageFileReader::loadFailureImage()
{
    // Without the leading :: the method would call itself without end.
    return ::loadFailureImage();
}
