/*
 * Hands rows to an info panel and checks what comes back: the clipboard text of its copy action,
 * the plain text of its browser, and the addresses asked for when the gps link is clicked. The
 * click is made by cutting the href out of the browser's HTML and emitting anchorClicked() with
 * it, while a recording lambda takes the place of the URL opener.
 */
#include "viewers/infopanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QTextBrowser>
#include <QtTest>

class tst_infoPanel : public QObject
{
    Q_OBJECT

private slots:
    void rowsCopyAsNameValueLines();
    void valuesAreTextNotMarkup();
    void gpsLinkOpensMapThenBrowser_data();
    void gpsLinkOpensMapThenBrowser();
};

void tst_infoPanel::rowsCopyAsNameValueLines()
{
    infoPanel panel;
    QVERIFY(!panel.copyAction()->isEnabled() || panel.fields().isEmpty());
    panel.showFields({{"file name", "IMG_0001.JPG"}, {"iso", "400"}, {"gps", "48.8584, 2.2945"}});
    QVERIFY(panel.copyAction()->isEnabled());
    panel.copyAction()->trigger();
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("file name: IMG_0001.JPG\niso: 400\ngps: 48.8584, 2.2945"));
    panel.showFields({});
    QVERIFY(!panel.copyAction()->isEnabled());
}

void tst_infoPanel::valuesAreTextNotMarkup()
{
    infoPanel panel;
    panel.showFields({{"title", "<b>bold</b> & more"}});
    const QTextBrowser *browser = panel.findChild<QTextBrowser *>();
    QVERIFY(browser);
    QVERIFY(browser->toPlainText().contains(QStringLiteral("<b>bold</b> & more")));
}

void tst_infoPanel::gpsLinkOpensMapThenBrowser_data()
{
    QTest::addColumn<bool>("bDesktopHasMap");
    QTest::addColumn<int>("opened");
    QTest::newRow("desktop map") << true << 1;
    QTest::newRow("browser") << false << 2;
}

void tst_infoPanel::gpsLinkOpensMapThenBrowser()
{
    QFETCH(bool, bDesktopHasMap);
    QFETCH(int, opened);
    infoPanel panel;
    QList<QUrl> asked;
    panel.setUrlOpener([&](const QUrl &url) {
        asked.append(url);
        // A false answer to the geo address is what makes the panel ask again with a web address,
        // hence two requests in the "browser" row.
        return url.scheme() == QLatin1String("geo") ? bDesktopHasMap : true;
    });
    panel.showFields({{"gps", "-33.8568, 151.2153"}});
    QTextBrowser *browser = panel.findChild<QTextBrowser *>();
    const QString html = browser->toHtml();
    // Without a link indexOf() gives -1, so start becomes 5 and the next check fails.
    const int start = html.indexOf(QStringLiteral("href=\"")) + 6;
    QVERIFY(start > 6);
    emit browser->anchorClicked(QUrl(html.mid(start, html.indexOf(QLatin1Char('"'), start) - start)));
    QCOMPARE(asked.size(), opened);
    // The coordinates are written with six decimals: -33.8568 becomes -33.856800.
    QCOMPARE(asked.first(), QUrl(QStringLiteral("geo:-33.856800,151.215300")));
    if (opened == 2) {
        QCOMPARE(asked.last().host(), QStringLiteral("www.openstreetmap.org"));
        QVERIFY(asked.last().toString().contains(QStringLiteral("mlat=-33.856800")));
    }
}

QTEST_MAIN(tst_infoPanel)
#include "tst_infopanel.moc"
