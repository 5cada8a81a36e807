#include "app/velumomainwindow.h"

#include "pipeline/photoinfo.h"
#include "pipeline/picturepool.h"
#include "viewers/infopanel.h"

#include <QAction>
#include <QDockWidget>

// The Info dock: the fields of the image the Preview shows, read on the
// picture pool's threads while the dock is open.

void velumoMainWindow::createInfoDock()
{
    infoDock = new QDockWidget(tr("Info"), this);
    infoDock->setObjectName(QStringLiteral("infodock"));
    infoDock->setFeatures(QDockWidget::DockWidgetClosable);
    infoDock->toggleViewAction()->setObjectName(QStringLiteral("infoDockAction"));
    infoView = new infoPanel(infoDock);
    infoView->setObjectName(QStringLiteral("infoPanel"));
    infoDock->setWidget(infoView);
    addDockWidget(Qt::LeftDockWidgetArea, infoDock);
    splitDockWidget(previewDock, infoDock, Qt::Vertical);
    // Closed until asked for: it reads each previewed file whole.
    infoDock->hide();
    connect(infoDock, &QDockWidget::visibilityChanged, this, [this](bool bVisible) {
        if (bVisible && infoShownPath != infoPath)
            readInfo();
    });
}

void velumoMainWindow::showInfoOf(const QString &path)
{
    infoPath = path;
    readInfo();
}

void velumoMainWindow::readInfo()
{
    picturePool *pool = picturePool::shared();
    pool->cancel(infoTicket);
    infoTicket = 0;
    const quint64 asked = ++infoRequests;
    if (infoPath.isEmpty()) {
        infoShownPath.clear();
        infoView->showFields({});
        return;
    }
    if (infoDock->isHidden())
        return; // read when the dock opens
    const QString path = infoPath;
    infoTicket = pool->requestInfo(path, infoView, [this, asked, path](const photoInfo &info) {
        if (asked != infoRequests)
            return; // the preview has moved on
        infoTicket = 0;
        infoShownPath = path;
        infoView->showFields(infoFields(info));
    });
}
