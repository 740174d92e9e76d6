#pragma once

#include "download_manager.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// One request to the installer-information service and its judged answer.
// It owns its reply and emits finished once; deleting it before then ends
// the request without a report (the reply is deleted, not aborted: an abort
// can meet an error the network layer has already queued for the reply, and
// Qt then warns that it was told of two).
class InstallerLookup final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InstallerLookup)

public:
    struct Result
    {
        bool ok = false;
        QString error; // the text of apiError when not ok
        InstallerInfo info;
    };

    explicit InstallerLookup(const InstallerRequest &request, QObject *parent = nullptr);
    ~InstallerLookup() override;

    // Sends the request through the given manager.
    void start(QNetworkAccessManager *network);

    const InstallerRequest &request() const { return m_request; }
    const Result &result() const { return m_result; }

signals:
    void finished();

private:
    void onReadyRead();
    void onReplyFinished();

    InstallerRequest m_request;
    // The reply belongs to the manager's network access, which may go
    // first when the manager and its children are destroyed together (a
    // finished lookup waits for its deferred deletion as a child).
    QPointer<QNetworkReply> m_reply;
    bool m_tooLarge = false;
    Result m_result;
};
