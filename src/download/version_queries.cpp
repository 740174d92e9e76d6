/*
 * Keeps one open lookup per product in m_open and turns its finish into an answered signal. Asking
 * again or dropping all takes the entry out and silences the lookup. Either way the lookup is
 * deleted through the event loop.
 */
#include "version_queries.h"

#include "installer_lookup.h"
#include "network_access.h"

#include <QNetworkAccessManager>

VersionQueries::VersionQueries(int transferTimeoutMs, QObject *parent)
    : QObject(parent), m_transferTimeoutMs(transferTimeoutMs)
{
}

VersionQueries::~VersionQueries()
{
    dropAll();
}

void VersionQueries::ask(const InstallerRequest &request)
{
    if (InstallerLookup *earlier = m_open.take(request.product))
        drop(earlier);
    auto *lookup = new InstallerLookup(request, this);
    // Goes with the lookup, and its reply with it.
    QNetworkAccessManager *network = NetworkAccess::createManager(lookup);
    network->setTransferTimeout(m_transferTimeoutMs);
    // Like a browser, but never from https to http.
    network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Registered and connected before start(), so that even a finish emitted during start() finds
    // its entry.
    m_open.insert(request.product, lookup);
    connect(lookup, &InstallerLookup::finished, this, [this, lookup] { onLookupFinished(lookup); });
    lookup->start(network);
}

void VersionQueries::onLookupFinished(InstallerLookup *lookup)
{
    const QString product = lookup->request().product;
    if (m_open.value(product) != lookup)
        return;
    // Removed before the emit, so a slot that asks about this product again starts afresh.
    m_open.remove(product);
    lookup->deleteLater();
    VersionAnswer answer;
    answer.request = lookup->request();
    answer.ok = lookup->result().ok;
    answer.error = lookup->result().error;
    answer.info = lookup->result().info;
    emit answered(answer);
}

void VersionQueries::dropAll()
{
    const QList<InstallerLookup *> open = m_open.values();
    m_open.clear();
    for (InstallerLookup *lookup : open)
        drop(lookup);
}

void VersionQueries::drop(InstallerLookup *lookup)
{
    // Deletion waits for the event loop, and a lookup finishing before then must not reach
    // onLookupFinished().
    disconnect(lookup, nullptr, this, nullptr);
    lookup->deleteLater();
}
