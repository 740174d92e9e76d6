/*
 * Turns an installer request into an address and a POST body, and the service's answer into an
 * InstallerInfo. The product table decides both the path and whether a body is sent, so the two
 * agree for one product. On the way back, parseAnswer refuses step by step and gets the local file
 * name from installerFileName. The functions keep no state between calls.
 */
#include "installer_api.h"

#include "app_environment.h"
#include "product_table.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QVariant>

namespace InstallerApi {

namespace {

// Characters that turn a name into a path or into something else than a
// plain file on one of the systems the installer lands on.
bool isUnsafeChar(QChar c)
{
    const ushort u = c.unicode();
    if (u < 0x20 || u == 0x7f)
        return true;
    switch (u) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return false;
    }
}

// The two dot names need a test of their own: each of their characters is harmless, yet they name
// folders.
bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (isUnsafeChar(c))
            return false;
    }
    return true;
}

QString neutralised(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (isUnsafeChar(c))
            c = QLatin1Char('_');
    }
    return out;
}

} // namespace

QString endpointAddress(const InstallerRequest &request)
{
    // Lower case makes "EU" and "eu" ask for the same host.
    const QString host = AppEnvironment::apiHost(request.region.toLower());
    QString address = QStringLiteral("%1/fusion-api").arg(host);
    // Any other product goes to the bare address.
    if (const Products::Product *product = Products::find(request.product))
        address += product->endpointPath;
    return address;
}

bool sendsJsonBody(const QString &product)
{
    const Products::Product *row = Products::find(product);
    return row && row->sendsOsType;
}

QByteArray requestBody(const QString &product)
{
    if (!sendsJsonBody(product))
        return {};
    QJsonObject body;
    body.insert(QStringLiteral("osType"), 0);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QString installerFileName(const QString &downloadUrl, const QString &version)
{
    if (!downloadUrl.isEmpty()) {
        // Decoding comes before the split, so that an encoded separator cannot stay in the name: a
        // path and query of "/a/b%2Fsetup.exe?x=1" give "setup.exe".
        const QString path = QUrl(downloadUrl, QUrl::TolerantMode).path(QUrl::FullyDecoded);
        // Without a slash lastIndexOf gives -1 and the whole path is taken; a trailing slash
        // leaves an empty name, which is refused next.
        const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (isPlainFileName(last))
            return last;
    }
    // Version "2.1/3" gives "installer_2.1_3.exe".
    return QStringLiteral("installer_%1.exe").arg(neutralised(version));
}

bool parseAnswer(const QByteArray &body, InstallerInfo &info)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qDebug() << "JSON parse error:" << parseError.errorString();
        return false;
    }

    const QJsonObject root = doc.object();
    // A missing code counts as 0 but a missing success as false, so an empty object, or an answer
    // that is an array, is refused.
    const int code = root.value(QLatin1String("code")).toInt(0);
    const bool success = root.value(QLatin1String("success")).toBool(false);
    const QString message = root.value(QLatin1String("msg")).toString();
    if (code != 0 || !success) {
        qDebug() << "API returned error - Code:" << code << "Message:" << message;
        return false;
    }

    const QJsonObject data = root.value(QLatin1String("data")).toObject();
    if (data.isEmpty()) {
        qDebug() << "API response data field is empty";
        return false;
    }

    // Filled before the final verdict, so the fields of info can be relied on only after a true
    // return.
    info.downloadUrl = data.value(QLatin1String("installerDownloadUrl")).toString();
    bool sizeOk = false;
    // Through QVariant the size may come as a number or as text such as "1048576"; one that cannot
    // be converted becomes 0, which still passes the last check.
    info.size = data.value(QLatin1String("installerSize")).toVariant().toLongLong(&sizeOk);
    if (!sizeOk)
        info.size = 0;
    info.md5 = data.value(QLatin1String("installerMd5")).toString();
    info.version = data.value(QLatin1String("installerVersion")).toString();
    info.fileName =
        info.downloadUrl.isEmpty() ? QString() : installerFileName(info.downloadUrl, info.version);

    qDebug() << "Parsed download info:"
             << "URL:" << info.downloadUrl << "Size:" << info.size << "MD5:" << info.md5
             << "Version:" << info.version << "FileName:" << info.fileName;

    // Anything but a web address (file:, qrc:, data:) would let the service
    // pick local files as "installers".
    const QString scheme = QUrl(info.downloadUrl, QUrl::TolerantMode).scheme().toLower();
    const bool webAddress = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    return !info.downloadUrl.isEmpty() && webAddress && info.size >= 0;
}

} // namespace InstallerApi
