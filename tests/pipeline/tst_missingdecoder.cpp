// A file whose format's decoder is missing gets the load-failure picture, is
// not cached as a failure, and the load names the missing decoder once.
#include "../imageio/fakereader.h"
#include "workersession.h"

#include "pipeline/cachestore.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_missingDecoder : public QObject
{
    Q_OBJECT

private slots:
    void namedOncePerLoad_data();
    void namedOncePerLoad();
};

void tst_missingDecoder::namedOncePerLoad_data()
{
    QTest::addColumn<int>("heicFiles");
    QTest::addColumn<int>("jpegFiles");
    QTest::newRow("one HEIC among JPEGs") << 1 << 3;
    QTest::newRow("five HEIC among JPEGs") << 5 << 2;
    QTest::newRow("only JPEGs") << 0 << 3;
}

void tst_missingDecoder::namedOncePerLoad()
{
    QFETCH(int, heicFiles);
    QFETCH(int, jpegFiles);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("photos"));
    makeFolder(folder, jpegFiles);
    // Named .jpg: the content decides the format, not the name.
    for (int i = 0; i < heicFiles; ++i)
        writeFile(folder + QStringLiteral("/phone%1.jpg").arg(i),
                  heicMagic() + QByteArray(500, char(i)));

    const fakeReader heic("HEIC", heicMagic(), decodeFailure::missingDecoder);
    const leadingReaderScope scope(&heic);
    // Two runs of the program over the same caches: the second decodes the
    // HEIC files again (they were not cached) and names the decoder again.
    for (int run = 0; run < 2; ++run) {
        Session session(root.filePath(QStringLiteral("caches")));
        QStringList missing;
        QObject::connect(
            session.worker.get(), &velumoWorker::decoderMissing, &session.relay,
            [&](const QString &format) {
                session.relay.post([&missing, format] { missing << format; });
            },
            Qt::DirectConnection);
        QVERIFY(session.load({folder}));
        QVERIFY(session.settle());
        QCOMPARE(missing, heicFiles > 0 ? QStringList{QStringLiteral("HEIC")} : QStringList());

        const Session::Snapshot loaded = session.snapshot();
        QCOMPARE(loaded.paths.size(), heicFiles + jpegFiles);
        int failed = 0;
        for (int i = 0; i < loaded.paths.size(); ++i) {
            const bool bFailed = loaded.flags.at(i) & imageEntry::flagLoadFailed;
            QCOMPARE(bFailed, loaded.paths.at(i).contains(QLatin1String("phone")));
            failed += bFailed ? 1 : 0;
        }
        QCOMPARE(failed, heicFiles);
        QCOMPARE(session.worker->decodedImageCount(), run == 0 ? heicFiles + jpegFiles : heicFiles);
    }
}

QTEST_MAIN(tst_missingDecoder)
#include "tst_missingdecoder.moc"
