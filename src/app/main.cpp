#include "app/applicationsetup.h"
#include "app/velumomainwindow.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applicationSetup::setIdentity();
    applicationSetup::setPluginPath(QCoreApplication::applicationDirPath());
    applicationSetup::raiseImageAllocationLimit();

    QTranslator translator;
    if (applicationSetup::loadTranslation(translator, QCoreApplication::applicationDirPath()))
        app.installTranslator(&translator);

    // Declared last so that it is destroyed first, before the translator and the application.
    velumoMainWindow window;
    window.show();
    return app.exec();
}
