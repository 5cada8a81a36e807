/*
 * Turns the program's arguments, or paths that come from elsewhere, into a request telling the
 * caller what to do next. parse decodes every argument first, then hands the list to
 * parseFindDuplicates when that option is present and otherwise to Qt's parser. Paths to load or
 * search go through checkPath, which sorts each into folders or images and returns an empty string
 * on success; the first non-empty answer ends the parse as a failure. Paths for --info skip that
 * check, and reportInfo judges them one by one.
 */
#include "app/commandline.h"

#include "pipeline/folderset.h"
#include "pipeline/photoinfo.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Passes the whole message through oneLine, because it may quote a path or an option that contains
// line breaks, and the request promises a single line.
commandLine::request failure(const QString &message)
{
    commandLine::request r;
    r.result = commandLine::exitFailure;
    r.text = commandLine::oneLine(QStringLiteral("velumo: ") + message);
    return r;
}

// Undecodable bytes shown as \xNN, so the message itself stays valid text.
QString printable(const QByteArray &bytes)
{
    QString text;
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The test is made byte by byte, so valid multi-byte characters in the same argument are
        // escaped too: an é stored as two bytes appears as \xc3\xa9.
        if (u >= 0x20 && u < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return text;
}

bool isImageName(const QString &fileName)
{
    // Case-insensitive: camera files are named IMG_0001.JPG.
    return QDir::match(FolderSet::defaultNameFilters(), fileName);
}

// Checks one path argument; on success adds it to folders or images.
QString checkPath(const QByteArray &bytes, const QString &path, QStringList &folders,
                  QStringList &images)
{
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder and a link whose
    // target is gone is reported as missing.
    if (::stat(bytes.constData(), &st) != 0) {
        switch (errno) {
        case ENOENT:
            return QStringLiteral("no such file or folder: ") + path;
        case ELOOP:
            return QStringLiteral("symbolic link loop: ") + path;
        // Arises when a file stands where the path needs a folder, as in photo.jpg/other.
        case ENOTDIR:
            return QStringLiteral("not a folder: ") + path;
        default:
            return QStringLiteral("cannot open ") + path + QStringLiteral(": ")
                   + QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    const QFileInfo info(path);
    if (S_ISDIR(st.st_mode)) {
        // Read permission lets the folder be listed and execute permission lets the files in it be
        // reached; loading images needs both.
        if (::access(bytes.constData(), R_OK | X_OK) != 0)
            return QStringLiteral("cannot read folder: ") + path;
        // The canonical form gives one spelling to a folder reached by a link, a relative path or
        // a trailing slash, so that the callers' removeDuplicates can recognise it.
        folders << info.canonicalFilePath();
        return QString();
    }
    // An image is recognised by its name alone and its content is not read here. Pipes and devices
    // are refused even when their names end like an image's.
    if (!S_ISREG(st.st_mode) || !isImageName(info.fileName()))
        return QStringLiteral("neither a folder nor an image file: ") + path;
    if (::access(bytes.constData(), R_OK) != 0)
        return QStringLiteral("cannot read image file: ") + path;
    // Absolute but not canonical: a link to an image keeps its own name and place, and the folder
    // later derived from it is the one that holds the link.
    images << info.absoluteFilePath();
    return QString();
}

// `--find-duplicates [--similarity strict|normal|loose] FOLDER...`, in any order.
commandLine::request parseFindDuplicates(const QStringList &texts)
{
    static const QStringList similarities{QStringLiteral("strict"), QStringLiteral("normal"),
                                          QStringLiteral("loose")};
    const QString findOption = QStringLiteral("--find-duplicates");
    const QString similarityOption = QStringLiteral("--similarity");
    commandLine::request r;
    r.result = commandLine::findDuplicates;
    bool bPathsOnly = false;
    // Entry 0 is the program's name.
    for (int i = 1; i < texts.size(); ++i) {
        const QString &text = texts.at(i);
        if (!bPathsOnly && text == findOption)
            continue;
        // After the first "--" each argument is a path, even one that begins with a dash; a second
        // "--" would be looked up as a path as well.
        if (!bPathsOnly && text == QLatin1String("--")) {
            bPathsOnly = true;
            continue;
        }
        if (!bPathsOnly && (text == similarityOption || text.startsWith(similarityOption + QLatin1Char('=')))) {
            QString value;
            if (text == similarityOption) {
                // The increment takes the next argument as the value, so the loop does not see it
                // again as a path. When the option comes last there is no value to take.
                if (++i == texts.size())
                    return failure(QStringLiteral("--similarity needs strict, normal or loose"));
                value = texts.at(i);
            } else {
                // The added 1 skips the equals sign: "--similarity=loose" leaves "loose", and
                // "--similarity=" leaves an empty value that is refused below.
                value = text.mid(similarityOption.size() + 1);
            }
            // The position in the list is the number stored: strict 0, normal 1, loose 2, and -1
            // for a word not listed. If the option is repeated, the last one counts.
            r.similarity = int(similarities.indexOf(value));
            if (r.similarity < 0)
                return failure(QStringLiteral("unknown similarity: ") + value);
            continue;
        }
        if (!bPathsOnly && text.startsWith(QLatin1Char('-')))
            return failure(QStringLiteral("unknown option: ") + text);
        if (text.isEmpty())
            return failure(QStringLiteral("empty path"));
        QStringList images;
        // checkPath accepts image files too, but this mode takes folders only. The local list
        // catches an image so that it can be refused below.
        const QString problem = checkPath(text.toUtf8(), text, r.folders, images);
        if (!problem.isEmpty())
            return failure(problem);
        if (!images.isEmpty())
            return failure(QStringLiteral("not a folder: ") + text);
    }
    r.folders.removeDuplicates();
    if (r.folders.isEmpty())
        return failure(QStringLiteral("--find-duplicates needs a folder"));
    return r;
}

} // namespace

// A bell character, code 7, becomes \x07. Backslashes already in the text are left as they are, so
// the result is meant for reading and cannot be turned back reliably.
QString commandLine::oneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            line += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            line += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            line += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

commandLine::request commandLine::parse(int argc, char **argv)
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return parse(arguments);
}

// The order matters: decoding comes first because everything after it works on text, and
// --find-duplicates is handled before Qt's parser because its arguments follow rules of their own.
commandLine::request commandLine::parse(const QList<QByteArray> &arguments)
{
    QStringList texts;
    for (const QByteArray &bytes : arguments) {
        // A decoder for each argument keeps an error or an unfinished character from carrying over
        // into the next one.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(bytes);
        if (decoder.hasError())
            return failure(QStringLiteral("argument is not valid UTF-8: ") + printable(bytes));
        texts << text;
    }
    // Qt's parser takes the first entry as the program's name and does not accept an empty list.
    if (texts.isEmpty())
        texts << QStringLiteral("velumo");
    // The comparison with 0 leaves out both -1, when the option is absent, and entry 0, the
    // program's own name.
    if (texts.indexOf(QStringLiteral("--find-duplicates")) > 0)
        return parseFindDuplicates(texts);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the images of the folders given as thumbnails arranged by colour;\n"
        "opens each image given in a viewer."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays this help."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Displays version information."));
    const QCommandLineOption infoOption(
        QStringLiteral("info"),
        QStringLiteral("Prints what each image given says about itself, as name: value lines."));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addOption(infoOption);
    // Handled before this parser (it takes its own arguments); listed for the help.
    const QCommandLineOption findDuplicatesOption(
        QStringLiteral("find-duplicates"),
        QStringLiteral("Prints the duplicate images inside the folders given, one group a line, "
                       "their paths separated by tabs, the one to keep first; "
                       "--similarity strict|normal|loose (normal) sets how alike they must be."));
    parser.addOption(findDuplicatesOption);
    parser.addPositionalArgument(QStringLiteral("paths"),
                                 QStringLiteral("Folders to load instead of the saved ones, "
                                                "images to open in a viewer."),
                                 QStringLiteral("[FOLDER | IMAGE]..."));
    // parse reports a mistake through its return value, whereas process would print and exit by
    // itself and needs an application object.
    if (!parser.parse(texts))
        return failure(parser.errorText().simplified());

    // Help comes before version and both come before the path checks, so --help succeeds even
    // beside a path that does not exist.
    if (parser.isSet(helpOption)) {
        request r;
        r.result = exitSuccess;
        // Without an application object the parser cannot know the program's name.
        QString help = parser.helpText();
        help.replace(QStringLiteral("<executable_name>"), QStringLiteral("velumo"));
        r.text = help;
        return r;
    }
    if (parser.isSet(versionOption)) {
        request r;
        r.result = exitSuccess;
        r.text = QStringLiteral("velumo 2.0\n");
        return r;
    }

    request r;
    // The paths are kept as typed and not checked here, so that one unreadable image does not stop
    // reportInfo from printing the others.
    if (parser.isSet(infoOption)) {
        r.images = parser.positionalArguments();
        if (r.images.isEmpty())
            return failure(QStringLiteral("--info needs at least one image file"));
        if (r.images.contains(QString()))
            return failure(QStringLiteral("empty path"));
        r.result = printInfo;
        return r;
    }
    // Every argument decoded without error, so its UTF-8 form is the original bytes.
    for (const QString &path : parser.positionalArguments()) {
        if (path.isEmpty())
            return failure(QStringLiteral("empty path"));
        const QString problem = checkPath(path.toUtf8(), path, r.folders, r.images);
        if (!problem.isEmpty())
            return failure(problem);
    }
    r.folders.removeDuplicates();
    // The images' own folders are used only when no folder was given. For /a/x.jpg and /a/y.jpg
    // that is /a, once; for /b and /a/x.jpg only /b is loaded.
    if (r.folders.isEmpty()) {
        for (const QString &image : std::as_const(r.images))
            r.folders << QFileInfo(QFileInfo(image).absolutePath()).canonicalFilePath();
        r.folders.removeDuplicates();
    }
    return r;
}

bool commandLine::isImageFileName(const QString &fileName)
{
    return isImageName(fileName);
}

commandLine::request commandLine::forPaths(const QStringList &paths)
{
    request r;
    for (const QString &path : paths) {
        if (path.isEmpty())
            return failure(QStringLiteral("empty path"));
        // These paths start as Qt strings rather than raw arguments, so encodeName makes the bytes
        // that the system calls expect for file names.
        const QString problem = checkPath(QFile::encodeName(path), path, r.folders, r.images);
        if (!problem.isEmpty())
            return failure(problem);
    }
    r.folders.removeDuplicates();
    // The same fallback as in parse: images without a folder bring their own folders.
    if (r.folders.isEmpty()) {
        for (const QString &image : std::as_const(r.images))
            r.folders << QFileInfo(QFileInfo(image).absolutePath()).canonicalFilePath();
        r.folders.removeDuplicates();
    }
    return r;
}

commandLine::infoReport commandLine::reportInfo(const QStringList &images)
{
    infoReport report;
    for (const QString &path : images) {
        // A failure adds an error line and sets the status, but the loop goes on, so text and
        // errors can both be filled by one call.
        const photoInfo info = readPhotoInfo(path);
        if (info.result != photoInfo::read) {
            const QString problem = info.result == photoInfo::missing ? QStringLiteral("no such file: ")
                                    : info.result == photoInfo::notAnImage
                                        ? QStringLiteral("not an image file: ")
                                        : QStringLiteral("cannot read image file: ");
            report.errors << oneLine(QStringLiteral("velumo: ") + problem + path);
            report.status = failureStatus;
            continue;
        }
        // The separator is written before an image and only when text is already there, so images
        // that failed leave no stray blank lines.
        if (!report.text.isEmpty())
            report.text += QLatin1Char('\n');
        // A description may hold line breaks; each field stays one line.
        for (const auto &field : infoFields(info))
            report.text += field.first + QStringLiteral(": ") + oneLine(field.second) + QLatin1Char('\n');
    }
    return report;
}
