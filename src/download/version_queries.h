#pragma once

#include "download_manager.h"

#include <QHash>
#include <QObject>
#include <QString>

class InstallerLookup;

// The service's answer to one version query.
struct VersionAnswer
{
    InstallerRequest request;
    bool ok = false;
    QString error; // the text of apiError when not ok
    InstallerInfo info;
};

// Asks the installer-information service which version of each product is
// on offer. Each product's question is a lookup of its own, sent at once and
// answered once, so a failed, slow or silent one holds back none of the
// others; each goes out on a network manager of its own, so no two share a
// connection or a proxy's authentication (Qt warns of such a share with the
// proxy's user name in the text). Asking about a product again replaces its
// open question, which then reports nothing.
class VersionQueries final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VersionQueries)

public:
    // A lookup that receives nothing for transferTimeoutMs fails.
    explicit VersionQueries(int transferTimeoutMs, QObject *parent = nullptr);
    ~VersionQueries() override;

    void ask(const InstallerRequest &request);
    // The open questions go unanswered.
    void dropAll();
    int openQuestions() const { return int(m_open.size()); }

signals:
    void answered(const VersionAnswer &answer);

private:
    void onLookupFinished(InstallerLookup *lookup);
    void drop(InstallerLookup *lookup);

    int m_transferTimeoutMs = 0;
    // By product identifier.
    QHash<QString, InstallerLookup *> m_open;
};
