// The labelled set: real photos, each copied as a duplicate finder must see it
// (resized, re-compressed, converted, slightly cropped, slightly re-toned) and
// as it must not (mirrored, crops that overlap little), then every
// similarity's pair precision and recall.

#include "labelledset.h"

#include "analysis/duplicatefinder.h"
#include "pipeline/duplicatesignatures.h"
#include "pipeline/loaddecodes.h"
#include "pipeline/thumbnaildecoder.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// One kind of copy made from every photo, with the answer a duplicate finder is expected to give
// for it.
struct variant
{
    // Does two jobs: it picks the branch in writeVariant and becomes part of the written file's
    // name. A name without a branch there makes writeVariant return false, and the copy is left
    // out of the set.
    const char *name;
    // True when the copy must be grouped with the photo's other true copies, false when it must
    // stay apart from everything.
    bool bSamePhoto;
};

// Ten kinds count as the same photo and three do not, so a photo whose copies are all written adds
// 10 * 9 / 2 = 45 true pairs and three images that belong to no pair.
const variant variants[] = {
    {"base", true},     {"half", true},   {"q40", true},     {"png", true},
    {"crop5", true},    {"crop3", true},  {"bright", true},  {"contrast", true},
    {"saturate", true}, {"dark", true},   {"mirror", false}, {"left", false},
    {"right", false},
};

// Changes saturation first, by moving each channel away from or towards the pixel's grey, then
// applies gain and offset. A gain of 0.9 with an offset of 12.8 lowers contrast around the middle:
// 128 stays at 128, while 0 becomes 13 and 255 becomes 242.
QImage toned(const QImage &source, double gain, double offset, double saturation)
{
    // The loop below reads and writes whole QRgb values, so the picture must have 32 bits per
    // pixel whatever format came in.
    QImage image = source.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double grey = 0.299 * qRed(row[x]) + 0.587 * qGreen(row[x]) + 0.114 * qBlue(row[x]);
            auto channel = [&](int value) {
                const double saturated = grey + (value - grey) * saturation;
                // Rounded and clamped because qRgb keeps just the low eight bits of a channel: 240
                // at gain 1.1 gives 264, which would wrap round to 8 instead of stopping at 255.
                return std::clamp(int(std::lround(saturated * gain + offset)), 0, 255);
            };
            row[x] = qRgb(channel(qRed(row[x])), channel(qGreen(row[x])), channel(qBlue(row[x])));
        }
    }
    return image;
}

// The four values are shares of the width or height to cut from each side, not coordinates.
// Cutting 0.05 left and right from a width of 1600 starts at x 80, ends at 1520 and leaves 1440
// pixels.
QImage cropped(const QImage &image, double left, double top, double right, double bottom)
{
    const int x = int(image.width() * left);
    const int y = int(image.height() * top);
    return image.copy(x, y, int(image.width() * (1 - right)) - x, int(image.height() * (1 - bottom)) - y);
}

// Adds the suffix to base itself, as some kinds are saved as PNG and the others as JPEG, so the
// caller has to look up which file came out. False when saving failed or the name has no branch.
bool writeVariant(const QImage &photo, const variant &kind, const QString &base)
{
    const QString name(QString::fromLatin1(kind.name));
    const QSize half = photo.size() / 2;
    if (name == QLatin1String("base"))
        return photo.save(base + QStringLiteral(".jpg"), "JPEG", 92);
    if (name == QLatin1String("half"))
        return photo.scaled(half, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .save(base + QStringLiteral(".jpg"), "JPEG", 85);
    if (name == QLatin1String("q40"))
        return photo.save(base + QStringLiteral(".jpg"), "JPEG", 40);
    if (name == QLatin1String("png"))
        return photo.save(base + QStringLiteral(".png"), "PNG");
    if (name == QLatin1String("crop5"))
        return cropped(photo, 0.05, 0.05, 0.05, 0.05).save(base + QStringLiteral(".jpg"), "JPEG", 90);
    // Cut on the left and top alone, so the picture's centre moves, then brought to three quarters
    // of the photo's width: two changes in one copy.
    if (name == QLatin1String("crop3"))
        return cropped(photo, 0.03, 0.04, 0.0, 0.0)
            .scaledToWidth(photo.width() * 3 / 4, Qt::SmoothTransformation)
            .save(base + QStringLiteral(".jpg"), "JPEG", 88);
    if (name == QLatin1String("bright"))
        return toned(photo, 1.1, 0, 1).save(base + QStringLiteral(".jpg"), "JPEG", 90);
    if (name == QLatin1String("contrast"))
        return toned(photo, 0.9, 12.8, 1).save(base + QStringLiteral(".jpg"), "JPEG", 90);
    if (name == QLatin1String("saturate"))
        return toned(photo, 1, 0, 1.1).save(base + QStringLiteral(".jpg"), "JPEG", 90);
    // Darker, paler, half the size and in another file format, all at once.
    if (name == QLatin1String("dark"))
        return toned(photo, 0.9, 0, 0.9)
            .scaled(half, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .save(base + QStringLiteral(".png"), "PNG");
    if (name == QLatin1String("mirror"))
        return photo.mirrored(true, false).save(base + QStringLiteral(".jpg"), "JPEG", 90);
    // Keeps the left 55 % of the width, and the next kind keeps the right 55 %. The two share just
    // the middle tenth of the photo, which is why neither counts as a duplicate.
    if (name == QLatin1String("left"))
        return cropped(photo, 0, 0, 0.45, 0).save(base + QStringLiteral(".jpg"), "JPEG", 90);
    if (name == QLatin1String("right"))
        return cropped(photo, 0.45, 0, 0, 0).save(base + QStringLiteral(".jpg"), "JPEG", 90);
    return false;
}

using pairSet = std::set<std::pair<int, int>>;

// Turns groups into pairs so that partly right groups still score: {2, 5, 9} becomes (2,5), (2,9)
// and (5,9). A pair keeps the order of its group, and the truth holds the smaller index first, so
// the two match only when groups list their members in ascending order.
pairSet pairsOf(const std::vector<std::vector<int>> &groups)
{
    pairSet pairs;
    for (const auto &group : groups)
        for (std::size_t i = 0; i < group.size(); ++i)
            for (std::size_t j = i + 1; j < group.size(); ++j)
                pairs.emplace(group[i], group[j]);
    return pairs;
}

} // namespace

// Images are known by their index in signatures throughout: the groups found, the true pairs and
// the distances at the end all refer to it.
int runLabelledSet(const QString &sourceFolder, const QString &workFolder, int threads)
{
    QTextStream out(stdout);
    const QStringList sources = QDir(sourceFolder).entryList(
        {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png")}, QDir::Files,
        QDir::Name);
    QDir().mkpath(workFolder);
    std::vector<duplicateSignatureOf> signatures;
    std::vector<int> photoOf; // same number: the same photograph
    // Numbers for copies that must match nothing start after the last photo's index. With 30
    // photos the true copies use 0 to 29 and each negative takes the next number from 30 on, so no
    // two negatives share one.
    int unique = int(sources.size());
    for (int s = 0; s < sources.size(); ++s) {
        QImage photo(QDir(sourceFolder).filePath(sources.at(s)));
        // A skipped photo leaves a gap in the numbers, which does no harm because they are only
        // compared for equality.
        if (photo.isNull())
            continue;
        // Larger photos are brought down to a longest side of 1600, so 4000 x 3000 becomes 1600 x
        // 1200. Smaller ones are never enlarged.
        if (std::max(photo.width(), photo.height()) > 1600)
            photo = photo.scaled(1600, 1600, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        photo = photo.convertToFormat(QImage::Format_RGB32);
        for (const variant &kind : variants) {
            const QString base = QDir(workFolder).filePath(
                QStringLiteral("p%1_%2").arg(s, 3, 10, QLatin1Char('0')).arg(QLatin1String(kind.name)));
            if (!writeVariant(photo, kind, base))
                continue;
            // Finds the suffix that writeVariant chose. The dot straight after the base name keeps
            // the pattern to this one copy.
            const QStringList written = QDir(workFolder).entryList(
                {QFileInfo(base).fileName() + QStringLiteral(".*")}, QDir::Files);
            if (written.isEmpty())
                continue;
            // The copy goes through the loader's own decoding, and the signature is built from the
            // thumbnail bytes and features this yields rather than from the picture in memory.
            const freshResult result =
                decodeFresh(QDir(workFolder).filePath(written.first()), [] { return false; });
            const QImage thumbnail = thumbnailDecoder::decodeJpegData(result.tableBytes);
            signatures.push_back(duplicateSignatureFor(thumbnail, result.entry.features));
            // Must grow in step with signatures, so that one index means the same image in both.
            // Every skip above comes before either is added to.
            photoOf.push_back(kind.bSamePhoto ? s : unique++);
        }
    }
    // Each pair of images with the same number, smaller index first, which is the form the found
    // pairs are looked up in.
    pairSet truth;
    for (std::size_t i = 0; i < photoOf.size(); ++i)
        for (std::size_t j = i + 1; j < photoOf.size(); ++j)
            if (photoOf[i] == photoOf[j])
                truth.emplace(int(i), int(j));
    out << "labelled set: " << sources.size() << " photos, " << signatures.size() << " images, "
        << truth.size() << " duplicate pairs\n";
    // Holds the pairs of the stricter similarity before. It starts empty, so the check passes for
    // the first one, and the list below has to run from strict to loose.
    pairSet previous;
    for (const auto &[name, similarity] :
         {std::pair<const char *, duplicateSimilarity>{"strict", duplicateSimilarity::strict},
          {"normal", duplicateSimilarity::normal},
          {"loose", duplicateSimilarity::loose}}) {
        // Precision is the share of found pairs that are true, recall the share of true pairs that
        // were found. With 45 true pairs, 40 found and 38 of them right, that is 0.95 and about
        // 0.84. An empty divisor counts as 1.0.
        const pairSet found = pairsOf(findDuplicateGroups(signatures, limitsFor(similarity), threads));
        std::size_t right = 0;
        for (const auto &pair : found)
            right += truth.count(pair);
        // std::includes needs both ranges sorted, which std::set guarantees.
        const bool bSuperset = std::includes(found.begin(), found.end(), previous.begin(), previous.end());
        out << name << ": precision " << (found.empty() ? 1.0 : double(right) / found.size())
            << ", recall " << (truth.empty() ? 1.0 : double(right) / truth.size()) << ", "
            << found.size() << " pairs found" << (bSuperset ? "" : ", NOT a superset of the stricter")
            << "\n";
        previous = found;
    }
    // Tries eight bit limits with six gates, so 48 more searches over the whole set. It runs only
    // on request through the environment.
    if (qEnvironmentVariableIsSet("VELUMO_DUPLICATE_SWEEP")) {
        for (int bits = 6; bits <= 20; bits += 2)
            for (double gate : {150.0, 250.0, 350.0, 500.0, 800.0, 1e9}) {
                const pairSet found = pairsOf(findDuplicateGroups(signatures, {bits, gate}, threads));
                std::size_t right = 0;
                for (const auto &pair : found)
                    right += truth.count(pair);
                // The divisor is kept at 1 or more, so a set without true pairs does not divide by
                // zero.
                out << "  bits " << bits << " gate " << gate << ": precision "
                    << (found.empty() ? 1.0 : double(right) / found.size()) << ", recall "
                    << double(right) / std::max<std::size_t>(1, truth.size()) << "\n";
            }
    }
    // Where the limits fall: the hash and feature distances of true pairs and of hard negatives.
    std::vector<int> trueHash, falseHash;
    std::vector<double> trueFeature;
    for (std::size_t i = 0; i < signatures.size(); ++i)
        for (std::size_t j = i + 1; j < signatures.size(); ++j) {
            // The exclusive or leaves a one wherever the hashes differ, and counting the ones
            // gives the distance: 1011 against 0110 leaves 1101, which is 3 bits.
            const int bits = __builtin_popcountll(signatures[i].hash ^ signatures[j].hash);
            // Summed squares over all features; the root taken below makes it the Euclidean
            // distance.
            double sum = 0;
            for (int k = 0; k < FeatureVector::size; ++k)
                sum += std::pow(signatures[i].features[k] - signatures[j].features[k], 2);
            if (photoOf[i] == photoOf[j]) {
                trueHash.push_back(bits);
                trueFeature.push_back(std::sqrt(sum));
            } else if (bits <= 20) {
                // Other pairs are kept up to 20 bits, the widest limit the sweep tries. Pairs
                // further apart are not counted in the last line printed.
                falseHash.push_back(bits);
            }
        }
    std::sort(trueHash.begin(), trueHash.end());
    std::sort(trueFeature.begin(), trueFeature.end());
    std::sort(falseHash.begin(), falseHash.end());
    // Expects sorted values and rounds the position down: for 45 values a share of 0.95 gives 0.95
    // * 44 = 41.8, so index 41. A share of 0 is the smallest value and 1 the largest; no values
    // give 0.
    auto at = [](const auto &values, double share) {
        return values.empty() ? 0.0 : double(values[std::size_t(share * (values.size() - 1))]);
    };
    out << "true pairs: hash bits p50 " << at(trueHash, 0.5) << " p95 " << at(trueHash, 0.95)
        << " max " << at(trueHash, 1.0) << "; feature distance p50 " << at(trueFeature, 0.5)
        << " p95 " << at(trueFeature, 0.95) << " max " << at(trueFeature, 1.0) << "\n";
    out << "other pairs within 20 bits: " << falseHash.size() << ", nearest " << at(falseHash, 0.0)
        << "\n";
    return 0;
}
