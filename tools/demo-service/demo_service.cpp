/*
 * Answers installer lookups and downloads over HTTP from a catalogue fixed at construction. The
 * constructor registers the routes; bind() then has to succeed before serve(), which blocks until
 * stop(). A lookup reply carries a URL built from the bound port and the entry's urlPath, and a
 * GET of that URL reaches download(), which finds the same entry by its path and streams the file.
 * httplib runs the handlers on worker threads: they only read the catalogue, rate and port, and
 * m_stopping is atomic because downloads poll it while another thread may set it.
 */
#include "demo_service.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr size_t kMaxRequestBody = 1024 * 1024;

const std::string kLauncherLookup = "/fusion-api/launcher/getOnlineInstaller";
const std::string kRenderLookup = "/fusion-api/setup/getOnlineInstaller";
const std::string kUnknownLookup = "/fusion-api";

void answerJson(httplib::Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// The code in the body is separate from the HTTP status: an unpublished product gets status 200
// with code 404, while a malformed Launcher request gets 400 in both.
QJsonObject failure(int code, const QString &message)
{
    return {
        {QStringLiteral("code"), code}, {QStringLiteral("success"), false}, {QStringLiteral("msg"), message}};
}

// The Launcher endpoint wants to know the operating system; 0 is Windows.
QString launcherBodyProblem(const httplib::Request &req)
{
    // rfind() with position 0 is a prefix test, so "application/json; charset=utf-8" passes as
    // well.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
        return QStringLiteral("Content-Type must be application/json");
    QJsonParseError error;
    const QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    const QJsonValue osType = body.object().value(QStringLiteral("osType"));
    // object() is empty for a document that is not an object, which leaves osType undefined and
    // isDouble() false. {"osType":0} passes; {"osType":"0"} and {} are refused.
    if (error.error != QJsonParseError::NoError || !body.isObject() || !osType.isDouble() ||
        osType.toDouble() != 0)
        return QStringLiteral("the body must be the JSON object {\"osType\":0}");
    return {};
}

// Owns one file descriptor. fd is negative when open() failed, and the destructor then closes
// nothing. Copying is ruled out because two owners would close the same descriptor twice.
struct OpenFile
{
    explicit OpenFile(const QString &path) : fd(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    int fd = -1;
};

} // namespace

// A negative rate becomes 0, which download() takes as no limit; 64 KiB/s is kept as 65536 bytes
// per second.
DemoService::DemoService(DemoCatalog catalog, int rateKiBPerSecond)
    : m_catalog(std::move(catalog)), m_server(std::make_unique<httplib::Server>()),
      m_bytesPerSecond(std::max(0, rateKiBPerSecond) * 1024)
{
    httplib::Server &server = *m_server;
    server.set_payload_max_length(kMaxRequestBody);

    server.Post(kLauncherLookup, [this](const httplib::Request &req, httplib::Response &res) {
        lookup(QStringLiteral("zorvlauncher"), req, res);
    });
    server.Post(kRenderLookup, [this](const httplib::Request &req, httplib::Response &res) {
        lookup(QStringLiteral("zorvrender"), req, res);
    });
    // Any other product is looked up at the bare address, which knows none.
    server.Post(kUnknownLookup, [](const httplib::Request &, httplib::Response &res) {
        answerJson(res, 200, failure(404, QStringLiteral("unknown product")));
    });
    const auto postOnly = [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Allow", "POST");
        answerJson(res, 405, failure(405, QStringLiteral("lookups are POST requests")));
    };
    for (const std::string &path : {kLauncherLookup, kRenderLookup, kUnknownLookup}) {
        server.Get(path, postOnly);
        server.Put(path, postOnly);
        server.Delete(path, postOnly);
        server.Patch(path, postOnly);
    }

    // The pattern checks just the shape of the path. download() opens a file only after an exact
    // match in the catalogue, so request text never becomes a file name.
    server.Get(R"(/installers/[^/]+/[^/]+)",
               [this](const httplib::Request &req, httplib::Response &res) { download(req, res); });

    server.Post("/mp/collect", [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
    server.Post(
        "/sa", [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });

    // The path alone: the query of an analytics address carries its API secret.
    server.set_logger([this](const httplib::Request &req, const httplib::Response &res) {
        const std::string agent = req.get_header_value("User-Agent");
        log(req.method + ' ' + req.path + " -> " + std::to_string(res.status) +
            (agent.empty() ? std::string() : " (" + agent + ')'));
    });
}

DemoService::~DemoService()
{
    stop();
}

// bind_to_any_port() reports failure as a negative number, which max() turns into 0, the value
// serve() takes as not bound.
int DemoService::bind(int port)
{
    if (port == 0) {
        m_port = std::max(0, m_server->bind_to_any_port("127.0.0.1"));
    } else {
        m_port = m_server->bind_to_port("127.0.0.1", port) ? port : 0;
    }
    return m_port;
}

QString DemoService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

bool DemoService::serve()
{
    return m_port != 0 && m_server->listen_after_bind();
}

// The flag is set before the server is stopped, so a rate-limited download leaves its wait within
// about 50 ms instead of holding up the shutdown. It is never reset, so later downloads from this
// object are cut off too.
void DemoService::stop()
{
    *m_stopping = true;
    m_server->stop();
}

bool DemoService::isRunning() const
{
    return m_server->is_running();
}

void DemoService::setLogger(std::function<void(const std::string &)> logger)
{
    m_logger = std::move(logger);
}

void DemoService::log(const std::string &line) const
{
    if (m_logger)
        m_logger(line);
}

void DemoService::lookup(const QString &product, const httplib::Request &req, httplib::Response &res)
{
    if (product == QLatin1String("zorvlauncher")) {
        const QString problem = launcherBodyProblem(req);
        if (!problem.isEmpty()) {
            log("  refused: " + problem.toStdString());
            answerJson(res, 400, failure(400, problem));
            return;
        }
    }
    const CatalogEntry *entry = m_catalog.forProduct(product);
    if (!entry) {
        answerJson(res, 200, failure(404, QStringLiteral("no installer of %1 is published").arg(product)));
        return;
    }
    const QJsonObject data = {
        {QStringLiteral("installerDownloadUrl"), baseUrl() + entry->urlPath},
        {QStringLiteral("installerSize"), double(entry->size)},
        {QStringLiteral("installerMd5"), entry->md5},
        {QStringLiteral("installerVersion"), entry->version},
    };
    log("  answer: " + product.toStdString() + ' ' + entry->version.toStdString() + ", " +
        std::to_string(entry->size) + " bytes, MD5 " + entry->md5.toStdString());
    answerJson(res, 200,
               {{QStringLiteral("code"), 0},
                {QStringLiteral("success"), true},
                {QStringLiteral("msg"), QStringLiteral("success")},
                {QStringLiteral("data"), data}});
}

void DemoService::download(const httplib::Request &req, httplib::Response &res)
{
    const CatalogEntry *entry = m_catalog.forUrlPath(QString::fromStdString(req.path));
    // The content provider below runs after this method has returned. It holds this shared_ptr, so
    // the file stays open until the provider is destroyed.
    auto file = entry ? std::make_shared<OpenFile>(entry->filePath) : nullptr;
    if (!file || file->fd < 0) {
        res.status = 404;
        res.set_content("no such installer", "text/plain");
        return;
    }

    const size_t size = size_t(entry->size);
    const int rate = m_bytesPerSecond;
    const auto start = std::chrono::steady_clock::now();
    const auto stopping = m_stopping;
    res.set_content_provider(
        size, "application/octet-stream",
        [file, size, rate, start, stopping](size_t offset, size_t length, httplib::DataSink &sink) {
            // httplib calls the provider again at the next offset until the announced size is
            // sent: 150000 bytes go out as 65536, 65536 and 18928.
            std::vector<char> buffer(std::min({kPiece, length, size - offset}));
            const ssize_t got = ::pread(file->fd, buffer.data(), buffer.size(), off_t(offset));
            // Reading nothing before the announced size is reached means the file got shorter or
            // unreadable; false makes httplib abandon the response.
            if (got <= 0 || *stopping)
                return false;
            if (rate > 0) {
                // The due time counts from the start of the download, not from the previous piece,
                // so small delays do not add up. At 65536 bytes per second the first 65536 bytes
                // are due after 1 s and the next after 2 s.
                const auto due =
                    start + std::chrono::microseconds((offset + size_t(got)) * 1000000 / size_t(rate));
                while (!*stopping && std::chrono::steady_clock::now() < due)
                    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                        due - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
            }
            return sink.write(buffer.data(), size_t(got));
        });
}
