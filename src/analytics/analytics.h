#pragma once

#include <QString>
#include <QVariantMap>

// Usage events of window mode. The region "usa" reports to GA4 (one POST per
// event, asynchronous); every other region stages events with the Sensors
// Analytics client, which sends them synchronously on the calling thread.
// All operations belong to the GUI thread.
namespace Analytics {

// Stores the values every event carries and starts the Sensors client.
// Returns false when the client refused to start (empty or oversized CID);
// GA4 events still go out with the stored values then.
bool init(const QString &region, const QString &appVersion, const QString &platformType);

void track(const QString &eventName, const QVariantMap &properties);

// The GA4 branch of track; exposed for callers that must reach GA4 directly.
void sendGa4Event(const QString &eventName, const QVariantMap &properties);

// Ends the Sensors client; init connects it to QCoreApplication::aboutToQuit.
void shutdown();

// Makes the connection of init now, so that the shut-down comes before the
// aboutToQuit handlers connected later even when init itself comes after
// them. It then runs only if init has succeeded by the time of the quit.
void connectShutdown();

} // namespace Analytics
