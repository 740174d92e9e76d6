/*
 * Pins how the stored region name selects hosts, links, product name and flags in AppEnvironment.
 * The region and the ZORV_* environment variables are process-wide state, so init() resets both
 * before every test and every data row, and no test leans on the one before it. regionRules()
 * takes one table row at a time, stores its region and compares the getters with the row. The
 * other tests pin the exact legal addresses, the unchanged storing of the region, the logged
 * product name and the override of the service host.
 */
#include "app_environment.h"
#include "test_sandbox.h"

#include <QtTest>

class TestAppEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // An empty region reads back as "usa" (row "empty" below), so this restores the default.
        AppEnvironment::setRegion(QString());
        qunsetenv("ZORV_SERVICE_URL");
        qputenv("ZORV_SERVICE_DOMAIN", "example-svc");
        qputenv("ZORV_DOCS_HOST_GLOBAL", "docs.global.test");
        qputenv("ZORV_DOCS_HOST_CN", "docs.china.test");
        qputenv("ZORV_LEGAL_HOST_GLOBAL", "legal.global.test");
        qputenv("ZORV_LEGAL_HOST_CN", "legal.china.test");
    }

    void regionRules_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("apiHost");
        QTest::addColumn<QString>("contactUs");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("privacy");
        QTest::addColumn<bool>("nonProduction"); // clean-up skipped
        QTest::addColumn<bool>("installSource");
        QTest::addColumn<QString>("analyticsLabel");

        const QString gPriv = "https://legal.global.test/privacy-policy";
        const QString cPriv = "https://legal.china.test/privacy/";
        // %1 takes the lower-case region, also for a region stored in upper case: row "USA"
        // expects utm_source=usa.
        const QString gDocs = "https://docs.global.test/?utm_source=%1&utm_medium=deploytoole&utm_campaign=none";
        const QString cDocs = "https://docs.china.test/?utm_source=%1&utm_medium=deploytoole&utm_campaign=none";

        QTest::newRow("empty") << "" << "usa" << "https://usa.example-svc.com" << gDocs.arg("usa") << "Zorv Render"
                               << gPriv << false << false << "GLOBAL";
        QTest::newRow("usa") << "usa" << "usa" << "https://usa.example-svc.com" << gDocs.arg("usa") << "Zorv Render"
                             << gPriv << false << false << "GLOBAL";
        // The host ending does not follow the choice of pages: cn and test end in .cn, while cn2,
        // pre and dev end in .com, yet all five use the China pages.
        QTest::newRow("cn") << "cn" << "cn" << "https://cn.example-svc.cn" << cDocs.arg("cn") << "Zorv Render"
                            << cPriv << false << false << "CN";
        QTest::newRow("cn2") << "cn2" << "cn2" << "https://cn2.example-svc.com" << cDocs.arg("cn2") << "Zorv Render"
                             << cPriv << false << false << "CN";
        QTest::newRow("test") << "test" << "test" << "https://test.example-svc.cn" << cDocs.arg("test")
                              << "Zorv Render Test" << cPriv << true << true << "CN";
        QTest::newRow("pre") << "pre" << "pre" << "https://pre.example-svc.com" << cDocs.arg("pre")
                             << "Zorv Render Preview" << cPriv << true << true << "CN";
        QTest::newRow("dev") << "dev" << "dev" << "https://dev.example-svc.com" << cDocs.arg("dev")
                             << "Zorv Render Dev" << cPriv << true << true << "CN";
        // Upper case: lower-case rules recognise it, exact rules do not.
        QTest::newRow("CN") << "CN" << "CN" << "https://cn.example-svc.cn" << cDocs.arg("cn") << "Zorv Render"
                            << cPriv << false << false << "CN";
        // The rules differ in how they treat case. The docs link and the analytics label still see
        // "USA" as global, but the privacy page compares exactly and falls back to the China page.
        QTest::newRow("USA") << "USA" << "USA" << "https://usa.example-svc.com" << gDocs.arg("usa") << "Zorv Render"
                             << cPriv << false << false << "GLOBAL";
        // An unknown region gets a .com host and the China pages. It counts as production, yet
        // passes the install source, so the two flags are not interchangeable.
        QTest::newRow("eu") << "eu" << "eu" << "https://eu.example-svc.com" << cDocs.arg("eu") << "Zorv Render"
                            << cPriv << false << true << "CN";
    }

    void regionRules()
    {
        QFETCH(QString, stored);
        QFETCH(QString, region);
        QFETCH(QString, apiHost);
        QFETCH(QString, contactUs);
        QFETCH(QString, displayName);
        QFETCH(QString, privacy);
        QFETCH(bool, nonProduction);
        QFETCH(bool, installSource);
        QFETCH(QString, analyticsLabel);

        AppEnvironment::setRegion(stored);
        QCOMPARE(AppEnvironment::region(), region);
        // The service host is asked with the lower-case region (as requests do).
        QCOMPARE(AppEnvironment::apiHost(region.toLower()), apiHost);
        QCOMPARE(AppEnvironment::contactUsUrl(), contactUs);
        // productDisplayName() logs an info message. The pattern accepts whatever text the row
        // produces, but the test fails if no message arrives.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(".*"));
        QCOMPARE(AppEnvironment::productDisplayName(), displayName);
        QCOMPARE(AppEnvironment::privacyPolicyUrl(), privacy);
        // Both legal pages must come from the same side, global or China; legalPagesByRegion()
        // checks the exact addresses.
        QCOMPARE(AppEnvironment::serviceAgreementUrl().contains("legal.global.test"),
                 privacy.contains("legal.global.test"));
        QCOMPARE(AppEnvironment::isNonProduction(), nonProduction);
        QCOMPARE(AppEnvironment::passesInstallSource(region), installSource);
        QCOMPARE(AppEnvironment::analyticsRegionLabel(region), analyticsLabel);
    }

    void legalPagesByRegion()
    {
        AppEnvironment::setRegion("usa");
        QCOMPARE(AppEnvironment::serviceAgreementUrl(), QString("https://legal.global.test/service-agreement"));
        AppEnvironment::setRegion("cn");
        QCOMPARE(AppEnvironment::serviceAgreementUrl(), QString("https://legal.china.test/terms-of-use/"));
    }

    void laterStoreReplacesEarlier()
    {
        AppEnvironment::setRegion("usa");
        AppEnvironment::setRegion("cn");
        QCOMPARE(AppEnvironment::region(), QString("cn"));
        AppEnvironment::setRegion(" cn ");
        QCOMPARE(AppEnvironment::region(), QString(" cn ")); // stored unchanged
    }

    void displayNameIsLogged()
    {
        AppEnvironment::setRegion("pre");
        // The inner quotes belong to the expected text, which has to match exactly.
        QTest::ignoreMessage(QtInfoMsg, "\"Zorv Render Preview\"");
        AppEnvironment::productDisplayName();
    }

    void serviceUrlSettingReplacesHost()
    {
        qputenv("ZORV_SERVICE_URL", "http://127.0.0.1:8080");
        QCOMPARE(AppEnvironment::apiHost("usa"), QString("http://127.0.0.1:8080"));
        // A failed QCOMPARE returns before this point; init() then clears the variable for the
        // next test.
        qunsetenv("ZORV_SERVICE_URL");
    }
};

ZORV_TEST_GUILESS_MAIN(TestAppEnvironment)
#include "tst_app_environment.moc"
