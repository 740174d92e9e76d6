/*
 * Runs the client side of a Windows sign-in, one token per call of step. The first call acquires a
 * credentials handle and opens a security context; later calls feed the server's token into that
 * same context, so they must follow the order of the conversation. Both handles live until the
 * object is destroyed.
 */
#include "sspi_client.h"

#define SECURITY_WIN32
#include <windows.h>
#include <security.h>
#include <sspi.h>

#include <vector>

struct SspiClient::Handles
{
    CredHandle credentials{};
    CtxtHandle context{};
    bool haveCredentials = false;
    bool haveContext = false;

    ~Handles()
    {
        if (haveContext)
            DeleteSecurityContext(&context);
        if (haveCredentials)
            FreeCredentialsHandle(&credentials);
    }
};

SspiClient::SspiClient(const std::wstring &package, const std::wstring &spn)
    : m_handles(std::make_unique<Handles>()), m_package(package), m_spn(spn)
{
}

// Defined here because unique_ptr needs the complete Handles to delete it.
SspiClient::~SspiClient() = default;

std::optional<std::string> SspiClient::step(const std::string &serverToken)
{
    Handles &h = *m_handles;
    if (!h.haveCredentials) {
        // No identity given: the logged-on user's, which never leave the system.
        TimeStamp expiry;
        if (AcquireCredentialsHandleW(nullptr, const_cast<wchar_t *>(m_package.c_str()), SECPKG_CRED_OUTBOUND,
                                      nullptr, nullptr, nullptr, nullptr, &h.credentials, &expiry) != SEC_E_OK)
            return std::nullopt;
        // Set only on success: after a failure the next call tries again and the destructor frees
        // nothing.
        h.haveCredentials = true;
    }
    // Once a context is open, an empty token leaves nothing to continue from.
    if (h.haveContext && serverToken.empty())
        return std::nullopt;

    std::vector<char> input(serverToken.begin(), serverToken.end());
    SecBuffer inBuffer{static_cast<unsigned long>(input.size()), SECBUFFER_TOKEN, input.data()};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &inBuffer};
    SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
    unsigned long attributes = 0;
    TimeStamp expiry;
    // The first call passes neither context nor input, so a server token given then is ignored.
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &h.credentials, h.haveContext ? &h.context : nullptr, const_cast<wchar_t *>(m_spn.c_str()),
        // What Qt asks for too; Wine's Negotiate falls back to NTLM with no
        // more than this.
        ISC_REQ_ALLOCATE_MEMORY, 0, SECURITY_NATIVE_DREP, h.haveContext ? &inDesc : nullptr, 0,
        &h.context, &outDesc, &attributes, &expiry);
    // Stays true when a later step fails, so the destructor still deletes the context.
    h.haveContext = h.haveContext || status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                    status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE;
    // Completion can change the token in outBuffer, so it comes before the copy.
    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE)
        CompleteAuthToken(&h.context, &outDesc);
    std::optional<std::string> token;
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_NEEDED ||
        status == SEC_I_COMPLETE_AND_CONTINUE) {
        // The explicit length keeps zero bytes inside the binary token.
        token = std::string(static_cast<const char *>(outBuffer.pvBuffer), outBuffer.cbBuffer);
    }
    if (outBuffer.pvBuffer)
        FreeContextBuffer(outBuffer.pvBuffer);
    return token;
}
