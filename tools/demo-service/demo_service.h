#pragma once

#include "demo_catalog.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The installer-information service of the maker, in small, for the demo:
// on 127.0.0.1 only, it answers the Launcher lookup (POST with the JSON body
// {"osType":0}) and the Render lookup (POST) with the catalogue's address,
// size, MD5 and version, serves the installers themselves (streamed from
// disk, optionally at a limited rate), and accepts the usage events of the
// analytics clients so that a demo never reaches a real collector.
class DemoService final
{
public:
    explicit DemoService(DemoCatalog catalog, int rateKiBPerSecond = 0);
    ~DemoService();
    DemoService(const DemoService &) = delete;
    DemoService &operator=(const DemoService &) = delete;

    // Binds 127.0.0.1:port (0: a free port) and returns the port, or 0.
    int bind(int port);
    QString baseUrl() const;
    // Answers requests until stop(); false when it could not listen.
    bool serve();
    // Safe from any thread; a serve() that has not begun yet is not ended by it.
    void stop();
    bool isRunning() const;

    // Receives one line per request and per lookup answer.
    void setLogger(std::function<void(const std::string &)> logger);

private:
    void lookup(const QString &product, const httplib::Request &req, httplib::Response &res);
    void download(const httplib::Request &req, httplib::Response &res);
    void log(const std::string &line) const;

    DemoCatalog m_catalog;
    std::unique_ptr<httplib::Server> m_server;
    int m_bytesPerSecond = 0;
    int m_port = 0;
    std::function<void(const std::string &)> m_logger;
    std::shared_ptr<std::atomic_bool> m_stopping = std::make_shared<std::atomic_bool>(false);
};
