#include "recording_proxy.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

// zorv_ntlm_proxy PORT_FILE DOMAIN USER PASSWORD [negotiate]
//
// The test proxy with Windows sign-in as a program of its own, for the
// Windows build under Wine (scripts/test-windows.sh): it knows one account,
// offers NTLM (and Negotiate beside it with "negotiate"), resolves
// zorv-service.test to 127.0.0.1, writes its port to PORT_FILE and prints
// each request ("request CONNECT host:port") and each sign-in ("signin NTLM
// CORP\user ok" or "... refused") on a line of its own.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: zorv_ntlm_proxy PORT_FILE DOMAIN USER PASSWORD [negotiate]\n");
        return 2;
    }
    RecordingProxy proxy;
    if (!proxy.start())
        return 1;
    proxy.requireWindowsSignIn({{args[2], args[3], args[4]}}, args.value(5) == QLatin1String("negotiate"));
    proxy.addLoopbackName(QStringLiteral("zorv-service.test"));
    QFile portFile(args[1]);
    if (!portFile.open(QIODevice::WriteOnly) || portFile.write(QByteArray::number(proxy.port())) <= 0)
        return 1;
    portFile.close();

    int requestsShown = 0;
    int signInsShown = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QList<ProxiedRequest> requests = proxy.requests();
        for (; requestsShown < requests.size(); ++requestsShown) {
            const ProxiedRequest &r = requests[requestsShown];
            std::printf("request %s %s\n", qPrintable(r.method), qPrintable(r.target));
        }
        const QList<ProxySignIn> signIns = proxy.signIns();
        for (; signInsShown < signIns.size(); ++signInsShown) {
            const ProxySignIn &s = signIns[signInsShown];
            std::printf("signin %s %s\\%s %s\n", qPrintable(s.scheme), qPrintable(s.domain), qPrintable(s.user),
                        s.accepted ? "ok" : "refused");
        }
        std::fflush(stdout);
    });
    poll.start(100);
    return app.exec();
}
