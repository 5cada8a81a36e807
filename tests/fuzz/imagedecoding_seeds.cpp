// Writes the sound images the decoding core's fuzzer starts from into the
// folder given: JPEG in each layout, with a colour profile and turned, PNG,
// GIF and BMP, all small so that the fuzzer mutates them quickly.
#include "jpegfixtures.h"
#include "orientedjpeg.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

QByteArray saved(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: imagedecoding_seeds FOLDER\n");
        return 2;
    }
    using namespace jpegFixtures;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QImage picture = pattern(48, 32);
    QImage tagged = picture;
    tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QByteArray seeds[] = {
        encode(picture, layout::baseline),
        encode(picture, layout::progressive),
        encode(picture, layout::subsampled422),
        encode(picture, layout::grey),
        encode(picture, layout::cmyk),
        encode(pattern(300, 20), layout::baseline, QColorSpace(QColorSpace::AdobeRgb).iccProfile()),
        orientedJpeg::jpegBytes(pattern(200, 150), 6),
        saved(picture, "PNG"),
        saved(tagged, "PNG"),
        saved(picture.convertToFormat(QImage::Format_Indexed8), "BMP"),
        QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="),
    };
    int index = 0;
    for (const QByteArray &seed : seeds) {
        QFile file(folder.filePath(QStringLiteral("seed-%1").arg(index++)));
        if (!file.open(QIODevice::WriteOnly) || file.write(seed) != seed.size())
            return 1;
    }
    return 0;
}
