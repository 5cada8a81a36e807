/*
 * Tests the detection of near-identical pictures in two steps: the 64-bit hash of a small
 * brightness grid, and the search that turns a list of signatures into groups. The hash tests draw
 * seeded pictures with blobPicture() and look at hash distances. The search test plants altered
 * copies among random signatures and expects findDuplicateGroups() to return just what
 * bruteForceGroups() returns, order included. Fixed seeds make a failure repeatable.
 */
#include "analysis/duplicatefinder.h"
#include "analysis/duplicatesignature.h"

#include <QtTest>

#include <cmath>
#include <random>
#include <vector>

namespace {

// dctHash() gets a bare pointer and no size, so a picture must hold side x side values, row after
// row.
constexpr int side = duplicateSignature::gridSide;

// A smooth random picture: a few soft blobs of random brightness.
std::vector<float> blobPicture(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::vector<float> luma(side * side, 40.f);
    for (int blob = 0; blob < 6; ++blob) {
        const float cx = unit(random) * side, cy = unit(random) * side;
        // The weight runs from -60 to 140, so a blob can darken as well as brighten the base of
        // 40. Sums are not clamped and may leave the range 0 to 255.
        const float radius = 3.f + unit(random) * 10.f, weight = unit(random) * 200.f - 60.f;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const float dx = x - cx, dy = y - cy;
                luma[std::size_t(y * side + x)] += weight * std::exp(-(dx * dx + dy * dy) / (radius * radius));
            }
    }
    return luma;
}

// Flips left and right only: column 0 takes column side - 1 of the same row.
std::vector<float> mirrored(const std::vector<float> &luma)
{
    std::vector<float> result(luma.size());
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            result[std::size_t(y * side + x)] = luma[std::size_t(y * side + side - 1 - x)];
    return result;
}

// Every pair tested: what the index must find without testing every pair.
std::vector<std::vector<int>> bruteForceGroups(const std::vector<duplicateSignatureOf> &signatures,
                                               const duplicateLimits &limits)
{
    const int count = int(signatures.size());
    std::vector<int> component(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        component[std::size_t(i)] = i;
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (isDuplicatePair(signatures[std::size_t(i)], signatures[std::size_t(j)], limits)) {
                // Joins two components by giving all members of one the label of the other. Both
                // labels are copied first because the loop overwrites component[j] itself. With
                // pairs (0, 2) and (1, 2), the first step labels 2 as 0, the second turns both 0s
                // into 1, and all three end up together.
                const int from = component[std::size_t(j)], to = component[std::size_t(i)];
                if (from != to)
                    for (int &c : component)
                        if (c == from)
                            c = to;
            }
    // Slots are indexed by label and filled in rising index order, so front() is the smallest
    // member even when the label is another one. Labels that were merged away leave empty slots,
    // which the size test drops along with single signatures.
    std::vector<std::vector<int>> members(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        members[std::size_t(component[std::size_t(i)])].push_back(i);
    std::vector<std::vector<int>> groups;
    for (auto &group : members)
        if (group.size() >= 2)
            groups.push_back(group);
    // Groups share no member, so two of them cannot tie on front() and the order is unique, which
    // a plain comparison of the nested vectors needs.
    std::sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) {
        return a.size() != b.size() ? a.size() > b.size() : a.front() < b.front();
    });
    return groups;
}

} // namespace

class tst_duplicates : public QObject
{
    Q_OBJECT

private slots:
    void hashIgnoresLinearToneChanges();
    void hashTellsMirrorsAndOtherPictures();
    void flatPictureHashesToZero();
    void indexFindsWhatEveryPairFinds_data();
    void indexFindsWhatEveryPairFinds();
    void featuresGateGreyCopies();
};

void tst_duplicates::hashIgnoresLinearToneChanges()
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const std::vector<float> luma = blobPicture(seed);
        std::vector<float> toned(luma.size());
        for (std::size_t i = 0; i < luma.size(); ++i)
            toned[i] = luma[i] * 1.1f + 8.f; // brighter and more contrast
        QCOMPARE(duplicateSignature::distance(duplicateSignature::dctHash(luma.data()),
                                              duplicateSignature::dctHash(toned.data())),
                 0);
    }
}

void tst_duplicates::hashTellsMirrorsAndOtherPictures()
{
    const duplicateLimits loose = limitsFor(duplicateSimilarity::loose);
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const std::vector<float> luma = blobPicture(seed);
        const uint64_t hash = duplicateSignature::dctHash(luma.data());
        const std::vector<float> mirror = mirrored(luma);
        QVERIFY2(duplicateSignature::distance(hash, duplicateSignature::dctHash(mirror.data())) >
                     loose.maxHashDistance,
                 qPrintable(QString::number(seed)));
        const std::vector<float> other = blobPicture(seed + 1000);
        QVERIFY(duplicateSignature::distance(hash, duplicateSignature::dctHash(other.data())) >
                loose.maxHashDistance);
    }
}

void tst_duplicates::flatPictureHashesToZero()
{
    const std::vector<float> flat(side * side, 77.f);
    QCOMPARE(duplicateSignature::dctHash(flat.data()), uint64_t(0));
}

void tst_duplicates::indexFindsWhatEveryPairFinds_data()
{
    QTest::addColumn<int>("similarity");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("count");
    QTest::newRow("strict, 1 thread") << int(duplicateSimilarity::strict) << 1 << 3000;
    QTest::newRow("normal, 1 thread") << int(duplicateSimilarity::normal) << 1 << 3000;
    QTest::newRow("normal, 7 threads") << int(duplicateSimilarity::normal) << 7 << 3000;
    QTest::newRow("loose, 3 threads") << int(duplicateSimilarity::loose) << 3 << 3000;
    // With two images the i % 5 branch of the test is not reached, so nothing is planted and there
    // are more threads than signatures.
    QTest::newRow("two images") << int(duplicateSimilarity::normal) << 4 << 2;
}

void tst_duplicates::indexFindsWhatEveryPairFinds()
{
    QFETCH(int, similarity);
    QFETCH(int, threads);
    QFETCH(int, count);
    // Random signatures with planted near copies (a few bits flipped, the
    // features moved a little), some beyond the limits, some in chains.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int> bit(0, 63);
    std::vector<duplicateSignatureOf> signatures;
    for (int i = 0; i < count; ++i) {
        duplicateSignatureOf signature;
        if (i > 0 && i % 5 == 0) {
            // The source may itself be an altered copy, which is how chains arise: the ends can
            // lie beyond the limits while each link is within them.
            signature = signatures[std::size_t(random() % std::size_t(i))];
            // 0 to 17 flips; hitting the same bit twice restores it, so the real distance can be
            // smaller.
            const int flips = int(random() % 18);
            for (int f = 0; f < flips; ++f)
                signature.hash ^= uint64_t(1) << bit(random);
            // Moves by -60 to 59. The cast to int comes before the subtraction, as 10 - 60 in the
            // generator's unsigned type would wrap to a huge value.
            for (int k = 0; k < FeatureVector::size; ++k)
                signature.features[k] += double(int(random() % 120) - 60);
        } else {
            signature.hash = random();
            for (int k = 0; k < FeatureVector::size; ++k)
                signature.features[k] = double(random() % 400);
        }
        signatures.push_back(signature);
    }
    const duplicateLimits limits = limitsFor(duplicateSimilarity(similarity));
    // Groups and their members are compared in order, so the result may not depend on the thread
    // count.
    QCOMPARE(findDuplicateGroups(signatures, limits, threads), bruteForceGroups(signatures, limits));
}

void tst_duplicates::featuresGateGreyCopies()
{
    duplicateSignatureOf colour;
    colour.hash = 0x0123456789abcdefULL;
    for (int k = 0; k < FeatureVector::size; ++k)
        colour.features[k] = k < 2 ? 400 : 100;
    // Copies the hash too, so the hash distance is 0 and the features alone can separate the two.
    duplicateSignatureOf grey = colour;
    grey.features[0] = grey.features[1] = 0; // no chroma left
    const duplicateLimits normal = limitsFor(duplicateSimilarity::normal);
    QVERIFY(isDuplicatePair(colour, colour, normal));
    QVERIFY(!isDuplicatePair(colour, grey, normal));
    QVERIFY(findDuplicateGroups({colour, grey}, normal).empty());
}

QTEST_APPLESS_MAIN(tst_duplicates)
#include "tst_duplicates.moc"
