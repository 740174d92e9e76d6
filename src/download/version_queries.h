#pragma once

#include "download_manager.h"

#include <QHash>
#include <QObject>
#include <QString>

class InstallerLookup;
class QNetworkAccessManager;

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
// others. Asking about a product again replaces its open question, which
// then reports nothing.
class VersionQueries final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VersionQueries)

public:
    explicit VersionQueries(QObject *parent = nullptr);
    ~VersionQueries() override;

    void ask(QNetworkAccessManager *network, const InstallerRequest &request);
    // The open questions go unanswered.
    void dropAll();
    int openQuestions() const { return int(m_open.size()); }

signals:
    void answered(const VersionAnswer &answer);

private:
    void onLookupFinished(InstallerLookup *lookup);
    void drop(InstallerLookup *lookup);

    // By product identifier.
    QHash<QString, InstallerLookup *> m_open;
};
