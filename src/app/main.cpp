#include "app/applicationsetup.h"
#include "app/commandline.h"
#include "app/duplicatescommand.h"
#include "app/velumomainwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    // Answered before the application object exists: it aborts without a display.
    const commandLine::request request = commandLine::parse(argc, argv);
    if (request.result == commandLine::exitSuccess) {
        std::fputs(request.text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (request.result == commandLine::exitFailure) {
        std::fprintf(stderr, "%s\n", request.text.toLocal8Bit().constData());
        return commandLine::failureStatus;
    }
    if (request.result == commandLine::printInfo) {
        // The toolkit's image plug-ins name the formats it reads; no display needed.
        int coreArgc = 1;
        QCoreApplication core(coreArgc, argv);
        applicationSetup::setPluginPath(QCoreApplication::applicationDirPath());
        const commandLine::infoReport report = commandLine::reportInfo(request.images);
        std::fputs(report.text.toLocal8Bit().constData(), stdout);
        for (const QString &error : report.errors)
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        std::fflush(nullptr);
        return report.status;
    }
    if (request.result == commandLine::findDuplicates)
        return duplicatesCommand::run(argc, argv, request.folders, request.similarity);
    const QString noDisplay =
        applicationSetup::missingDisplayMessage(QProcessEnvironment::systemEnvironment());
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "%s\n", noDisplay.toLocal8Bit().constData());
        return 1;
    }

    // Only the program's name reaches the toolkit: the paths are ours, and a
    // path spelt like one of its options must not change how it runs.
    int toolkitArgc = 1;
    QApplication app(toolkitArgc, argv);
    applicationSetup::setIdentity();
    applicationSetup::setPluginPath(QCoreApplication::applicationDirPath());
    applicationSetup::raiseImageAllocationLimit();

    // A translation dropped beside the executable wins; otherwise an installed
    // program takes the one it ships for the user's language.
    QTranslator translator;
    const QString executableDir = QCoreApplication::applicationDirPath();
    if (applicationSetup::loadTranslation(translator, executableDir)
        || applicationSetup::loadInstalledTranslation(
            translator, applicationSetup::installedTranslationsDir(executableDir), QLocale()))
        app.installTranslator(&translator);

    // Declared last so that it is destroyed first, before the translator and the application.
    velumoMainWindow window(nullptr, QString(), request.folders);
    window.show();
    window.openImages(request.images);
    const int status = app.exec();
    // The window's close wrote the settings and settled the worker. Freeing
    // every entry, thumbnail and thread arena would keep a large collection's
    // process alive for a second or more, for nothing.
    std::fflush(nullptr);
    std::_Exit(status);
}
