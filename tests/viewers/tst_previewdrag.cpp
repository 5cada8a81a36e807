/*
 * Sends made-up mouse events to a preview canvas and checks when a drag starts, what it carries
 * and when fileMovedAway is emitted. showFile() prepares the canvas and installs a runner that
 * copies the drag's data into recorded, runs targetWork and returns answer. A test sets those two
 * members before it moves the mouse. The events are delivered synchronously and the runner does
 * not wait, so the whole drag is over when mouse() returns and its results can be read at once.
 */
#include "pipeline/picturepool.h"
#include "viewers/previewcanvas.h"
#include "viewertestfiles.h"

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using viewerTestFiles::waitForPicture;

// The preview's picture dragged out as its file, through a runner in place
// of the drag loop that records what the drag carries and answers as a
// drop target would.
class tst_PreviewDrag : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void dragCarriesTheFileAndItsPicture_data();
    void dragCarriesTheFileAndItsPicture();
    void moveReportedOnlyWhenTheFileLeft_data();
    void moveReportedOnlyWhenTheFileLeft();
    void failedPictureIsNotDragged();

private:
    // Holds copies, because the runner owns the mime data and destroys it on return, before the
    // test looks at anything.
    struct recordedDrag
    {
        int runs = 0;
        QList<QUrl> urls;
        bool bImage = false;
        QImage image;
        QPixmap icon;
    };
    std::unique_ptr<QTemporaryDir> dir;
    recordedDrag recorded;
    // What the drop target does with the file before the runner answers; left empty, it does
    // nothing.
    std::function<void()> targetWork;
    Qt::DropAction answer = Qt::CopyAction;

    // A shown 400 x 400 canvas with its picture decoded and the recording runner.
    void showFile(PreviewCanvas &canvas, const QString &path);
    static void mouse(QWidget &widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons);
};

// Runs before each data row as well as each test function, so no row sees the recording, answer or
// files of the one before. Clearing targetWork also drops a lambda that refers to variables of a
// finished test.
void tst_PreviewDrag::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    recorded = recordedDrag();
    targetWork = nullptr;
    answer = Qt::CopyAction;
}

void tst_PreviewDrag::mouse(QWidget &widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    // A move is not caused by a button, so it carries NoButton here and names the held ones in
    // buttons. For a release the caller passes NoButton in buttons, as the button is already up.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(pos), QPointF(pos), QPointF(widget.mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void tst_PreviewDrag::showFile(PreviewCanvas &canvas, const QString &path)
{
    canvas.resize(400, 400);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    canvas.setDragRunner([this](QObject *, std::unique_ptr<QMimeData> data, const QPixmap &icon) {
        ++recorded.runs;
        recorded.urls = data->urls();
        recorded.bImage = data->hasImage();
        recorded.image = qvariant_cast<QImage>(data->imageData());
        recorded.icon = icon;
        // Runs before the answer is returned, so a file that the target moves is already gone when
        // the canvas learns the outcome.
        if (targetWork)
            targetWork();
        return answer;
    });
    canvas.loadFile(QFileInfo(path));
    QVERIFY(waitForPicture(canvas));
}

void tst_PreviewDrag::dragCarriesTheFileAndItsPicture_data()
{
    QTest::addColumn<QSize>("fileSize");
    QTest::addColumn<QPoint>("pressAt"); // in the 400 x 400 canvas
    QTest::addColumn<QPoint>("movement");
    QTest::addColumn<bool>("bDrags");
    QTest::addColumn<QSize>("pictureSize");

    // The drag distance is a platform setting, so the movements are built from it: one pixel more
    // must start a drag, one pixel less must not.
    const int far = QApplication::startDragDistance() + 1;
    QTest::newRow("small picture, from its middle") << QSize(200, 100) << QPoint(200, 200) << QPoint(far, 0)
                                                    << true << QSize(200, 100);
    // The dock's picture is the copy decoded for it, at most its size.
    QTest::newRow("large picture, dock-sized copy") << QSize(1600, 800) << QPoint(100, 200) << QPoint(0, far)
                                                     << true << QSize(400, 200);
    // The 200x100 picture covers rows 150 to 249 of the canvas, so a press at y = 20 lands on the
    // background above it.
    QTest::newRow("pressed beside the picture") << QSize(200, 100) << QPoint(200, 20) << QPoint(far, 0)
                                                << false << QSize();
    QTest::newRow("moved less than the drag distance")
        << QSize(200, 100) << QPoint(200, 200) << QPoint(QApplication::startDragDistance() - 1, 0) << false << QSize();
}

void tst_PreviewDrag::dragCarriesTheFileAndItsPicture()
{
    QFETCH(QSize, fileSize);
    QFETCH(QPoint, pressAt);
    QFETCH(QPoint, movement);
    QFETCH(bool, bDrags);
    QFETCH(QSize, pictureSize);
    const QString path = viewerTestFiles::writeImage(*dir, QStringLiteral("shown.jpg"), fileSize, QColor(30, 160, 90));
    PreviewCanvas canvas;
    showFile(canvas, path);

    mouse(canvas, QEvent::MouseButtonPress, pressAt, Qt::LeftButton);
    mouse(canvas, QEvent::MouseMove, pressAt + movement, Qt::LeftButton);
    mouse(canvas, QEvent::MouseButtonRelease, pressAt + movement, Qt::NoButton);
    QCOMPARE(recorded.runs, bDrags ? 1 : 0);
    if (!bDrags)
        return;
    QCOMPARE(recorded.urls, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())});
    QVERIFY(recorded.bImage);
    QCOMPARE(recorded.image.size(), pictureSize);
    // Written as a JPEG, the colour comes back only roughly, so the green of 160 may be off by up
    // to 4.
    QVERIFY(qAbs(recorded.image.pixelColor(pictureSize.width() / 2, pictureSize.height() / 2).green() - 160) <= 4);
    QVERIFY(!recorded.icon.isNull());
    QVERIFY(std::max(recorded.icon.width(), recorded.icon.height()) <= 96);
}

// The signal needs both a MoveAction answer and a file that is really gone. The second and third
// rows each meet just one of these conditions and must stay silent.
void tst_PreviewDrag::moveReportedOnlyWhenTheFileLeft_data()
{
    QTest::addColumn<int>("answerAction");
    QTest::addColumn<bool>("bTargetMoves");
    QTest::addColumn<bool>("bReported");
    QTest::newRow("moved") << int(Qt::MoveAction) << true << true;
    QTest::newRow("move reported, file still there") << int(Qt::MoveAction) << false << false;
    QTest::newRow("copy reported, file gone") << int(Qt::CopyAction) << true << false;
    QTest::newRow("dropped nowhere") << int(Qt::IgnoreAction) << false << false;
}

void tst_PreviewDrag::moveReportedOnlyWhenTheFileLeft()
{
    QFETCH(int, answerAction);
    QFETCH(bool, bTargetMoves);
    QFETCH(bool, bReported);
    const QString path = viewerTestFiles::writeImage(*dir, QStringLiteral("moved.jpg"), QSize(120, 90));
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    PreviewCanvas canvas;
    showFile(canvas, path);
    // Can be set after showFile(), because the runner reads the member only when the drag runs.
    answer = Qt::DropAction(answerAction);
    targetWork = [&] {
        if (bTargetMoves)
            QVERIFY(QFile::rename(path, elsewhere.filePath(QStringLiteral("moved.jpg"))));
    };
    QSignalSpy spy(&canvas, &PreviewCanvas::fileMovedAway);

    mouse(canvas, QEvent::MouseButtonPress, QPoint(200, 200), Qt::LeftButton);
    // The 120x90 picture covers x from 140 to 259, so the press is on it and the move ends just
    // outside.
    mouse(canvas, QEvent::MouseMove, QPoint(260, 200), Qt::LeftButton);
    QCOMPARE(recorded.runs, 1);
    QCOMPARE(spy.count(), bReported ? 1 : 0);
    if (bReported)
        QCOMPARE(spy.first().first().toString(), QFileInfo(path).absoluteFilePath());
}

void tst_PreviewDrag::failedPictureIsNotDragged()
{
    const QString path = viewerTestFiles::writeBytes(*dir, QStringLiteral("broken.jpg"), QByteArray("not a picture"));
    PreviewCanvas canvas;
    showFile(canvas, path);
    QVERIFY(!canvas.targetRect().isEmpty()); // the failure picture is shown
    // Pressed in the middle of the failure picture and moved 60 pixels, so no drag can be blamed
    // only on the failed load, not on a press beside the picture.
    mouse(canvas, QEvent::MouseButtonPress, canvas.targetRect().center(), Qt::LeftButton);
    mouse(canvas, QEvent::MouseMove, canvas.targetRect().center() + QPoint(60, 0), Qt::LeftButton);
    QCOMPARE(recorded.runs, 0);
}

QTEST_MAIN(tst_PreviewDrag)
#include "tst_previewdrag.moc"
