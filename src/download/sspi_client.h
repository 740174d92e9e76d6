#pragma once

#include <memory>
#include <optional>
#include <string>

// Windows' own sign-in (SSPI) for one connection to a proxy, as the
// logged-on user: no credentials pass through the program. Plain C++ so that
// it builds without Qt's headers.
class SspiClient
{
public:
    // package: L"Negotiate" or L"NTLM"; spn: L"HTTP/proxy.host".
    SspiClient(const std::wstring &package, const std::wstring &spn);
    ~SspiClient();
    SspiClient(const SspiClient &) = delete;
    SspiClient &operator=(const SspiClient &) = delete;

    // The next token for the server's token (empty for the first); nothing
    // when the system cannot continue.
    std::optional<std::string> step(const std::string &serverToken);

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
    std::wstring m_package;
    std::wstring m_spn;
};
