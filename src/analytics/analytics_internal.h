#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <string>

namespace sensors_analytics {
class PropertiesNode;
struct HttpProxy;
}

// Pieces of the facade that its tests reach directly.
namespace Analytics::detail {

struct Values
{
    QString region;
    QString appVersion;
    QString platformType;
    QString cid;
    QString sessionId;
};

// The values stored by the last init (empty before it).
const Values &values();

// init with a given CID instead of the stored client identifier.
bool initWithCid(const QString &region, const QString &appVersion, const QString &platformType,
                 const QString &cid);

// Sensors server for a lower-case region: the test URL for "test" and
// "pre", the production URL for "cn" and "cn2", otherwise empty.
QString sensorsServerUrl(const QString &region);

QUrl ga4Url();
QJsonObject ga4Params(const QVariantMap &properties, const Values &values);
QByteArray ga4Body(const QString &eventName, const QVariantMap &properties, const Values &values);

sensors_analytics::PropertiesNode toPropertiesNode(const QVariantMap &properties);

// The proxy of a Sensors upload to url: the one every other request of the
// program takes there.
sensors_analytics::HttpProxy sensorsProxyFor(const std::string &url);

} // namespace Analytics::detail
