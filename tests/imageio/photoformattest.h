/*
 * Encodes a set of small pictures, one per format and feature, keeps the results in memory under
 * string keys, and offers checks for decoded pixels. create must run before value has anything to
 * give: it writes source PNGs to a temporary folder and encodes from them or from pictures in
 * memory. Trouble with a source ends it with false, while a missing or failing encoder only leaves
 * its key without bytes, so empty bytes mean that the fixture is not available. The start of a key
 * also selects the reader for it.
 */
#ifndef VELUMO_TESTS_PHOTOFORMATTEST_H
#define VELUMO_TESTS_PHOTOFORMATTEST_H

// What the photo-format readers' tests share: every fixture they decode, made
// once in a temporary folder, and the pixel checks their rows use.

#include "imageio/heifreader.h"
#include "imageio/jxlreader.h"
#include "imageio/webpreader.h"
#include "photofixtures.h"
#include "readerbytes.h"

#include <QHash>
#include <QPoint>
#include <QTemporaryDir>

#include <utility>

namespace photoFixtures {

// The order matches the index redCorner returns: 0 top left, 1 top right, 2 bottom left, 3 bottom
// right.
enum class corner { topLeft, topRight, bottomLeft, bottomRight };

// Only the start of the key counts, so heic-rot6 goes to the HEIF reader, while png, jpeg and
// small-red.webp match nothing and give null.
inline const formatReader *readerForKey(const QString &key)
{
    if (key.startsWith(QLatin1String("heic")))
        return &heifFormatReader();
    if (key.startsWith(QLatin1String("avif")))
        return &avifFormatReader();
    if (key.startsWith(QLatin1String("webp")))
        return &webpFormatReader();
    if (key.startsWith(QLatin1String("jxl")))
        return &jxlFormatReader();
    return nullptr;
}

// The mean colour of a small square around a point.
inline QColor meanAround(const QImage &image, QPoint centre)
{
    int red = 0, green = 0, blue = 0, alpha = 0, count = 0;
    // Seven by seven pixels, 49 in all. Those outside the image are skipped, so around (0, 0) only
    // 16 count.
    for (int y = centre.y() - 3; y <= centre.y() + 3; ++y)
        for (int x = centre.x() - 3; x <= centre.x() + 3; ++x) {
            if (!image.valid(x, y))
                continue;
            const QRgb pixel = image.pixel(x, y);
            red += qRed(pixel), green += qGreen(pixel), blue += qBlue(pixel),
                alpha += qAlpha(pixel);
            ++count;
        }
    // The whole square lies outside the image: an invalid colour instead of a division by zero.
    if (count == 0)
        return {};
    return QColor(red / count, green / count, blue / count, alpha / count);
}

// Alpha counts as well, so half-transparent does not match opaque at the default tolerance: 128
// and 255 are 127 apart.
inline bool isNear(const QColor &colour, const QColor &wanted, int tolerance = 40)
{
    return qAbs(colour.red() - wanted.red()) <= tolerance &&
           qAbs(colour.green() - wanted.green()) <= tolerance &&
           qAbs(colour.blue() - wanted.blue()) <= tolerance &&
           qAbs(colour.alpha() - wanted.alpha()) <= tolerance;
}

// The quarter the red mark of markedPicture landed in.
inline int redCorner(const QImage &image)
{
    const int w = image.width(), h = image.height();
    // For 300x200 these are (75, 50), (225, 50), (75, 150) and (225, 150), far from the borders
    // between quarters, where lossy coding blurs the colours.
    const QPoint centres[] = {
        {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    // Ends as 0 to 3 for a single red quarter, -1 for none and 99 for several; -2 is returned as
    // soon as a centre is neither red nor blue.
    int found = -1;
    for (int i = 0; i < 4; ++i) {
        const QColor colour = meanAround(image, centres[i]);
        if (isNear(colour, markColour, 60))
            found = found < 0 ? i : 99;
        else if (!isNear(colour, groundColour, 60))
            return -2;
    }
    return found;
}

// The colour of deep.png, the source of the 10-bit and 16-bit fixtures, to compare decoded pixels
// with.
inline const QColor deepColour(40, 160, 90);

// The fixtures by key; a key whose encoder is missing has no bytes.
class fixtureSet
{
public:
    // Writes every fixture; false when the folder or a plain PNG cannot be made.
    bool create();
    // An unknown key, or one whose encoder failed, gives an empty array.
    QByteArray value(const QString &key) const { return bytes.value(key); }

private:
    QString pathOf(const QString &key) const { return folder.filePath(key); }
    // The key doubles as the file name in folder. arguments must name pathOf(key) as the output,
    // because that is the file checked and read back.
    bool make(const QString &key, const QString &tool, const QStringList &arguments)
    {
        if (!hasTool(tool) || !runTool(tool, arguments, pathOf(key)))
            return false;
        bytes.insert(key, readAll(pathOf(key)));
        return true;
    }

    // Removes the folder and its files when the set is destroyed; bytes holds the contents in
    // memory, apart from the files.
    QTemporaryDir folder;
    QHash<QString, QByteArray> bytes;
};

inline bool fixtureSet::create()
{
    if (!folder.isValid())
        return false;
    const QString marked = folder.filePath("marked.png");
    const QString marked640 = folder.filePath("marked640.png");
    const QString tagged = folder.filePath("tagged.png");
    const QString solid = folder.filePath("solid.png");
    const QString thin = folder.filePath("thin.png");
    const QString alpha = folder.filePath("alpha.png");
    if (!writePng(marked, markedPicture(300, 200)))
        return false;
    if (!writePng(marked640, markedPicture(640, 480)))
        return false;
    if (!writePng(tagged, markedPicture(300, 200), adobeRgbProfile()))
        return false;
    if (!writePng(solid, solidPicture(400, 300, QColor(40, 160, 90))))
        return false;
    if (!writePng(thin, solidPicture(1000, 50, QColor(200, 100, 30))))
        return false;
    QImage translucent(300, 200, QImage::Format_ARGB32);
    translucent.fill(QColor(0, 200, 0, 128));
    if (!translucent.save(alpha, "PNG"))
        return false;
    // Grey, and 16 bits a channel for the 10- and 16-bit encodings.
    const QString grey = folder.filePath("grey.png"), deep = folder.filePath("deep.png");
    QImage greyPicture(120, 80, QImage::Format_Grayscale8);
    greyPicture.fill(QColor(128, 128, 128));
    if (!greyPicture.save(grey, "PNG"))
        return false;
    // RGBX64 makes Qt write a 16-bit PNG. Each 8-bit value is multiplied by 257, so 40 becomes
    // 10280.
    if (!solidPicture(120, 80, deepColour).convertToFormat(QImage::Format_RGBX64).save(deep, "PNG"))
        return false;
    // The results of these calls are ignored, so a machine that lacks one encoder still gets the
    // other fixtures.
    make("heic-grey", "heif-enc", {"-q", "90", grey, "-o", pathOf("heic-grey")});
    make("heic-10bit", "heif-enc", {"-q", "90", "-b", "10", deep, "-o", pathOf("heic-10bit")});
    make("avif-grey", "avifenc", {"-s", "10", grey, pathOf("avif-grey")});
    make("avif-10bit", "avifenc", {"-s", "10", "-d", "10", deep, pathOf("avif-10bit")});
    make("webp-grey", "cwebp", {"-quiet", "-q", "90", grey, "-o", pathOf("webp-grey")});
    make("jxl-grey", "cjxl", {"--quiet", "-d", "0", grey, pathOf("jxl-grey")});
    make("jxl-16bit", "cjxl", {"--quiet", "-d", "0", deep, pathOf("jxl-16bit")});
    // Without -d 0, which asks for lossless, cjxl falls back to its lossy default for a PNG.
    make("jxl-16bit-lossy", "cjxl", {"--quiet", deep, pathOf("jxl-16bit-lossy")});

    // png and jpeg need no outside encoder, so both keys are filled whenever create returns true.
    bytes.insert("png", readAll(marked));
    QImage jpeg = markedPicture(300, 200);
    if (!jpeg.save(folder.filePath("marked.jpg"), "JPEG"))
        return false;
    bytes.insert("jpeg", readAll(folder.filePath("marked.jpg")));

    make("heic", "heif-enc", {"-q", "90", marked, "-o", pathOf("heic")});
    // -t 160 embeds a thumbnail that fits a 160 square: 160x120 for this 640x480 source.
    make("heic-thumb", "heif-enc",
         {"-q", "90", "-t", "160", marked640, "-o", pathOf("heic-thumb")});
    make("heic-alpha", "heif-enc", {"-q", "90", alpha, "-o", pathOf("heic-alpha")});
    make("avif", "avifenc", {"-s", "10", marked, pathOf("avif")});
    make("avif-icc", "avifenc", {"-s", "10", tagged, pathOf("avif-icc")});
    make("webp", "cwebp", {"-quiet", "-q", "90", marked, "-o", pathOf("webp")});
    // cwebp drops metadata unless told to keep it, so the profile has to be asked for.
    make("webp-icc", "cwebp", {"-quiet", "-metadata", "icc", tagged, "-o", pathOf("webp-icc")});
    make("webp-solid", "cwebp", {"-quiet", "-lossless", solid, "-o", pathOf("webp-solid")});
    make("webp-thin", "cwebp", {"-quiet", "-lossless", thin, "-o", pathOf("webp-thin")});
    make("webp-alpha", "cwebp", {"-quiet", "-lossless", alpha, "-o", pathOf("webp-alpha")});
    make("jxl", "cjxl", {"--quiet", marked, pathOf("jxl")});
    make("jxl-icc", "cjxl", {"--quiet", "-d", "0", tagged, pathOf("jxl-icc")});
    make("jxl-alpha", "cjxl", {"--quiet", "-d", "0", alpha, pathOf("jxl-alpha")});

    // Two frames: red then green; and a small red first frame inside a larger canvas.
    const QString red = folder.filePath("red.png"), green = folder.filePath("green.png");
    if (!writePng(red, solidPicture(200, 100, Qt::red)))
        return false;
    if (!writePng(green, solidPicture(200, 100, Qt::green)))
        return false;
    // img2webp applies an option to the images after it, so -d 100 gives green 100 ms.
    make("webp-anim", "img2webp",
         {"-loop", "0", "-lossless", red, "-d", "100", green, "-o", pathOf("webp-anim")});
    const QString smallRed = folder.filePath("small-red.png");
    if (!writePng(smallRed, solidPicture(100, 50, Qt::red)))
        return false;
    // webpmux joins finished WebP files, so both frames are made first and && skips it when either
    // is missing. +100+40+20+1-b means 100 ms at offset (40, 20), cleared to the background
    // afterwards and drawn without blending. The 200x100 green frame sets the canvas size.
    if (make("small-red.webp", "cwebp",
             {"-quiet", "-lossless", smallRed, "-o", pathOf("small-red.webp")}) &&
        make("green.webp", "cwebp", {"-quiet", "-lossless", green, "-o", pathOf("green.webp")}))
        make("webp-anim-offset", "webpmux",
             {"-frame", pathOf("small-red.webp"), "+100+40+20+1-b", "-frame", pathOf("green.webp"),
              "+100+0+0+0-b", "-loop", "0", "-o", pathOf("webp-anim-offset")});

    struct apiHeic
    {
        const char *key;
        heifPicture spec;
    };
    // Red primary, green thumbnail: the decoded colour tells which of the two a reader used.
    heifPicture greenThumb;
    greenThumb.picture = solidPicture(640, 480, Qt::red);
    greenThumb.thumbnail = solidPicture(320, 240, Qt::green);
    greenThumb.thumbnailSide = 160;
    heifPicture tagHeic;
    tagHeic.picture = markedPicture(300, 200);
    tagHeic.profile = adobeRgbProfile();
    // The red is stored at the top left. Upright it lands at the top right for 6 and 2 and at the
    // bottom right for 3; 6 also swaps the sides to 200x300.
    const apiHeic heics[] = {
        {"heic-green-thumb", greenThumb},
        {"heic-icc", tagHeic},
        {"heic-rot6", {markedPicture(300, 200), 6, {}, {}, 0}},
        {"heic-rot3", {markedPicture(300, 200), 3, {}, {}, 0}},
        {"heic-mirror2", {markedPicture(300, 200), 2, {}, {}, 0}},
    };
    for (const apiHeic &heic : heics)
        if (writeHeic(pathOf(heic.key), heic.spec))
            bytes.insert(heic.key, readAll(pathOf(heic.key)));
    // Orientation 8 brings the red to the bottom left, index 2 in redCorner.
    const std::pair<const char *, int> jxls[] = {
        {"jxl-rot6", 6}, {"jxl-rot3", 3}, {"jxl-mirror2", 2}, {"jxl-rot8", 8}};
    for (const auto &jxl : jxls)
        if (writeOrientedJxl(pathOf(jxl.first), markedPicture(300, 200), jxl.second))
            bytes.insert(jxl.first, readAll(pathOf(jxl.first)));
    return true;
}

} // namespace photoFixtures

#endif
