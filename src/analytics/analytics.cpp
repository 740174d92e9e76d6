/*
 * Routes usage events to one of two services and manages the Sensors client's lifetime. init
 * stores the shared values in g_values, starts the client and registers the properties common to
 * its events. track then picks the service by the stored region: "usa" goes to sendGa4Event, which
 * reads the same values through detail::values(), and other regions go to the client. g_started
 * tells the handler of aboutToQuit whether there is a client to end.
 */
#include "analytics.h"

#include "analytics_internal.h"
#include "app_environment.h"
#include "build_settings.h"
#include "sensors_analytics.h"
#include "system_utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QUuid>

namespace Analytics {

namespace {

constexpr int kMaxStagedRecords = 200;
const char kIdentityKey[] = "identity_render_cid";

detail::Values g_values;
// Becomes null when the application object is destroyed, so a later application gets a connection
// of its own.
QPointer<QCoreApplication> g_shutdownConnectedTo;
bool g_started = false;

void shutdownIfStarted()
{
    // The connection can exist before init has succeeded, and shutdown may already have been
    // called directly; in both cases the quit does nothing here.
    if (g_started)
        shutdown();
}

} // namespace

void connectShutdown()
{
    QCoreApplication *app = QCoreApplication::instance();
    // Repeated calls for the same application keep the first connection, and with it its place
    // among the aboutToQuit handlers, which run in the order they were connected.
    if (!app || g_shutdownConnectedTo == app)
        return;
    QObject::connect(app, &QCoreApplication::aboutToQuit, &shutdownIfStarted);
    g_shutdownConnectedTo = app;
}

namespace detail {

const Values &values()
{
    return g_values;
}

QString sensorsServerUrl(const QString &region)
{
    if (region == QLatin1String("test") || region == QLatin1String("pre"))
        return BuildSettings::sensorsUrlTest();
    if (region == QLatin1String("cn") || region == QLatin1String("cn2"))
        return BuildSettings::sensorsUrlProduction();
    return QString();
}

bool initWithCid(const QString &region, const QString &appVersion, const QString &platformType,
                 const QString &cid)
{
    // Stored before the client starts, so GA4 events have their values even if that start fails.
    // The region is normalised for the exact comparisons made later: " USA " becomes "usa".
    g_values.region = region.trimmed().toLower();
    g_values.appVersion = appVersion;
    g_values.platformType = platformType;
    g_values.cid = cid;
    // A new id for each init; the GA4 events sent until the next init share it.
    g_values.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);

    const QString env = AppEnvironment::analyticsRegionLabel(g_values.region);
    const QString serverUrl = sensorsServerUrl(g_values.region);

    if (!sensors_analytics::Sdk::init(std::string(), serverUrl.toStdString(), cid.toStdString(), false,
                                      kMaxStagedRecords)) {
        qWarning() << "Failed to initialize Analytics SDK";
        return false;
    }

    // Set before init returns, so the first tracked event already finds its proxy.
    sensors_analytics::Sdk::setProxyResolver(&detail::sensorsProxyFor);
    sensors_analytics::Sdk::bindIdentity(kIdentityKey, cid.toStdString());
    sensors_analytics::PropertiesNode common;
    common.setString("cid", cid.toStdString());
    common.setString("app_version", appVersion.toStdString());
    common.setString("platform_type", platformType.toStdString());
    common.setString("env", env.toStdString());
    sensors_analytics::Sdk::registerCommonProperties(common);

    qInfo() << "Analytics SDK initialized successfully";
    qInfo() << "Region:" << g_values.region << "Env:" << env;
    qInfo() << "CID:" << cid;
    qInfo() << "Platform:" << platformType << "Version:" << appVersion;
    qInfo() << "URL:" << serverUrl;

    g_started = true;
    connectShutdown();
    return true;
}

sensors_analytics::PropertiesNode toPropertiesNode(const QVariantMap &properties)
{
    sensors_analytics::PropertiesNode node;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const std::string key = it.key().toStdString();
        const QVariant &value = it.value();
        // Only these three types keep their kind. A qlonglong 5000000000 is sent as the text
        // "5000000000", and a value that has no text form becomes an empty text.
        switch (value.userType()) {
        case QMetaType::Bool:
            node.setBool(key, value.toBool());
            break;
        case QMetaType::Int:
            node.setInteger(key, value.toInt());
            break;
        case QMetaType::Double:
            node.setDouble(key, value.toDouble());
            break;
        default:
            // Texts and everything else (64-bit integers among them) as text.
            node.setString(key, value.toString().toStdString());
            break;
        }
    }
    return node;
}

} // namespace detail

bool init(const QString &region, const QString &appVersion, const QString &platformType)
{
    return detail::initWithCid(region, appVersion, platformType, SystemUtils::getCid());
}

void track(const QString &eventName, const QVariantMap &properties)
{
    if (g_values.region == QLatin1String("usa")) {
        sendGa4Event(eventName, properties);
        return;
    }

    sensors_analytics::Sdk::track(eventName.toStdString(), detail::toPropertiesNode(properties));
    // Sends the staged event now, on the calling thread, so track returns only after the attempt.
    sensors_analytics::Sdk::flush();
    qDebug() << "Sensors event sent:" << eventName << "with" << properties.size() << "properties";
}

void shutdown()
{
    // Cleared first, so that a later aboutToQuit does not shut the client down again.
    g_started = false;
    sensors_analytics::Sdk::shutdown();
    qInfo() << "Analytics SDK shutdown";
}

} // namespace Analytics
