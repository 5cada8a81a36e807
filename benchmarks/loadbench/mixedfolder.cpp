// velumo-mixed-folder OUT_FOLDER COUNT CORPUS_FOLDER
// Writes a folder of every photo format from COUNT of the corpus's JPEGs
// each: the JPEGs themselves, PNG, HEIC (with an embedded thumbnail), AVIF,
// WebP, JPEG XL, DNG (with an embedded JPEG preview), TIFF, and COUNT RAW +
// JPEG pairs, for the cold load of a mixed folder on all cores.
#include "../../tests/imageio/rawfixtures.h"
#include "../decode/formatconvert.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstdio>

namespace {

bool writeToolkitCopies(const QStringList &jpegs, const QDir &out)
{
    for (int i = 0; i < jpegs.size(); ++i) {
        const QString name = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        const QImage picture(jpegs.at(i));
        rawFixtures::tiffPage page;
        page.image = picture;
        page.compression = COMPRESSION_LZW;
        if (picture.isNull() || !QFile::copy(jpegs.at(i), out.filePath("jpeg-" + name + ".jpg")) ||
            !picture.save(out.filePath("png-" + name + ".png"), "PNG") ||
            !rawFixtures::writeTiff(out.filePath("tiff-" + name + ".tif"), {page}) ||
            !QFile::copy(jpegs.at(i), out.filePath("pair-" + name + ".jpg")))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QImageReader::setAllocationLimit(1024);
    const QStringList arguments = app.arguments();
    bool bNumber = false;
    const int count = arguments.size() == 4 ? arguments.at(2).toInt(&bNumber) : 0;
    if (!bNumber || count < 1) {
        std::fprintf(stderr, "usage: velumo-mixed-folder OUT_FOLDER COUNT CORPUS_FOLDER\n");
        return 2;
    }
    const QDir corpus(arguments.at(3));
    QStringList jpegs;
    for (const QString &name : corpus.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                                                QDir::Files, QDir::Name))
        jpegs << corpus.absoluteFilePath(name);
    jpegs = jpegs.mid(0, count);
    const QDir out(arguments.at(1));
    if (jpegs.size() < count || !QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "velumo-mixed-folder: too few JPEGs or no output folder\n");
        return 1;
    }
    bool bDone = writeToolkitCopies(jpegs, out);
    for (const char *suffix : {"heic", "avif", "webp", "jxl", "dng"})
        bDone = bDone && convertJpegs(QLatin1String(suffix), jpegs, out,
                                      QLatin1String(suffix) + QStringLiteral("-%1"))
                                 .size() == count;
    // The RAW halves of the pairs, hidden beside their JPEGs.
    bDone =
        bDone &&
        convertJpegs(QStringLiteral("dng"), jpegs, out, QStringLiteral("pair-%1")).size() == count;
    std::printf("%s: %d files\n", qPrintable(out.absolutePath()), int(out.count()) - 2);
    return bDone ? 0 : 1;
}
