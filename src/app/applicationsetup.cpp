/*
 * Start-up steps that share no state: they check the environment for a display, set process-wide
 * Qt settings, or fill a translator that the caller owns.
 */
#include "app/applicationsetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTranslator>

QString applicationSetup::missingDisplayMessage(const QProcessEnvironment &environment)
{
    // One non-empty variable is enough. An unset variable and one set to an empty string both read
    // as empty, so neither counts as a display.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!environment.value(QString::fromLatin1(name)).isEmpty())
            return QString();
    }
    return QStringLiteral("velumo: no display found: set DISPLAY or WAYLAND_DISPLAY");
}

void applicationSetup::setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnholm"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tarnholm.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Velumo v2.0"));
}

void applicationSetup::setPluginPath(const QString &executableDir)
{
    // Debian's Qt keeps the JPEG and GIF readers in its own plug-in folder;
    // without it those formats would be unreadable.
    QStringList paths;
    paths << executableDir;
    const QString installed = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    // The executable's folder stays first in the list; an installed folder equal to it is not
    // added a second time.
    if (!installed.isEmpty() && installed != executableDir)
        paths << installed;
    QCoreApplication::setLibraryPaths(paths);
}

void applicationSetup::raiseImageAllocationLimit()
{
    // The limit counts megabytes of decoded pixels, not of the file: at four bytes a pixel, 1024
    // allows about 268 million pixels.
    QImageReader::setAllocationLimit(1024);
}

bool applicationSetup::loadTranslation(QTranslator &translator, const QString &dir)
{
    const QDir folder(dir);
    const QStringList candidates =
        folder.entryList(QStringList() << QStringLiteral("*.qm"), QDir::Files, QDir::NoSort);
    // With no file, or with two or more, there is no clear choice, so the translator is left
    // untouched.
    if (candidates.size() != 1)
        return false;
    // Empty (not null) delimiters and suffix: the file name is taken exactly as listed.
    return translator.load(candidates.first(), dir, QLatin1String(""), QLatin1String(""));
}

QString applicationSetup::installedTranslationsDir(const QString &executableDir)
{
    // The ".." is resolved in the text alone, without looking at the disk: /usr/bin becomes
    // /usr/share/velumo/translations.
    return QDir::cleanPath(executableDir + QStringLiteral("/../share/velumo/translations"));
}

bool applicationSetup::loadInstalledTranslation(QTranslator &translator, const QString &dir,
                                                const QLocale &locale)
{
    return translator.load(locale, QStringLiteral("velumo"), QStringLiteral("_"), dir);
}
