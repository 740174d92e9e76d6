/*
 * Checks the parts of InstallerApi that need no network: building the address and body of a
 * request, reading the service's JSON answer into an InstallerInfo, and deriving a local file name
 * from a download address. Nearly all cases are data rows fed to a short test function that calls
 * one or a few static methods and compares the results. The address depends on two environment
 * variables, which init() puts back to the same state before each row, so the rows do not depend
 * on their order.
 */
#include "installer_api.h"
#include "test_sandbox.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestInstallerApi : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // While this variable is set it takes the place of the regional host, so a value left by
        // another test or by the shell would break the address rows.
        qunsetenv("ZORV_SERVICE_URL");
        qputenv("ZORV_SERVICE_DOMAIN", "svc-example");
    }

    void endpointAddress_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("address");
        // An empty body also means that sendsJsonBody() is expected to be false; endpointAddress()
        // derives that from this column.
        QTest::addColumn<QByteArray>("body");

        const QByteArray json = "{\"osType\":0}";
        // The region becomes the first part of the host and also picks the ending: "usa" gives
        // .com, "cn" and "test" give .cn.
        QTest::newRow("render") << "ZorvRender"
                                << "usa"
                                << "https://usa.svc-example.com/fusion-api/setup/getOnlineInstaller"
                                << QByteArray();
        // Product names are matched without regard to case, here and in the upper-case launcher
        // row.
        QTest::newRow("render lower")
            << "zorvrender"
            << "usa"
            << "https://usa.svc-example.com/fusion-api/setup/getOnlineInstaller" << QByteArray();
        QTest::newRow("launcher") << "ZorvLauncher"
                                  << "cn"
                                  << "https://cn.svc-example.cn/fusion-api/launcher/getOnlineInstaller"
                                  << json;
        QTest::newRow("launcher upper")
            << "ZORVLAUNCHER"
            << "usa"
            << "https://usa.svc-example.com/fusion-api/launcher/getOnlineInstaller" << json;
        QTest::newRow("region lower-cased")
            << "ZorvRender"
            << "CN"
            << "https://cn.svc-example.cn/fusion-api/setup/getOnlineInstaller" << QByteArray();
        // A product that is neither of the two known ones gets the bare base path, with no action
        // after it and no body.
        QTest::newRow("other product") << "ZorvLite"
                                       << "test"
                                       << "https://test.svc-example.cn/fusion-api" << QByteArray();
    }

    void endpointAddress()
    {
        QFETCH(QString, product);
        QFETCH(QString, region);
        QFETCH(QString, address);
        QFETCH(QByteArray, body);

        InstallerRequest request{product, "latest", "windows", "x64", "en", region};
        QCOMPARE(InstallerApi::endpointAddress(request), address);
        QCOMPARE(InstallerApi::requestBody(product), body);
        QCOMPARE(InstallerApi::sendsJsonBody(product), !body.isEmpty());
    }

    void serviceUrlSettingReplacesHost()
    {
        // The setting replaces scheme, host and port, so the region "cn" leaves no trace in the
        // address, while the product's path stays. No cleanup is needed, since init() unsets the
        // variable before the next test.
        qputenv("ZORV_SERVICE_URL", "http://127.0.0.1:8123");
        InstallerRequest request{"ZorvLauncher", "latest", "windows", "x64", "en", "cn"};
        QCOMPARE(InstallerApi::endpointAddress(request),
                 QStringLiteral("http://127.0.0.1:8123/fusion-api/launcher/getOnlineInstaller"));
    }

    void parseAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("md5");

        // Builds a whole answer around data. An entry in top replaces the field of that name, and
        // a null entry removes it, so this helper cannot produce a field whose value is a real
        // JSON null.
        const auto answer = [](const QJsonObject &data, const QJsonObject &top = {}) {
            QJsonObject root{{"code", 0}, {"success", true}, {"msg", "ok"}, {"data", data}};
            for (auto it = top.begin(); it != top.end(); ++it) {
                if (it.value().isNull())
                    root.remove(it.key());
                else
                    root.insert(it.key(), it.value());
            }
            return QJsonDocument(root).toJson(QJsonDocument::Compact);
        };
        const QJsonObject good{{"installerDownloadUrl", "https://cdn.example/dl/Setup-2.1.exe"},
                               {"installerSize", 12345},
                               {"installerMd5", "ABCDEF0123456789abcdef0123456789"},
                               {"installerVersion", "2.1"}};
        // Copies the good data with one field changed, or without that field when the value is
        // Undefined. The good object itself stays as it is for the later rows.
        const auto with = [&](const char *key, const QJsonValue &v) {
            QJsonObject d = good;
            if (v.isUndefined())
                d.remove(key);
            else
                d.insert(key, v);
            return d;
        };

        // A value must have exactly its column's type, hence qint64(12345) and not a plain int;
        // string literals are taken as QString. The digest mixes upper and lower case to show that
        // it is passed on unchanged.
        QTest::newRow("good") << answer(good) << true << "Setup-2.1.exe" << qint64(12345)
                              << "ABCDEF0123456789abcdef0123456789";
        QTest::newRow("size as text") << answer(with("installerSize", "12345")) << true << "Setup-2.1.exe"
                                      << qint64(12345) << good["installerMd5"].toString();
        // The size is optional: when missing or unreadable it becomes 0 and the answer still
        // counts.
        QTest::newRow("size missing") << answer(with("installerSize", QJsonValue::Undefined)) << true
                                      << "Setup-2.1.exe" << qint64(0) << good["installerMd5"].toString();
        QTest::newRow("size not a number") << answer(with("installerSize", "lots")) << true << "Setup-2.1.exe"
                                           << qint64(0) << good["installerMd5"].toString();
        // 5368709120 is 5 * 2^30, more than 32 bits can hold. JSON numbers are doubles, which hold
        // whole numbers exactly up to 2^53, so nothing is lost on the way.
        QTest::newRow("size beyond 32 bits")
            << answer(with("installerSize", 5368709120.0)) << true << "Setup-2.1.exe" << qint64(5368709120)
            << good["installerMd5"].toString();
        // The fields are filled in even though the answer is refused, so a caller must go by the
        // return value and not by what info holds.
        QTest::newRow("negative size") << answer(with("installerSize", -1)) << false << "Setup-2.1.exe"
                                       << qint64(-1) << good["installerMd5"].toString();
        QTest::newRow("md5 missing") << answer(with("installerMd5", QJsonValue::Undefined)) << true
                                     << "Setup-2.1.exe" << qint64(12345) << QString();
        // With no last path part to use, the name is made from the version, 2.1.
        QTest::newRow("url ends in slash")
            << answer(with("installerDownloadUrl", "https://cdn.example/dl/")) << true << "installer_2.1.exe"
            << qint64(12345) << good["installerMd5"].toString();
        QTest::newRow("url empty") << answer(with("installerDownloadUrl", "")) << false << QString()
                                   << qint64(12345) << good["installerMd5"].toString();
        QTest::newRow("url missing") << answer(with("installerDownloadUrl", QJsonValue::Undefined)) << false
                                     << QString() << qint64(12345) << good["installerMd5"].toString();
        // An address that points to a local file is refused, though a name could still be read
        // from it.
        QTest::newRow("local file url") << answer(with("installerDownloadUrl", "file:///etc/passwd")) << false
                                        << "passwd" << qint64(12345) << good["installerMd5"].toString();

        // Marks a top-level field to be left out by the answer helper above. From here on, the
        // refused answers leave info untouched: empty name, size 0 and empty digest.
        const QJsonValue drop = QJsonValue::Null;
        QTest::newRow("code not 0") << answer(good, {{"code", 500}}) << false << QString() << qint64(0)
                                    << QString();
        QTest::newRow("success false")
            << answer(good, {{"success", false}}) << false << QString() << qint64(0) << QString();
        // success must be there and be a real boolean, as the text "true" in the next row is
        // refused too. A missing code is let through; only a code other than 0 is an error.
        QTest::newRow("success missing")
            << answer(good, {{"success", drop}}) << false << QString() << qint64(0) << QString();
        QTest::newRow("success as text")
            << answer(good, {{"success", "true"}}) << false << QString() << qint64(0) << QString();
        QTest::newRow("code missing") << answer(good, {{"code", drop}}) << true << "Setup-2.1.exe"
                                      << qint64(12345) << good["installerMd5"].toString();
        QTest::newRow("data missing")
            << answer(good, {{"data", drop}}) << false << QString() << qint64(0) << QString();
        QTest::newRow("data empty") << answer(QJsonObject()) << false << QString() << qint64(0) << QString();
        QTest::newRow("data not an object")
            << answer(good, {{"data", "x"}}) << false << QString() << qint64(0) << QString();
        QTest::newRow("not json") << QByteArray("<html>busy</html>") << false << QString() << qint64(0)
                                  << QString();
        QTest::newRow("empty body") << QByteArray() << false << QString() << qint64(0) << QString();
    }

    void parseAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, fileName);
        QFETCH(qint64, size);
        QFETCH(QString, md5);

        // A new info for each row, so its defaults show where parseAnswer() wrote nothing.
        InstallerInfo info;
        QCOMPARE(InstallerApi::parseAnswer(body, info), ok);
        QCOMPARE(info.fileName, fileName);
        QCOMPARE(info.size, size);
        QCOMPARE(info.md5, md5);
    }

    void hostileFileNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("fileName");

        QTest::newRow("plain") << "https://h/a/Setup.exe"
                               << "1"
                               << "Setup.exe";
        QTest::newRow("encoded space") << "https://h/a/My%20Setup.exe"
                                       << "1"
                                       << "My Setup.exe";
        // Only the path of the address counts, so the dots and slashes in the query never reach
        // the name.
        QTest::newRow("query ignored") << "https://h/a/Setup.exe?name=../../x"
                                       << "1"
                                       << "Setup.exe";
        // A last part of "." or ".." names a folder and not a file, so the name built from the
        // version is used. The encoded form below must be decoded first to be caught.
        QTest::newRow("dot-dot") << "https://h/a/.."
                                 << "1"
                                 << "installer_1.exe";
        QTest::newRow("encoded dot-dot") << "https://h/a/%2e%2e"
                                         << "1"
                                         << "installer_1.exe";
        QTest::newRow("dot") << "https://h/a/."
                             << "1"
                             << "installer_1.exe";
        // The part is decoded before it is split: "..%2F..%2Fevil.exe" becomes "../../evil.exe",
        // and only what follows the last slash is kept.
        QTest::newRow("encoded slash keeps last part") << "https://h/a/..%2F..%2Fevil.exe"
                                                       << "1"
                                                       << "evil.exe";
        // A backslash is not treated as a separator to cut at; it makes the whole name unusable.
        // The same goes for control characters and the colon in the rows below.
        QTest::newRow("encoded backslash") << "https://h/a/..%5C..%5Cevil.exe"
                                           << "1"
                                           << "installer_1.exe";
        QTest::newRow("raw backslash") << "https://h/a/..\\evil.exe"
                                       << "1"
                                       << "installer_1.exe";
        QTest::newRow("NUL") << "https://h/a/evil.exe%00.txt"
                             << "1"
                             << "installer_1.exe";
        QTest::newRow("newline") << "https://h/a/evil%0A.exe"
                                 << "1"
                                 << "installer_1.exe";
        QTest::newRow("DEL") << "https://h/a/evil%7F.exe"
                             << "1"
                             << "installer_1.exe";
        QTest::newRow("drive or stream") << "https://h/a/C%3Aevil.exe"
                                         << "1"
                                         << "installer_1.exe";
        QTest::newRow("no path") << "https://h"
                                 << "1"
                                 << "installer_1.exe";
        // In the version, slashes and backslashes become underscores: "../../x\y" turns into
        // ".._.._x_y". The dots may stay, because without a separator they are just characters in
        // a single name.
        QTest::newRow("hostile version") << "https://h/"
                                         << "../../x\\y"
                                         << "installer_.._.._x_y.exe";
        // Here the control character is replaced by an underscore, whereas one in the address
        // makes the code drop the name altogether.
        QTest::newRow("control in version") << "https://h/" << QString("1\n2") << "installer_1_2.exe";
        QTest::newRow("empty version") << "https://h/"
                                       << ""
                                       << "installer_.exe";
    }

    void hostileFileNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, fileName);

        const QString name = InstallerApi::installerFileName(url, version);
        QCOMPARE(name, fileName);

        // Whatever the expected names above say, the joined path must lie directly in the target.
        // A name of "../x" would be cleaned to "/srv/x", whose folder is "/srv", and fail. This
        // works on the path text alone, so the folder need not exist.
        const QString target = QStringLiteral("/srv/target");
        const QString joined = QDir::cleanPath(QDir(target).filePath(name));
        QCOMPARE(QFileInfo(joined).absolutePath(), target);
    }
};

ZORV_TEST_GUILESS_MAIN(TestInstallerApi)
#include "tst_installer_api.moc"
