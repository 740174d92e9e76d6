/*
 * Runs ProductDownloads jobs for two products against a loopback server and compares what their
 * signals said with the one result they end in. For each data row, prepare() turns a product's
 * fate into a server fault or an altered service answer, and endsOnce() then starts the job,
 * records its signals and checks them against the row. One server serves the whole class, so
 * recorded requests are cleared before each test and old faults before each use. initTestCase()
 * must run first, since it starts the server and puts its address in the environment.
 */
#include "download_manager.h"
#include "loopback_server.h"
#include "product_downloads.h"
#include "test_files.h"
#include "test_sandbox.h"

#include <QtTest>

// The job for "these products": whatever mix of endings its downloads meet,
// in parallel or one after the other, it ends exactly once, with each
// product's verdict in the order asked; the first failure ends the rest.
class TestProductDownloads : public QObject
{
    Q_OBJECT

public:
    // What happens to one product's download.
    enum class Fate { Served, SlowlyServed, ServiceFails, WrongDigest, CutEveryTime, RefusedByCheck };
    Q_ENUM(Fate)

private:
    LoopbackServer m_server;
    static constexpr qint64 kSize = 512 * 1024;
    const QStringList m_products{"ZorvLauncher", "ZorvRender"};

    static QString filePathOf(const QString &product) { return QStringLiteral("/dl/%1-Setup.exe").arg(product); }

    void prepare(const QString &product, Fate fate)
    {
        const QString file = filePathOf(product);
        const QString service = LoopbackServer::servicePath(product);
        m_server.clearFault(file);
        m_server.clearFault(service);
        ServiceAnswer answer =
            m_server.publishInstaller(product, file, LoopbackServer::patternBytes(product.size(), kSize));
        ServerFault fault;
        switch (fate) {
        case Fate::SlowlyServed:
            // 512 KiB in pieces of 32 KiB is 16 pieces, at 150 ms each about 2.4 s: long enough
            // for the other product to fail, or the owner to cancel, while this one still runs.
            fault.pieceDelayMs = 150;
            fault.pieceBytes = 32 * 1024;
            m_server.setFault(file, fault);
            break;
        case Fate::ServiceFails:
            fault.status = 500;
            m_server.setFault(service, fault);
            break;
        case Fate::WrongDigest:
            // As long as a real MD5 in hex but not that of the published bytes, so the file
            // arrives whole and fails only at the digest check.
            answer.md5 = QString(32, QLatin1Char('0'));
            m_server.setServiceAnswer(product, answer);
            break;
        case Fate::CutEveryTime:
            // Slow, so that a product served beside it is surely in first.
            fault.closeAfterBytes = kSize / 8;
            // The cut comes after 64 KiB, four pieces of 16 KiB, so each attempt lasts about 0.4
            // s.
            fault.pieceDelayMs = 100;
            fault.pieceBytes = 16 * 1024;
            m_server.setFault(file, fault);
            break;
        case Fate::Served:
        case Fate::RefusedByCheck:
            break;
        }
    }

    static QString outcomeOf(const DownloadResult &r)
    {
        switch (r.outcome) {
        case DownloadResult::Outcome::Ok:
            return "ok";
        case DownloadResult::Outcome::Cancelled:
            return "cancelled";
        case DownloadResult::Outcome::Failed:
            break;
        }
        // Every failure that is not the service's ends up here, so a wrong digest, a cut
        // connection and a refusal by the check all read "failed transfer".
        return r.failure == DownloadResult::Failure::Service ? "failed service" : "failed transfer";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "100");
    }

    // endsOnce() asks whether the service heard of Render at all, so a request left from an
    // earlier row would give a wrong yes.
    void init() { m_server.clearRequests(); }

    // A product stopped midway and one never started both read "cancelled"; renderAsked is what
    // tells them apart for Render.
    void endsOnce_data()
    {
        QTest::addColumn<ProductDownloads::Order>("order");
        QTest::addColumn<Fate>("launcher");
        QTest::addColumn<Fate>("render");
        QTest::addColumn<bool>("cancelOnFirstProgress");
        QTest::addColumn<QStringList>("outcomes"); // Launcher's, Render's
        QTest::addColumn<bool>("renderAsked");      // the service heard of Render

        const auto P = ProductDownloads::Order::Parallel;
        const auto S = ProductDownloads::Order::OneAfterAnother;
        QTest::newRow("parallel, all fine") << P << Fate::Served << Fate::Served << false
                                            << QStringList{"ok", "ok"} << true;
        QTest::newRow("in turn, all fine") << S << Fate::Served << Fate::Served << false
                                           << QStringList{"ok", "ok"} << true;
        QTest::newRow("parallel, one refused by the service, the other cancelled")
            << P << Fate::SlowlyServed << Fate::ServiceFails << false
            << QStringList{"cancelled", "failed service"} << true;
        QTest::newRow("in turn, the first fine, the second refused by the service")
            << S << Fate::Served << Fate::ServiceFails << false << QStringList{"ok", "failed service"} << true;
        // Launcher's file is not paced, so its digest is judged while Render, with its 2.4 s, is
        // still on the way.
        QTest::newRow("parallel, one with a wrong digest, the other cancelled")
            << P << Fate::WrongDigest << Fate::SlowlyServed << false
            << QStringList{"failed transfer", "cancelled"} << true;
        QTest::newRow("in turn, the first with a wrong digest, the second never started")
            << S << Fate::WrongDigest << Fate::Served << false << QStringList{"failed transfer", "cancelled"}
            << false;
        // Render is unpaced and done before Launcher gives up, and a finished product keeps its
        // "ok" although the job fails.
        QTest::newRow("parallel, one cut every time, the other fine before")
            << P << Fate::CutEveryTime << Fate::Served << false << QStringList{"failed transfer", "ok"} << true;
        QTest::newRow("in turn, the first cut every time")
            << S << Fate::CutEveryTime << Fate::Served << false << QStringList{"failed transfer", "cancelled"}
            << false;
        QTest::newRow("parallel, refused by the check, the other cancelled")
            << P << Fate::RefusedByCheck << Fate::SlowlyServed << false
            << QStringList{"failed transfer", "cancelled"} << true;
        QTest::newRow("parallel, cancelled by the owner")
            << P << Fate::SlowlyServed << Fate::SlowlyServed << true << QStringList{"cancelled", "cancelled"}
            << true;
        QTest::newRow("in turn, cancelled by the owner during the first")
            << S << Fate::SlowlyServed << Fate::Served << true << QStringList{"cancelled", "cancelled"} << false;
    }

    void endsOnce()
    {
        QFETCH(ProductDownloads::Order, order);
        QFETCH(Fate, launcher);
        QFETCH(Fate, render);
        QFETCH(bool, cancelOnFirstProgress);
        QFETCH(QStringList, outcomes);
        QFETCH(bool, renderAsked);
        prepare("ZorvLauncher", launcher);
        prepare("ZorvRender", render);
        // QtTest fails a test whose expected message never comes, so this also checks that the
        // warning is given.
        if (launcher == Fate::WrongDigest || render == Fate::WrongDigest)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^MD5 check failed for "));

        QTemporaryDir target;
        ProductDownloads job;
        if (launcher == Fate::RefusedByCheck) {
            // The check edits the result in place, turning a complete download into a failed one;
            // Render, still being served slowly, must then be cancelled.
            job.setCheck([](DownloadResult &r) {
                if (r.product == "ZorvLauncher") {
                    r.outcome = DownloadResult::Outcome::Failed;
                    r.error = "refused";
                }
            });
        }
        QSignalSpy finished(&job, &ProductDownloads::finished);
        QStringList started;
        QList<DownloadResult> reported;
        QStringList progressOf;
        connect(&job, &ProductDownloads::productStarted, this, [&](const QString &p) { started << p; });
        connect(&job, &ProductDownloads::productFinished, this, [&](const DownloadResult &r) {
            // No product may report its end after the job has. A failed check returns from this
            // lambda only, but the test is still marked as failed.
            QVERIFY(finished.isEmpty());
            reported << r;
        });
        connect(&job, &ProductDownloads::productProgress, this,
                [&](const QString &p, qint64 received, qint64 total, qint64, qint64) {
                    if (!progressOf.contains(p))
                        progressOf << p;
                    QVERIFY(received <= total);
                    // cancel() is called from inside one of the job's own signals, so the job has
                    // to bear being ended while it is still reporting progress.
                    if (cancelOnFirstProgress && received > 0)
                        job.cancel();
                });
        job.start(m_products, "usa", target.path(), order);
        // wait() sees only signals that come after it is called, so the second half covers a job
        // that ended inside start().
        QVERIFY(finished.wait(30000) || finished.size() == 1);
        // Made once the job has ended, so anything it catches in the next half second is a report
        // that came too late.
        QSignalSpy more(&job, &ProductDownloads::productFinished);
        QVERIFY(!finished.wait(500));
        QCOMPARE(finished.size(), 1);
        QVERIFY(more.isEmpty());
        QVERIFY(!job.isRunning());

        const ProductDownloadsResult result = finished.first().first().value<ProductDownloadsResult>();
        QStringList seen, products;
        for (const DownloadResult &r : result.products) {
            seen << outcomeOf(r);
            products << r.product;
        }
        QCOMPARE(products, m_products);
        QCOMPARE(seen, outcomes);
        QCOMPARE(result.ok(), outcomes == QStringList({"ok", "ok"}));
        QCOMPARE(bool(result.firstProblem()), !result.ok());
        // Each product that started said its end once, with the verdict
        // the job lists; a product never started said nothing.
        QCOMPARE(reported.size(), started.size());
        for (const DownloadResult &r : reported)
            QCOMPARE(outcomeOf(r), outcomeOf(*result.find(r.product)));
        if (order == ProductDownloads::Order::OneAfterAnother && started.size() == 2)
            QCOMPARE(reported.first().product, QStringLiteral("ZorvLauncher"));
        // A file path goes only with success and an error text only with the rest, which includes
        // products that never started.
        for (const DownloadResult &r : result.products) {
            if (r.ok()) {
                QCOMPARE(TestFiles::md5Of(r.filePath), r.md5);
                QVERIFY(r.error.isEmpty());
            } else {
                QVERIFY(r.filePath.isEmpty());
                QVERIFY(!r.error.isEmpty());
            }
        }
        QCOMPARE(m_server.requestCount(LoopbackServer::servicePath("ZorvRender")) > 0, renderAsked);
        for (const QString &p : m_products) {
            m_server.clearFault(filePathOf(p));
            m_server.clearFault(LoopbackServer::servicePath(p));
        }
    }

    // A download that cannot even start (no folder) ends the job from
    // inside start(), once.
    void endsOnceWhenNothingCanStart()
    {
        QTemporaryDir root;
        // A path below a regular file can never be made a folder, whatever rights the test runs
        // with.
        QVERIFY(TestFiles::write(root.filePath("plainfile"), "x"));
        ProductDownloads job;
        QSignalSpy finished(&job, &ProductDownloads::finished);
        job.start(m_products, "usa", root.filePath("plainfile/sub"), ProductDownloads::Order::Parallel);
        // Checked without running an event loop: the signal must have come inside start().
        QCOMPARE(finished.size(), 1);
        const ProductDownloadsResult result = finished.first().first().value<ProductDownloadsResult>();
        QCOMPARE(result.products.size(), 2);
        QCOMPARE(result.products[0].outcome, DownloadResult::Outcome::Failed);
        QVERIFY(result.products[0].error.startsWith("Failed to create target directory: "));
        // Even in parallel the first failure ends the job, so the second product counts as
        // cancelled and not as failed.
        QCOMPARE(result.products[1].outcome, DownloadResult::Outcome::Cancelled);
        QVERIFY(!finished.wait(300));
        QCOMPARE(m_server.requests().size(), 0);
    }
};

ZORV_TEST_GUILESS_MAIN(TestProductDownloads)
#include "tst_product_downloads.moc"
