// The main window's status bar names a missing decoder once a load meets a
// file that needs it.
#include "../imageio/fakereader.h"
#include "apptesthelpers.h"
#include "windowfixture.h"

#include "view/velumowidget.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

class tst_missingDecoderWindow : public QObject
{
    Q_OBJECT

private slots:
    void statusBarNamesTheDecoder();
};

void tst_missingDecoderWindow::statusBarNamesTheDecoder()
{
    apptest::windowFixture fixture;
    QVERIFY(fixture.open());
    const QString folder = fixture.dir->filePath(QStringLiteral("photos"));
    QVERIFY(apptest::writePictures(folder, 3));
    // Two files with a JPEG name but HEIC content. The padding, bytes of 0 in one and 1 in the
    // other, makes their contents differ.
    for (int i = 0; i < 2; ++i) {
        QFile file(folder + QStringLiteral("/phone%1.jpg").arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(heicMagic() + QByteArray(300, char(i)));
    }
    const fakeReader heic("HEIC", heicMagic(), decodeFailure::missingDecoder);
    // Takes a pointer to heic and is declared after it, so it is destroyed first and does not
    // outlive the reader. Both last beyond fixture.close() below.
    const leadingReaderScope scope(&heic);

    // Set up before the load, so that no signal is missed.
    QSignalSpy named(fixture.view, &velumoWidget::decoderMissing);
    fixture.view->addDir(folder);
    fixture.view->load();
    QTRY_VERIFY_WITH_TIMEOUT(fixture.view->workState() == velumoWidget::ready &&
                                 !fixture.view->worker.folderSet.needsLoad(),
                             apptest::programWait(20000));
    // Two files lack the decoder, but it is reported once.
    QCOMPARE(named.count(), 1);
    QCOMPARE(named.at(0).at(0).toString(), QStringLiteral("HEIC"));
    QCOMPARE(fixture.window->statusBar()->currentMessage(),
             QStringLiteral("HEIC: no decoder installed"));
    fixture.close();
}

QTEST_MAIN(tst_missingDecoderWindow)
#include "tst_missingdecoderwindow.moc"
