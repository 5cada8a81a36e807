#include "pipeline/picturedecoder.h"

#include "imageio/imagedecoding.h"
#include "imageio/jpegreader.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Size and modification time straight from the file system: the toolkit's
// file times pass through the C library's local-time conversion, which is not
// meant to run on several threads at once.
bool fileStamp(const QString &path, qint64 *size, qint64 *modifiedMs)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    *size = qint64(status.st_size);
    *modifiedMs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return true;
}

} // namespace

int pictureDecoder::scaleDenominator(int fullLongSide, int longSide)
{
    return jpegReader::coveringDenominator(fullLongSide, longSide);
}

decodedPicture pictureDecoder::decode(const QString &path, int longSide,
                                      const std::function<bool()> &abortCheck) const
{
    qint64 size = -1;
    qint64 modified = -1;
    if (!fileStamp(path, &size, &modified))
        return decodedPicture();
    const decodeOutcome outcome = imageDecoding::decodePicture(path, longSide, abortCheck);
    if (outcome.failure != decodeFailure::none || outcome.image.isNull())
        return decodedPicture();
    // A file replaced while it was read may have given a mixture of two
    // files: such a picture belongs to neither.
    qint64 sizeAfter = -1;
    qint64 modifiedAfter = -1;
    if (!fileStamp(path, &sizeAfter, &modifiedAfter) || sizeAfter != size ||
        modifiedAfter != modified)
        return decodedPicture();
    decodedPicture result;
    result.image = outcome.image;
    result.fullSize = outcome.fullSize;
    result.bNoPreview = outcome.bNoPreview;
    result.fileSize = size;
    result.modifiedMs = modified;
    return result;
}
