/*
 * Makes entries without reading any image file, and reads the process's memory use. Colour, shape
 * and features are all computed from the entry's index, so repeated runs give the same collection.
 */
#include "syntheticentries.h"

#include <QColor>
#include <QFile>

#include <unistd.h>

namespace {

constexpr int paletteSize = 1024;

QColor colourOf(int i)
{
    // Hue and value step at different rates, so neighbours differ: index 10 gets hue 10 and value
    // 100. The value stays within 80 to 249.
    return QColor::fromHsv((i * 37) % 360, 180, 80 + (i * 53) % 170);
}

QImage thumbnailOf(int i)
{
    // Every third index, starting at 0, is portrait.
    QImage thumbnail(i % 3 ? QSize(128, 96) : QSize(96, 128), QImage::Format_RGB32);
    thumbnail.fill(colourOf(i));
    return thumbnail;
}

// The colour-layout terms of a solid colour: the DC terms are eight times
// the mean, the chroma ones weighted by four; the rest small and varied.
FeatureVector featuresOf(const QColor &colour, int i)
{
    const double red = colour.red();
    const double green = colour.green();
    const double blue = colour.blue();
    FeatureVector features;
    features[0] = double(int(32 * (0.5 * red - 0.418688 * green - 0.081312 * blue)));
    features[1] = double(int(32 * (0.5 * blue - 0.331264 * green - 0.168736 * red)));
    features[2] = double(int(8 * (0.299 * red + 0.587 * green + 0.114 * blue)));
    // The unsigned product wraps; its top 8 bits modulo 31 give 0 to 30, so each term lies between
    // -15 and 15.
    for (int k = 3; k < FeatureVector::size; ++k)
        features[k] = double((i * (k + 7) * 2654435761u >> 24) % 31) - 15;
    return features;
}

} // namespace

std::vector<imageEntry> syntheticEntries(int count, bool bDistinct)
{
    // Entries hold their thumbnails compressed, with a small copy; a shared
    // palette keeps a million of them cheap to make.
    std::vector<imageEntry> palette;
    if (!bDistinct) {
        palette.resize(paletteSize);
        for (int i = 0; i < paletteSize; ++i)
            palette[std::size_t(i)].compressThumbnail(thumbnailOf(i));
    }
    // A negative count gives an empty list.
    std::vector<imageEntry> entries(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        imageEntry &entry = entries[std::size_t(i)];
        if (bDistinct) {
            entry.compressThumbnail(thumbnailOf(i));
        } else {
            const imageEntry &shared = palette[std::size_t(i % paletteSize)];
            entry.jpegData = shared.jpegData;
            entry.smallThumbnail = shared.smallThumbnail;
            entry.thumbnailSize = shared.thumbnailSize;
        }
        entry.fileInfo =
            QFileInfo(QStringLiteral("/nonexistent/img%1.jpg").arg(i, 7, 10, QLatin1Char('0')));
        // The colour follows the palette index, so that it matches the shared thumbnail: entry
        // 1030 uses colour 6. The small terms still vary with i.
        entry.features = featuresOf(colourOf(bDistinct ? i : i % paletteSize), i);
        entry.flags = imageEntry::flagLoaded | imageEntry::flagHasFeatures;
    }
    return entries;
}

// The second field of statm counts resident pages, hence the page size: 2500 pages of 4096 bytes
// are 10,240,000 bytes. Returns 0 if the file cannot be opened.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}
