/*
 * Pins down the figures shown for downloads: sizes as text, the overall percentage of several
 * products and the status line of one. Each _data slot fills a table and the slot of the same name
 * runs once per row. Small builders supply the product states, so a row shows only what matters to
 * it.
 */
#include "download_figures.h"
#include "test_sandbox.h"

#include <QtTest>

using DownloadFigures::ProductState;

// QFETCH and addColumn carry the list through Qt's meta-type system, which needs this declaration
// at global scope before its first use.
Q_DECLARE_METATYPE(QList<ProductState>)

namespace {

ProductState completed()
{
    ProductState s;
    s.completed = true;
    s.hasDownloader = true;
    return s;
}

ProductState downloading(int percentage)
{
    ProductState s;
    s.hasDownloader = true;
    s.downloading = true;
    s.percentage = percentage;
    return s;
}

// Has a downloader that is not transferring yet, which the status line shows as Preparing, not
// Waiting.
ProductState preparing()
{
    ProductState s;
    s.hasDownloader = true;
    return s;
}

} // namespace

class TestDownloadFigures : public QObject
{
    Q_OBJECT

private slots:
    void fileSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << "0.0 B";
        QTest::newRow("just below a kilobyte") << qint64(1023) << "1023.0 B";
        QTest::newRow("one kilobyte") << qint64(1024) << "1.0 KB";
        QTest::newRow("one and a half") << qint64(1536) << "1.5 KB";
        // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, still below 1024, so it
        // prints as 1024.0 KB.
        QTest::newRow("rounds without moving up") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("speed of 2 MB/s") << qint64(2 * 1024 * 1024) << "2.0 MB";
        QTest::newRow("one gibibyte") << qint64(1) * 1024 * 1024 * 1024 << "1.0 GB";
        // TB is the largest unit, so the number grows past 1024 instead.
        QTest::newRow("stays in TB") << qint64(2048) * 1024 * 1024 * 1024 * 1024 << "2048.0 TB";
    }

    void fileSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(DownloadFigures::formatFileSize(bytes), text);
    }

    void overall_data()
    {
        QTest::addColumn<QList<ProductState>>("products");
        QTest::addColumn<int>("overall");
        QTest::newRow("no products") << QList<ProductState>{} << 0;
        // (100 + 40 + 75) / 3 is 71.67, cut to 71.
        QTest::newRow("one of three done, 40 and 75")
            << QList<ProductState>{completed(), downloading(40), downloading(75)} << 71;
        QTest::newRow("launcher done, render half")
            << QList<ProductState>{downloading(50), completed()} << 75;
        QTest::newRow("truncated, not rounded")
            << QList<ProductState>{downloading(99), downloading(100)} << 99;
        QTest::newRow("three done is exactly 100")
            << QList<ProductState>{completed(), completed(), completed()} << 100;
        // A product without a downloader adds 0 but still counts in the divisor: (0 + 60) / 2 is
        // 30.
        QTest::newRow("no downloader counts nothing")
            << QList<ProductState>{ProductState(), downloading(60)} << 30;
        QTest::newRow("never above 100") << QList<ProductState>{downloading(250)} << 100;
    }

    void overall()
    {
        QFETCH(QList<ProductState>, products);
        QFETCH(int, overall);
        QCOMPARE(DownloadFigures::overallPercentage(products), overall);
    }

    void statusLines()
    {
        // Completed wins over the existing downloader.
        QCOMPARE(DownloadFigures::statusLine("ZorvRender", completed()),
                 QStringLiteral("ZorvRender: Complete"));
        QCOMPARE(DownloadFigures::statusLine("ZorvRender", downloading(40)),
                 QStringLiteral("ZorvRender: 40%"));
        QCOMPARE(DownloadFigures::statusLine("ZorvLauncher", preparing()),
                 QStringLiteral("ZorvLauncher: Preparing"));
        QCOMPARE(DownloadFigures::statusLine("ZorvLite", ProductState()),
                 QStringLiteral("ZorvLite: Waiting"));
    }
};

ZORV_TEST_GUILESS_MAIN(TestDownloadFigures)
#include "tst_download_figures.moc"
