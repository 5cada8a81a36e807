// velumo-bench-folders [--list-files N] [--per-parent K] [COUNT...]: the main
// window's start-up, from construction until it is shown, with COUNT
// remembered folders (the settings) and with COUNT folder arguments (default
// 2500 5000 10000), each folder holding one small file, all in one parent or K
// to a parent (as year and month folders lie); then the listing of one folder
// of N empty image files (default 100000). Everything lives in a temporary
// folder under /tmp, the settings included.

#include "app/applicationsetup.h"
#include "app/commandline.h"
#include "app/velumomainwindow.h"
#include "pipeline/folderset.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Creates the file, or empties one that is there, with plain system calls and writes nothing into
// it. False when it cannot be opened.
bool makeEmptyFile(const QString &path)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

// With 100 to a parent, folder 250 becomes p00002/f00250; with 0 it is f00250 directly under root.
// The paths are returned in the order they were made.
QStringList makeFolders(const QString &root, int count, int perParent)
{
    QStringList folders;
    QDir rootDir(root);
    for (int i = 0; i < count; ++i) {
        QString name = QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0'));
        if (perParent > 0)
            name = QStringLiteral("p%1/").arg(i / perParent, 5, 10, QLatin1Char('0')) + name;
        // Makes the parent as well when the name holds one.
        rootDir.mkpath(name);
        const QString folder = rootDir.absoluteFilePath(name);
        makeEmptyFile(folder + QStringLiteral("/a.jpg"));
        // canonicalPath resolves symbolic links and returns nothing for a missing folder, so it
        // has to come after mkpath.
        folders << QDir(folder).canonicalPath();
    }
    return folders;
}

// Replaces all settings with just these folders. An empty list leaves none remembered, which the
// run with folder arguments needs so that its folders come from the arguments alone.
void rememberFolders(const QStringList &folders)
{
    QSettings settings;
    settings.clear();
    settings.beginGroup(QStringLiteral("Velumo"));
    // As the last close leaves them: the combination first in the recent list too.
    settings.beginWriteArray(QStringLiteral("recentFolders"), folders.isEmpty() ? 0 : 1);
    if (!folders.isEmpty()) {
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("folders"), folders);
    }
    settings.endArray();
    // The list is stored as a count and one numbered key per folder: folder0, folder1 and so on up
    // to numFolders - 1.
    settings.setValue(QStringLiteral("numFolders"), int(folders.size()));
    for (int i = 0; i < folders.size(); ++i)
        settings.setValue(QStringLiteral("folder") + QString::number(i), folders.at(i));
    settings.endGroup();
    // Written out before the window is built and reads them.
    settings.sync();
}

// Construction (settings read, folders chosen, load started) until shown.
double startUpSeconds(const QString &cacheRoot, const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QStringList startFolders;
    // Without arguments the window gets an empty list, which is the case for remembered folders.
    // With them, the parsing is part of the measured time.
    if (!arguments.isEmpty()) {
        // The first element stands for the program's name, as in a real argument list, so the
        // folders start at the second.
        QList<QByteArray> raw{QByteArray("velumo")};
        for (const QString &folder : arguments)
            raw << QFile::encodeName(folder);
        startFolders = commandLine::parse(raw).folders;
    }
    auto *window = new velumoMainWindow(nullptr, cacheRoot, startFolders);
    window->show();
    // Taken before events are processed, so neither the event handling nor the window's
    // destruction is counted.
    const double seconds = timer.nsecsElapsed() / 1e9;
    QCoreApplication::processEvents();
    delete window;
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    // The platform is chosen when the QApplication is built, so this has to be set before. A
    // platform the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch(QStringLiteral("/tmp/velumo-bench-folders-XXXXXX"));
    if (!scratch.isValid())
        return 1;
    // Settings and caches are pointed into the temporary folder before anything uses them. Without
    // this, rememberFolders would clear the user's own Velumo settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("cache"))));
    QApplication app(argc, argv);
    applicationSetup::setIdentity();

    QStringList arguments = app.arguments().mid(1);
    int listCount = 100000;
    // An option and its value are both removed, so that what remains can be read as folder counts.
    // An option given last, without a value, is not taken out.
    const int listAt = arguments.indexOf(QStringLiteral("--list-files"));
    if (listAt >= 0 && listAt + 1 < arguments.size()) {
        listCount = arguments.at(listAt + 1).toInt();
        arguments.remove(listAt, 2);
    }
    int perParent = 0;
    const int parentAt = arguments.indexOf(QStringLiteral("--per-parent"));
    if (parentAt >= 0 && parentAt + 1 < arguments.size()) {
        perParent = arguments.at(parentAt + 1).toInt();
        arguments.remove(parentAt, 2);
    }
    QList<int> counts;
    // Text that is not a number becomes 0 and measures a start with no folders.
    for (const QString &argument : arguments)
        counts << argument.toInt();
    if (counts.isEmpty())
        counts = {2500, 5000, 10000};

    QTextStream out(stdout);
    const QString cacheRoot = scratch.filePath(QStringLiteral("caches"));
    // Each count is measured twice on the same folders, first remembered and then as arguments.
    // The cache folder is shared by all the runs.
    for (int count : counts) {
        const QString root = scratch.filePath(QStringLiteral("folders%1").arg(count));
        QDir().mkpath(root);
        const QStringList folders = makeFolders(root, count, perParent);
        rememberFolders(folders);
        const QString layout =
            perParent > 0 ? QStringLiteral(" (%1 to a parent)").arg(perParent) : QString();
        out << "start-up " << count << " remembered folders" << layout << ": "
            << startUpSeconds(cacheRoot, {}) << " s\n";
        out.flush();
        // Clears what the first run remembered and anything the window saved when it closed.
        rememberFolders({});
        out << "start-up " << count << " folder arguments" << layout << ": "
            << startUpSeconds(cacheRoot, folders) << " s\n";
        out.flush();
        // Removed before the next count, so the temporary folder never holds more than one set.
        QDir(root).removeRecursively();
    }

    // A count of 0 after --list-files leaves this part out.
    if (listCount > 0) {
        const QString big = scratch.filePath(QStringLiteral("big"));
        QDir().mkpath(big);
        for (int i = 0; i < listCount; ++i)
            makeEmptyFile(big + QStringLiteral("/img%1.jpg").arg(i, 6, 10, QLatin1Char('0')));
        FolderSet set;
        QElapsedTimer timer;
        // Started after the files are made, so only the listing is timed and not their creation.
        timer.start();
        set.addFolder(big);
        out << "list " << set.fileCount() << " files: " << timer.nsecsElapsed() / 1e9 << " s\n";
    }
    return 0;
}
