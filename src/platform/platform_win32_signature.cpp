#include "platform.h"
#include "platform_win32_text.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>

// The Authenticode signature embedded in a file. WinVerifyTrust decides
// whether it holds; the certificates handed back are the signer's and the
// chain built from it, never merely whatever the signature carries, since a
// signer may put any certificate (the maker's included) into its bag.

namespace platform {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct StoreCloser
{
    void operator()(void *store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
struct MessageCloser
{
    void operator()(void *message) const { CryptMsgClose(static_cast<HCRYPTMSG>(message)); }
};
struct CertificateFreer
{
    void operator()(const CERT_CONTEXT *certificate) const { CertFreeCertificateContext(certificate); }
};
struct ChainFreer
{
    void operator()(const CERT_CHAIN_CONTEXT *chain) const { CertFreeCertificateChain(chain); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;
using MessagePtr = std::unique_ptr<void, MessageCloser>;
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

bool isReadable(const std::wstring &path)
{
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// The trust data of the installer check: the generic Authenticode policy, no
// user interface, no revocation checks, the file named by its path only.
LONG verifyTrust(const std::wstring &path)
{
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();

    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_IGNORE;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return WinVerifyTrust(nullptr, &action, &data);
}

SignatureStatus statusOf(LONG result)
{
    switch (static_cast<HRESULT>(result)) {
    case ERROR_SUCCESS:
        return SignatureStatus::Verified;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
    case TRUST_E_NO_SIGNER_CERT:
    case CRYPT_E_BAD_MSG:
    case CRYPT_E_NO_SIGNER:
        return SignatureStatus::NotSigned;
    case TRUST_E_BAD_DIGEST:
    case CRYPT_E_HASH_VALUE:
    case NTE_BAD_SIGNATURE:
        return SignatureStatus::BadSignature;
    case CRYPT_E_FILE_ERROR:
        return SignatureStatus::Unreadable;
    default:
        return SignatureStatus::Untrusted;
    }
}

std::vector<std::uint8_t> derOf(const CERT_CONTEXT *certificate)
{
    return std::vector<std::uint8_t>(certificate->pbCertEncoded,
                                     certificate->pbCertEncoded + certificate->cbCertEncoded);
}

// The signer of the embedded signature, looked up in the signature's own
// certificates by the issuer and serial number its signer information names.
CertificatePtr signerOf(HCRYPTMSG message, HCERTSTORE store)
{
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) || size == 0)
        return nullptr;
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    if (!CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, buffer.get(), &size))
        return nullptr;
    auto *info = reinterpret_cast<CERT_INFO *>(buffer.get());
    return CertificatePtr(CertGetSubjectCertificateFromStore(store, kEncoding, info));
}

// The signer first, then the chain built from it with the signature's
// certificates as the only extra source beside the system stores.
std::optional<std::vector<std::vector<std::uint8_t>>> signerChainOf(const std::wstring &path)
{
    HCERTSTORE rawStore = nullptr;
    HCRYPTMSG rawMessage = nullptr;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &rawStore, &rawMessage,
                          nullptr))
        return std::nullopt;
    const StorePtr store(rawStore);
    const MessagePtr message(rawMessage);

    const CertificatePtr signer = signerOf(rawMessage, rawStore);
    if (!signer)
        return std::nullopt;

    std::vector<std::vector<std::uint8_t>> chain{derOf(signer.get())};
    CERT_CHAIN_PARA parameters = {};
    parameters.cbSize = sizeof parameters;
    const CERT_CHAIN_CONTEXT *rawChain = nullptr;
    if (CertGetCertificateChain(nullptr, signer.get(), nullptr, rawStore, &parameters, 0, nullptr,
                                &rawChain)) {
        const ChainPtr built(rawChain);
        if (built->cChain > 0) {
            const CERT_SIMPLE_CHAIN *simple = built->rgpChain[0];
            // Element 0 is the signer itself.
            for (DWORD i = 1; i < simple->cElement; ++i)
                chain.push_back(derOf(simple->rgpElement[i]->pCertContext));
        }
    }
    return chain;
}

} // namespace

SignatureFacts embeddedSignature(const std::string &filePath, const std::string &)
{
    SignatureFacts facts;
    const std::optional<std::wstring> path = win32::nativePath(filePath);
    if (!path || path->empty() || !isReadable(*path)) {
        facts.status = SignatureStatus::Unreadable;
        return facts;
    }

    facts.status = statusOf(verifyTrust(*path));
    if (facts.status != SignatureStatus::Verified)
        return facts;

    std::optional<std::vector<std::vector<std::uint8_t>>> chain = signerChainOf(*path);
    if (!chain) {
        // Accepted a moment ago, yet no signature can be read back now (the
        // file changed, most likely): nothing to pin, so nothing verified.
        facts.status = SignatureStatus::NotSigned;
        return facts;
    }
    facts.signerChain = std::move(*chain);
    return facts;
}

} // namespace platform
