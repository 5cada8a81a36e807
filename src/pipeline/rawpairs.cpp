/*
 * Pairs JPEGs with the RAW files of the same folder and base name, going by names alone.
 * withoutPairedRaws() works on a listing already made and drops the RAWs that a JPEG stands for;
 * companionRawFiles() goes the other way and finds them again on disk from the JPEG's path. Both
 * compare extensions in any case but base names exactly, so IMG_1.JPG pairs with IMG_1.cr2 and not
 * with img_1.cr2.
 */
#include "pipeline/rawpairs.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// The extension after the last dot; empty for a name without one.
QStringView extensionOf(QStringView fileName)
{
    // "IMG.1.jpg" gives "jpg", and a name ending in a dot gives an empty view. The view points
    // into the caller's string and must not outlive it.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QStringView() : fileName.mid(dot + 1);
}

// The name before the last dot, or the whole name without one.
QStringView baseOf(QStringView fileName)
{
    // "IMG.1.jpg" gives "IMG.1". Whole paths are passed too, but only after their extension was
    // recognised; otherwise the last dot could belong to a folder.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

bool isJpegExtension(QStringView extension)
{
    return extension.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0 ||
           extension.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0;
}

QStringList pairNameFilters()
{
    QStringList filters{QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")};
    for (const QString &extension : rawPairs::rawExtensions())
        filters << QStringLiteral("*.") + extension;
    return filters;
}

// The JPEGs and RAWs of one folder as the listing sees them: regular files
// and links to them, no dot files, extensions in any case.
QStringList pairCandidates(const QString &folder)
{
    static const QStringList filters = pairNameFilters();
    QDir dir(folder);
    dir.setNameFilters(filters);
    // Leaving out QDir::Hidden skips the dot files, and leaving out QDir::CaseSensitive lets
    // "*.jpg" match "A.JPG".
    dir.setFilter(QDir::Files);
    dir.setSorting(QDir::Unsorted);
    QStringList names = dir.entryList();
    // Sorted here by character code, independent of the locale, so a JPEG's companions come in the
    // same order on every run.
    std::sort(names.begin(), names.end(), [](const QString &left, const QString &right) {
        return QString::compare(left, right, Qt::CaseSensitive) < 0;
    });
    return names;
}

} // namespace

namespace rawPairs {

const QStringList &rawExtensions()
{
    // Without dots, since pairNameFilters() puts "*." before each and isRawFileName() compares
    // with what follows the dot.
    static const QStringList extensions{
        QStringLiteral("dng"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("nef"),
        QStringLiteral("nrw"), QStringLiteral("arw"), QStringLiteral("sr2"), QStringLiteral("orf"),
        QStringLiteral("rw2"), QStringLiteral("raf"), QStringLiteral("pef"), QStringLiteral("srw"),
        QStringLiteral("3fr"), QStringLiteral("erf"), QStringLiteral("kdc"), QStringLiteral("mrw"),
        QStringLiteral("rwl"), QStringLiteral("iiq"), QStringLiteral("x3f")};
    return extensions;
}

bool isRawFileName(const QString &fileName)
{
    const QStringView extension = extensionOf(fileName);
    if (extension.isEmpty())
        return false;
    const QStringList &extensions = rawExtensions();
    return std::any_of(extensions.cbegin(), extensions.cend(), [extension](const QString &raw) {
        return extension.compare(raw, Qt::CaseInsensitive) == 0;
    });
}

bool isJpegFileName(const QString &fileName)
{
    return isJpegExtension(extensionOf(fileName));
}

QFileInfoList withoutPairedRaws(const QFileInfoList &listing)
{
    // Keyed by the path without its extension, so that a listing of several
    // folders never pairs files of two of them.
    QSet<QString> jpegStems;
    bool bAnyRaw = false;
    for (const QFileInfo &file : listing) {
        const QString path = file.filePath();
        if (isJpegFileName(path))
            jpegStems.insert(baseOf(path).toString());
        else
            bAnyRaw = bAnyRaw || isRawFileName(path);
    }
    // Nothing can pair without at least one of each kind, so the listing goes back as it is.
    if (!bAnyRaw || jpegStems.isEmpty())
        return listing;
    QFileInfoList kept;
    kept.reserve(listing.size());
    // A second pass is needed because a RAW may come before its JPEG, as a.cr2 does before a.jpg.
    // From a.cr2, a.jpg, b.cr2 this keeps a.jpg and b.cr2, in listing order.
    for (const QFileInfo &file : listing) {
        const QString path = file.filePath();
        if (isRawFileName(path) && jpegStems.contains(baseOf(path).toString()))
            continue;
        kept.append(file);
    }
    return kept;
}

QStringList companionRawFiles(const QString &jpegPath)
{
    // The explicit list picks the other overload; the bare path would call this function again. A
    // path that is no JPEG, is gone or has no RAW yields an empty list.
    return companionRawFiles(QStringList{jpegPath}).value(jpegPath);
}

QHash<QString, QStringList> companionRawFiles(const QStringList &jpegPaths)
{
    // Grouped so that a folder is read once, however many of its JPEGs are asked for.
    QHash<QString, QStringList> jpegsByFolder;
    for (const QString &path : jpegPaths) {
        if (isJpegFileName(QFileInfo(path).fileName()))
            jpegsByFolder[QFileInfo(path).absolutePath()].append(path);
    }
    QHash<QString, QStringList> companions;
    for (auto folder = jpegsByFolder.cbegin(); folder != jpegsByFolder.cend(); ++folder) {
        QSet<QString> jpegNames;
        QHash<QString, QStringList> rawsByBase;
        // The filters let through JPEG and RAW names alone, so what is not a JPEG here is a RAW.
        for (const QString &name : pairCandidates(folder.key())) {
            if (isJpegFileName(name))
                jpegNames.insert(name);
            else
                rawsByBase[baseOf(name).toString()].append(name);
        }
        const QDir dir(folder.key());
        for (const QString &path : folder.value()) {
            const QString name = QFileInfo(path).fileName();
            // A JPEG gone from its folder stands for nothing any more.
            if (!jpegNames.contains(name))
                continue;
            // Looked up without being removed: a.jpg and a.jpeg both get the RAWs of base "a".
            const QStringList raws = rawsByBase.value(baseOf(name).toString());
            if (raws.isEmpty())
                continue;
            QStringList rawPaths;
            for (const QString &raw : raws)
                rawPaths.append(dir.filePath(raw));
            // Filed under the path exactly as passed in, even a relative one, so callers find it
            // by their own string; the RAW paths are absolute. A JPEG without companions gets no
            // entry.
            companions.insert(path, rawPaths);
        }
    }
    return companions;
}

} // namespace rawPairs
