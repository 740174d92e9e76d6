/*
 * Builds GA4 events and posts them without blocking the caller. sendGa4Event combines the URL from
 * ga4Url with the JSON from ga4Body, whose parameters ga4Params merges from the caller's
 * properties and the values stored by init. Each event has its own network manager, released
 * together with the reply once the request ends. Error texts pass through withoutSecret before
 * they are logged.
 */
#include "analytics.h"

#include "analytics_internal.h"
#include "build_settings.h"
#include "network_access.h"
#include "network_proxy.h"
#include "system_utils.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace Analytics {

namespace {

constexpr int kTransferTimeoutMs = 3000;

// The Linux build reports its own system rather than pretending to be Windows.
QString osName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Windows");
#else
    return QStringLiteral("Linux");
#endif
}

// Qt puts the request URL, API secret included, into some error texts.
QString withoutSecret(QString text, const QUrl &url)
{
    // The whole URL is replaced first, in its readable and then its percent-encoded form, cutting
    // off the query. Replacing the bare secret earlier would change the URL in the text, and these
    // searches would no longer match.
    text.replace(url.toString(), url.toString(QUrl::RemoveQuery));
    text.replace(QString::fromLatin1(url.toEncoded()), url.toString(QUrl::RemoveQuery));
    const QString secret = BuildSettings::ga4ApiSecret();
    // Replacing an empty text would insert the placeholder between all the characters.
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("<secret>"));
    return text;
}

} // namespace

namespace detail {

QUrl ga4Url()
{
    // One arg call with three values fills the places in a single pass, so a "%2" inside a value
    // is not taken for a place.
    return QUrl(QStringLiteral("%1?api_secret=%2&measurement_id=%3")
                    .arg(BuildSettings::ga4Endpoint(), BuildSettings::ga4ApiSecret(),
                         BuildSettings::ga4MeasurementId()));
}

QJsonObject ga4Params(const QVariantMap &properties, const Values &values)
{
    QJsonObject params;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const QVariant &value = it.value();
        switch (value.userType()) {
        case QMetaType::Bool:
            // Flags go out as numbers: true becomes 1 and false becomes 0, unlike the Sensors
            // properties, which keep them as booleans.
            params.insert(it.key(), value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
            params.insert(it.key(), value.toInt());
            break;
        case QMetaType::Double:
            params.insert(it.key(), value.toDouble());
            break;
        default:
            params.insert(it.key(), value.toString());
            break;
        }
    }

    // Inserted after the caller's properties, and insert replaces an existing key, so a property
    // named "version" or "session_id" gives way to the value set here.
    params.insert(QStringLiteral("os_name"), osName());
    params.insert(QStringLiteral("os_version"), SystemUtils::osVersionString());
    params.insert(QStringLiteral("installer_version"), values.appVersion);
    params.insert(QStringLiteral("platform_type"), values.platformType);
    params.insert(QStringLiteral("engagement_time_msec"), QStringLiteral("1"));
    params.insert(QStringLiteral("session_id"), values.sessionId);
    params.insert(QStringLiteral("version"), values.appVersion);
    params.insert(QStringLiteral("local_language"), QLocale().name());
    params.insert(QStringLiteral("pro_type"), 0);
    params.insert(QStringLiteral("user_login_identity"), 0);
    // Exactly one of the two team keys is sent. A direct call of sendGa4Event in a region other
    // than "usa" gets cn_team_id.
    params.insert(values.region == QLatin1String("usa") ? QStringLiteral("global_team_id")
                                                        : QStringLiteral("cn_team_id"),
                  0);
    return params;
}

QByteArray ga4Body(const QString &eventName, const QVariantMap &properties, const Values &values)
{
    const QJsonObject event{{QStringLiteral("name"), eventName},
                            {QStringLiteral("params"), ga4Params(properties, values)}};
    // The events are a list even for one event:
    // {"client_id":"c1","events":[{"name":"start","params":{...}}]}.
    const QJsonObject body{{QStringLiteral("client_id"), values.cid},
                           {QStringLiteral("events"), QJsonArray{event}}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace detail

void sendGa4Event(const QString &eventName, const QVariantMap &properties)
{
    auto *manager = NetworkAccess::createManager();
    QNetworkRequest request(detail::ga4Url());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A stalled transfer is aborted after 3000 ms; finished is still emitted then, so the clean-up
    // below runs in that case too.
    request.setTransferTimeout(kTransferTimeoutMs);

    QNetworkReply *reply = manager->post(request, detail::ga4Body(eventName, properties, detail::values()));
    // The lambda runs after this function has returned, so it captures the pointers and the event
    // name by value.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, manager, eventName] {
        if (reply->error() != QNetworkReply::NoError)
            qWarning() << "Failed to send GA4 event:" << eventName
                       << withoutSecret(NetworkProxy::failureText(reply), reply->url());
        else
            qDebug() << "GA4 event sent successfully:" << eventName;
        // Deletion is deferred because this runs inside a signal of the reply, which belongs to
        // the manager.
        reply->deleteLater();
        manager->deleteLater();
    });
}

} // namespace Analytics
