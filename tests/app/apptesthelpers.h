#ifndef VELUMO_TESTS_APP_APPTESTHELPERS_H
#define VELUMO_TESTS_APP_APPTESTHELPERS_H

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

namespace apptest {

// Waits on the program, scaled in the builds that run it several times
// slower (ThreadSanitizer instruments every access).
constexpr int programWait(int milliseconds)
{
    return milliseconds * VELUMO_WAIT_FACTOR;
}

// Tells when a process has used no processor time for several polls in a
// row, i.e. its load and any job it started after it have finished.
class quietProcess
{
public:
    explicit quietProcess(qint64 pid = 0) : pid(pid) {}

    bool poll()
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        // Fields after the parenthesised command name; utime and stime are 14 and 15.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return false;
        const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
        quietPolls = ticks == lastTicks ? quietPolls + 1 : 0;
        lastTicks = ticks;
        return quietPolls >= 12;
    }

private:
    qint64 pid;
    qint64 lastTicks = -1;
    int quietPolls = 0;
};

// Template for the folder a started program works in: under the test's own
// home rather than /tmp. The program's explorer tree watches every folder on
// the way to the one it shows, and other tests' churn in /tmp would keep it
// busy, so that it never looks quiet.
inline QString programFolderTemplate()
{
    return QDir::home().filePath(QStringLiteral("run-XXXXXX"));
}

// The test runner gives each test its own config folder; started by hand,
// a test must still never touch the developer's settings. Call before the
// first QSettings is made.
inline void usePrivateConfigFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"))
        return;
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
}

// The environment for a started program: offscreen, with its home, settings,
// cache and runtime folders below root ("home", "config", "cache", "run"), so
// that it never touches the developer's. False when the runtime folder cannot
// be made.
inline bool programEnvironment(const QString &root, QProcessEnvironment *environment)
{
    const QDir dir(root);
    const QString runtime = dir.filePath(QStringLiteral("run"));
    if (!QDir().mkpath(runtime))
        return false;
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    *environment = QProcessEnvironment::systemEnvironment();
    environment->insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment->insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    environment->insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment->insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    environment->insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return true;
}

// Writes count pictures (96 x 64 unless told otherwise) into folder,
// alternating JPEG and PNG, each in its own colour with a lighter band so that
// the colour sort has something to tell apart. Returns false when a file could
// not be written.
inline bool writePictures(const QString &folder, int count, QSize size = QSize(96, 64))
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((i * 47) % 360, 200, 60 + (i * 29) % 180));
        QPainter painter(&picture);
        painter.fillRect(0, size.height() * 5 / 8, size.width(), size.height() - size.height() * 5 / 8,
                         QColor::fromHsv((i * 83) % 360, 120, 230));
        painter.end();
        const bool bJpeg = i % 2 == 0;
        const QString name = QStringLiteral("picture%1.%2").arg(i, 2, 10, QLatin1Char('0'))
                                 .arg(bJpeg ? QStringLiteral("jpg") : QStringLiteral("png"));
        if (!picture.save(QDir(folder).filePath(name), bJpeg ? "JPEG" : "PNG"))
            return false;
    }
    return true;
}

} // namespace apptest

#endif
