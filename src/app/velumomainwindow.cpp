#include "app/velumomainwindow.h"

#include <QIcon>

velumoMainWindow::velumoMainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(tr("Velumo v2.0"));
    setWindowIcon(QIcon(QStringLiteral(":/velumoIcon")));
    resize(800, 600);
}
