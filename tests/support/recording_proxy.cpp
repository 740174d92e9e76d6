#include "recording_proxy.h"

#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;

bool sendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

bool sendAll(int fd, const std::string &text)
{
    return sendAll(fd, text.data(), text.size());
}

// Reads up to the blank line after the headers; what came after it stays in
// buffer.
bool readHead(int fd, std::string &buffer, std::string &head)
{
    for (;;) {
        const std::size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = buffer.substr(0, end + 2);
            buffer.erase(0, end + 4);
            return true;
        }
        if (buffer.size() > kMaxHeadBytes)
            return false;
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, std::size_t(got));
    }
}

// Skips a body of size bytes, part of which may already be in buffer.
bool skipBody(int fd, std::string &buffer, std::size_t size)
{
    const std::size_t held = std::min(size, buffer.size());
    buffer.erase(0, held);
    size -= held;
    char chunk[4096];
    while (size > 0) {
        const ssize_t got = ::recv(fd, chunk, std::min(size, sizeof chunk), 0);
        if (got <= 0)
            return false;
        size -= std::size_t(got);
    }
    return true;
}

int connectLoopback(int port)
{
    if (port <= 0 || port > 65535)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Passes bytes both ways until the server side has closed and everything it
// sent has reached the client.
void relay(int client, int server)
{
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool clientOpen = true;
    char chunk[64 * 1024];
    for (;;) {
        if (::poll(fds, 2, -1) < 0)
            return;
        if (fds[1].revents) {
            const ssize_t got = ::recv(server, chunk, sizeof chunk, 0);
            if (got <= 0 || !sendAll(client, chunk, std::size_t(got)))
                return;
        }
        if (clientOpen && fds[0].revents) {
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) {
                clientOpen = false;
                fds[0].fd = -1;
                ::shutdown(server, SHUT_WR);
            } else if (!sendAll(server, chunk, std::size_t(got))) {
                return;
            }
        }
    }
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct Head
{
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case

    std::string header(const std::string &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key == name)
                return value;
        }
        return {};
    }
};

bool parseHead(const std::string &text, Head &head)
{
    std::size_t lineEnd = text.find("\r\n");
    const std::string requestLine = text.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return false;
    head.method = requestLine.substr(0, firstSpace);
    head.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::size_t pos = lineEnd + 2;
    while (pos < text.size()) {
        lineEnd = text.find("\r\n", pos);
        const std::string line = text.substr(pos, lineEnd - pos);
        pos = lineEnd + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        head.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    return true;
}

} // namespace

struct RecordingProxy::State
{
    std::mutex mutex;
    QList<ProxiedRequest> requests;
    std::string requiredAuthorization;
    std::set<std::string> loopbackNames{"127.0.0.1", "localhost"};
    std::set<int> openSockets;
    std::vector<std::thread> threads;
    std::thread acceptor;
    int listener = -1;
    std::atomic_bool stopping{false};

    int connectTo(const std::string &host, int port)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (loopbackNames.count(lower(host)) == 0)
                return -1;
        }
        return connectLoopback(port);
    }

    void track(int fd)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        openSockets.insert(fd);
    }

    void release(int fd)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            openSockets.erase(fd);
        }
        ::close(fd);
    }

    void serve(int client)
    {
        std::string buffer;
        std::string text;
        while (!stopping && readHead(client, buffer, text)) {
            Head head;
            if (!parseHead(text, head))
                break;
            std::string required;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                requests.append({QString::fromStdString(head.method), QString::fromStdString(head.target),
                                 QByteArray::fromStdString(head.header("proxy-authorization"))});
                required = requiredAuthorization;
            }
            const bool tunnel = head.method == "CONNECT";
            if (!required.empty() && head.header("proxy-authorization") != required) {
                const std::string length = head.header("content-length");
                if (!tunnel && !length.empty() && !skipBody(client, buffer, std::stoul(length)))
                    break;
                sendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                "Proxy-Authenticate: Basic realm=\"zorv-test\"\r\n"
                                "Content-Length: 0\r\n\r\n");
                continue;
            }
            if (tunnel)
                openTunnel(client, head, buffer);
            else
                forward(client, head, buffer);
            break;
        }
        release(client);
    }

    void openTunnel(int client, const Head &head, const std::string &early)
    {
        const std::size_t colon = head.target.rfind(':');
        const int server = colon == std::string::npos
                               ? -1
                               : connectTo(head.target.substr(0, colon), std::atoi(head.target.c_str() + colon + 1));
        if (server < 0) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        track(server);
        if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && sendAll(server, early))
            relay(client, server);
        release(server);
    }

    void forward(int client, const Head &head, const std::string &early)
    {
        const QUrl url(QString::fromStdString(head.target));
        const int server = url.scheme() == QLatin1String("http")
                               ? connectTo(url.host().toStdString(), url.port(80))
                               : -1;
        if (server < 0) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        track(server);
        std::string out = head.method + " " +
                           url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString() +
                           " HTTP/1.1\r\n";
        for (const auto &[name, value] : head.headers) {
            if (name == "proxy-authorization" || name == "proxy-connection" || name == "connection" ||
                name == "keep-alive")
                continue;
            out += name + ": " + value + "\r\n";
        }
        // One request per connection keeps the relay simple: the server's
        // close ends the answer.
        out += "Connection: close\r\n\r\n";
        if (sendAll(server, out) && sendAll(server, early))
            relay(client, server);
        release(server);
    }
};

RecordingProxy::RecordingProxy() : m_state(std::make_shared<State>()) {}

RecordingProxy::~RecordingProxy()
{
    stop();
}

bool RecordingProxy::start()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
        ::close(fd);
        return false;
    }
    m_port = ntohs(addr.sin_port);
    m_state->listener = fd;
    std::shared_ptr<State> state = m_state;
    state->acceptor = std::thread([state] {
        for (;;) {
            const int client = ::accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0 || state->stopping) {
                if (client >= 0)
                    ::close(client);
                return;
            }
            state->track(client);
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->threads.emplace_back([state, client] { state->serve(client); });
        }
    });
    return true;
}

void RecordingProxy::stop()
{
    State &state = *m_state;
    if (state.listener < 0)
        return;
    state.stopping = true;
    ::shutdown(state.listener, SHUT_RDWR);
    if (state.acceptor.joinable())
        state.acceptor.join();
    ::close(state.listener);
    state.listener = -1;
    std::vector<std::thread> threads;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        for (const int fd : state.openSockets)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(state.threads);
    }
    for (std::thread &thread : threads)
        thread.join();
}

QString RecordingProxy::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString RecordingProxy::url(const QString &user, const QString &password) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    if (!user.isEmpty()) {
        url.setUserName(user);
        url.setPassword(password);
    }
    return url.toString(QUrl::FullyEncoded);
}

void RecordingProxy::requireCredentials(const QString &user, const QString &password)
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->requiredAuthorization =
        user.isEmpty() && password.isEmpty()
            ? std::string()
            : "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64().toStdString();
}

void RecordingProxy::addLoopbackName(const QString &name)
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->loopbackNames.insert(name.toLower().toStdString());
}

QList<ProxiedRequest> RecordingProxy::requests() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->requests;
}

void RecordingProxy::clearRequests()
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->requests.clear();
}
