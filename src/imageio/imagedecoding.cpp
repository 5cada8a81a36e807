/*
 * Turns a path or a file's bytes into a finished picture or thumbnail. The bytes are read whole
 * and offered to the readers whose probe accepts them, and the first successful decode is scaled
 * and colour-converted as its reader requires. decodeThumbnail and decodePicture only fill in a
 * request; decodePath reads the file and decodeBytes runs the loop over decodeBytesWith.
 * Exceptions from a reader or a finishing step become failures, while one from the date step costs
 * only the date.
 */
#include "imageio/imagedecoding.h"

#include "imageio/formatregistry.h"
#include "imageio/imageio.h"
#include "imageio/jpegreader.h"
#include "imageio/photometadata.h"
#include "imageio/toolkitreader.h"

#include <QColorSpace>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

bool isAborted(const std::function<bool()> &abortCheck)
{
    return abortCheck && abortCheck();
}

decodeOutcome failedOutcome(decodeFailure failure, const QString &formatName = QString())
{
    decodeOutcome outcome;
    outcome.failure = failure;
    outcome.formatName = formatName;
    return outcome;
}

// The readers asked for bytes starting with head, the leading reader first,
// probed one at a time as they are reached, so that a JPEG never waits for
// the toolkit's probe.
class readerSequence
{
public:
    readerSequence(const unsigned char *head, std::size_t size) : head(head), size(size) {}
    // Each call resumes where the last one stopped, because index moves past a reader before it is
    // probed. A leading reader that is also registered can come up twice.
    const formatReader *next()
    {
        const std::vector<const formatReader *> &readers = registeredReaders();
        if (!bLeadingAsked) {
            bLeadingAsked = true;
            const formatReader *first = leadingReader();
            if (first && first->probe(head, std::min(size, formatReader::probeSize)))
                return first;
        }
        while (index < readers.size()) {
            const formatReader *reader = readers[index++];
            if (reader->probe(head, std::min(size, formatReader::probeSize)))
                return reader;
        }
        return nullptr;
    }

private:
    const unsigned char *head;
    std::size_t size;
    bool bLeadingAsked = false;
    std::size_t index = 0;
};

QImage thirtyTwoBits(const QImage &image)
{
    // Depth alone decides, so any 32-bit layout passes through unchanged, not just the two formats
    // named below.
    if (image.depth() == 32)
        return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                         : QImage::Format_RGB32);
}

// The final thumbnail from a reader's upright result.
QImage finishThumbnail(const formatReader *reader, const decodedImage &decoded, int thumbnailSize,
                       int minSide)
{
    const QImage &image = decoded.image;
    if (reader == &toolkitFormatReader())
        return image; // read at its final size
    // JPEG thumbnails skip the colour conversion and fix the longer side: 640x480 at 256 becomes
    // 256x192. A square picture goes by its height, with the same result.
    if (reader == &jpegFormatReader())
        return image.width() > image.height()
                   ? image.scaledToWidth(thumbnailSize, Qt::FastTransformation)
                   : image.scaledToHeight(thumbnailSize, Qt::FastTransformation);
    const QSize finalSize = toolkitReader::scaledReadSize(image.size(), thumbnailSize, minSide);
    QImage scaled = finalSize == image.size()
                        ? image
                        : image.scaled(finalSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return thirtyTwoBits(imageDecoding::toSrgb(scaled, decoded.iccProfile));
}

// The date taken of bytes a reader decoded without looking at their metadata.
void readDateTaken(const formatReader *reader, const QByteArray &bytes, const decodedImage &decoded,
                   decodeOutcome *made)
{
    // Once the reader has looked, an empty text means there is no date, and the metadata is not
    // parsed a second time.
    if (decoded.bDateRead) {
        made->dateTaken = decoded.dateTaken;
        made->timeOffset = decoded.timeOffset;
        return;
    }
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    // The toolkit's reader takes the JPEGs too small for the scaled decode.
    const QString format = reader == &toolkitFormatReader()
                               ? (jpegFormatReader().probe(data, std::min(size, formatReader::probeSize))
                                      ? QStringLiteral("JPEG")
                                      : QString())
                               : QString::fromUtf8(reader->formatName());
    if (format.isEmpty())
        return;
    const photoMetadata metadata = readPhotoMetadata(data, size, format);
    made->dateTaken = metadata.dateTaken;
    made->timeOffset = metadata.timeOffset;
}

decodeOutcome decodePath(const QString &path, const decodeRequest &request)
{
    if (isAborted(request.abortCheck))
        return failedOutcome(decodeFailure::aborted);
    QByteArray bytes;
    if (!imageDecoding::readFile(path, &bytes))
        return failedOutcome(decodeFailure::corrupt);
    return imageDecoding::decodeBytes(bytes, request);
}

} // namespace

// A failed call leaves the array empty, never half filled. The size is taken from the open
// descriptor, so it belongs to the file that is then read even if the path is replaced meanwhile.
bool imageDecoding::readFile(const QString &path, QByteArray *bytes)
{
    if (!bytes)
        return false;
    bytes->clear();
    const int fd = openRegularFile(QFile::encodeName(path).constData());
    if (fd < 0)
        return false;
    struct stat status;
    // The size limit is tested before the resize, so a huge file is refused without allocating for
    // it.
    bool bRead = ::fstat(fd, &status) == 0 && status.st_size >= 0 &&
                 std::size_t(status.st_size) <= maxFileSize;
    if (bRead) {
        bytes->resize(qsizetype(status.st_size));
        // Shrunk or failing while read: not a file to show.
        bRead = readFully(fd, reinterpret_cast<unsigned char *>(bytes->data()),
                          std::size_t(bytes->size()));
    }
    ::close(fd);
    if (!bRead)
        bytes->clear();
    return bRead;
}

decodeRequest imageDecoding::limited(const decodeRequest &request)
{
    decodeRequest result = request;
    // A limit of 0 means unset here, but a reader may take it as no cap at all, as the HEIF one
    // does, so it is replaced before the decode.
    if (result.memoryLimit == 0)
        result.memoryLimit = jpegMemoryLimit();
    return result;
}

decodeOutcome imageDecoding::decodeBytesWith(const formatReader &reader, const QByteArray &bytes,
                                             const decodeRequest &request)
{
    const decodeRequest capped = limited(request);
    const QString name = QString::fromUtf8(reader.formatName());
    if (isAborted(capped.abortCheck))
        return failedOutcome(decodeFailure::aborted, name);
    // Only a view: bytes has to stay alive and unchanged until the decode returns.
    const imageBytes content{reinterpret_cast<const unsigned char *>(bytes.constData()),
                             std::size_t(bytes.size())};
    // libtiff, under the toolkit's TIFF reader and the program's own, prints
    // its messages unless its handlers are off.
    TiffHandlerGuard tiffGuard;
    decodedImage decoded;
    try {
        decoded = reader.decode(content, capped);
    } catch (...) {
        decoded = decodedImage();
        decoded.failure = decodeFailure::corrupt;
    }
    // The second test catches an abort that came too late for the reader to notice, sparing the
    // scaling and colour work.
    if (decoded.failure == decodeFailure::aborted || isAborted(capped.abortCheck))
        return failedOutcome(decodeFailure::aborted, name);
    if (decoded.failure != decodeFailure::none)
        return failedOutcome(decoded.failure, name);
    decodeOutcome made;
    try {
        if (!decoded.image.isNull())
            made.image = capped.bThumbnail
                             ? finishThumbnail(&reader, decoded, capped.longSide, capped.minSide)
                             : toSrgb(decoded.image, decoded.iccProfile);
    } catch (...) {
        made.image = QImage();
    }
    // Covers a reader that reported success without an image as well as a scaling or conversion
    // that failed, so success comes with a picture.
    if (made.image.isNull())
        return failedOutcome(decodeFailure::corrupt, name);
    // A reader that gives no full size is taken to have decoded the whole picture.
    made.fullSize = decoded.fullSize.isValid() ? decoded.fullSize : decoded.image.size();
    made.bEmbedded = decoded.bEmbedded;
    made.bNoPreview = decoded.bNoPreview;
    made.failure = decodeFailure::none;
    made.formatName = name;
    if (capped.bDateTaken) {
        try {
            readDateTaken(&reader, bytes, decoded, &made);
        } catch (...) {
            made.dateTaken.clear();
            made.timeOffset.clear();
        }
    }
    return made;
}

decodeOutcome imageDecoding::decodeBytes(const QByteArray &bytes, const decodeRequest &request)
{
    // Stays the answer when no probe accepts the bytes.
    decodeOutcome outcome = failedOutcome(decodeFailure::corrupt);
    bool bMissing = false;
    readerSequence readers(reinterpret_cast<const unsigned char *>(bytes.constData()),
                           std::size_t(bytes.size()));
    while (const formatReader *reader = readers.next()) {
        decodeOutcome tried = decodeBytesWith(*reader, bytes, request);
        if (tried.failure == decodeFailure::none || tried.failure == decodeFailure::aborted)
            return tried;
        // The missing decoder is what the user can act on: it is reported
        // whatever the readers after it say.
        if (tried.failure == decodeFailure::missingDecoder && !bMissing) {
            // From here later failures no longer replace the outcome, yet the loop goes on because
            // a later reader may still succeed. A HEIC file without its codec, then refused as
            // corrupt by the toolkit's reader, is reported as missingDecoder.
            bMissing = true;
            outcome = tried;
        } else if (!bMissing && tried.failure != decodeFailure::notThisFormat) {
            // Otherwise the last real failure wins; notThisFormat says nothing about the file's
            // condition and is passed over.
            outcome = tried;
        }
    }
    return outcome;
}

decodeOutcome imageDecoding::decodeThumbnail(const QString &path, int thumbnailSize, int minSide,
                                             const std::function<bool()> &abortCheck)
{
    if (thumbnailSize <= 0)
        return failedOutcome(decodeFailure::corrupt);
    decodeRequest request;
    request.longSide = thumbnailSize;
    request.minSide = minSide;
    request.bThumbnail = true;
    request.bDateTaken = true;
    request.abortCheck = abortCheck;
    return decodePath(path, request);
}

decodeOutcome imageDecoding::decodePicture(const QString &path, int longSide,
                                           const std::function<bool()> &abortCheck)
{
    decodeRequest request;
    request.longSide = std::max(0, longSide);
    request.abortCheck = abortCheck;
    return decodePath(path, request);
}

QImage imageDecoding::toSrgb(const QImage &image, const QByteArray &iccProfile)
{
    if (image.isNull())
        return image;
    QColorSpace space = image.colorSpace();
    // A colour space already attached to the image has precedence over the profile bytes, and a
    // profile that cannot be parsed leaves the pixels as they are.
    if (!space.isValid() && !iccProfile.isEmpty())
        space = QColorSpace::fromIccProfile(iccProfile);
    const QColorSpace srgb(QColorSpace::SRgb);
    if (!space.isValid() || space == srgb)
        return image;
    QImage converted = image;
    switch (converted.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        converted = thirtyTwoBits(converted);
        if (converted.depth() != 32)
            converted = converted.convertToFormat(QImage::Format_ARGB32);
        break;
    }
    // A failed format conversion, for instance for want of memory, gives the picture in its own
    // colours instead of none.
    if (converted.isNull())
        return image;
    // Only tags the pixels with their source space; the next call needs it to compute the change
    // to sRGB. The caller's image keeps its pixels, as QImage copies on write.
    converted.setColorSpace(space);
    converted.convertToColorSpace(srgb);
    return converted;
}
