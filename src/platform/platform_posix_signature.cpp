#include "platform.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <dlfcn.h>

#include <memory>

// The embedded signature of a file on Linux: a detached CMS (PKCS #7)
// signature in DER of every byte before it, followed by a 20-byte trailer
// "ZORVSIG1 " + the signature's length as 10 decimal digits + "\n".
// scripts/sign-installer.sh writes it.

namespace platform {

namespace {

constexpr char kTrailerMagic[] = "ZORVSIG1 ";
constexpr qint64 kMagicSize = sizeof(kTrailerMagic) - 1;
constexpr qint64 kTrailerSize = kMagicSize + 10 + 1;
constexpr qint64 kMaxSignatureSize = 1024 * 1024;

// libcrypto is loaded when the first signature is checked, not when the
// program starts: mapping and relocating its 4 MB would add to every start of
// the window, which checks no signature. It is the same library Qt loads for
// TLS.
#ifdef OPENSSL_SHLIB_VERSION
constexpr char kCryptoLibrary[] = "libcrypto.so." OPENSSL_MSTR(OPENSSL_SHLIB_VERSION);
#else
constexpr char kCryptoLibrary[] = "libcrypto.so." SHLIB_VERSION_NUMBER;
#endif

struct Crypto
{
    decltype(&d2i_CMS_ContentInfo) d2iCms;
    decltype(&CMS_ContentInfo_free) cmsFree;
    decltype(&CMS_get0_type) cmsType;
    decltype(&CMS_is_detached) cmsIsDetached;
    decltype(&CMS_get0_SignerInfos) cmsSignerInfos;
    decltype(&CMS_verify) cmsVerify;
    decltype(&CMS_get0_signers) cmsSigners;
    decltype(&CMS_get1_certs) cmsCerts;
    decltype(&OBJ_obj2nid) objToNid;
    decltype(&OPENSSL_sk_num) skNum;
    decltype(&OPENSSL_sk_value) skValue;
    decltype(&OPENSSL_sk_free) skFree;
    decltype(&BIO_new_mem_buf) bioNewMemBuf;
    decltype(&BIO_free_all) bioFreeAll;
    decltype(&X509_STORE_new) storeNew;
    decltype(&X509_STORE_free) storeFree;
    decltype(&X509_STORE_load_file) storeLoadFile;
    decltype(&X509_STORE_CTX_new) storeCtxNew;
    decltype(&X509_STORE_CTX_free) storeCtxFree;
    decltype(&X509_STORE_CTX_init) storeCtxInit;
    decltype(&X509_STORE_CTX_set_purpose) storeCtxSetPurpose;
    decltype(&X509_STORE_CTX_get1_chain) storeCtxChain;
    decltype(&X509_verify_cert) verifyCert;
    decltype(&X509_get_extension_flags) extensionFlags;
    decltype(&X509_get_extended_key_usage) extendedKeyUsage;
    decltype(&X509_free) x509Free;
    decltype(&i2d_X509) i2dX509;
    decltype(&CRYPTO_free) cryptoFree;
    decltype(&ERR_clear_error) errClearError;
};

template <typename Function> bool resolve(void *handle, const char *name, Function &out)
{
    out = reinterpret_cast<Function>(dlsym(handle, name));
    return out != nullptr;
}

const Crypto *loadCrypto()
{
    void *handle = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    static Crypto c{};
    const bool ok =
        resolve(handle, "d2i_CMS_ContentInfo", c.d2iCms) &&
        resolve(handle, "CMS_ContentInfo_free", c.cmsFree) && resolve(handle, "CMS_get0_type", c.cmsType) &&
        resolve(handle, "CMS_is_detached", c.cmsIsDetached) &&
        resolve(handle, "CMS_get0_SignerInfos", c.cmsSignerInfos) &&
        resolve(handle, "CMS_verify", c.cmsVerify) && resolve(handle, "CMS_get0_signers", c.cmsSigners) &&
        resolve(handle, "CMS_get1_certs", c.cmsCerts) && resolve(handle, "OBJ_obj2nid", c.objToNid) &&
        resolve(handle, "OPENSSL_sk_num", c.skNum) && resolve(handle, "OPENSSL_sk_value", c.skValue) &&
        resolve(handle, "OPENSSL_sk_free", c.skFree) && resolve(handle, "BIO_new_mem_buf", c.bioNewMemBuf) &&
        resolve(handle, "BIO_free_all", c.bioFreeAll) && resolve(handle, "X509_STORE_new", c.storeNew) &&
        resolve(handle, "X509_STORE_free", c.storeFree) &&
        resolve(handle, "X509_STORE_load_file", c.storeLoadFile) &&
        resolve(handle, "X509_STORE_CTX_new", c.storeCtxNew) &&
        resolve(handle, "X509_STORE_CTX_free", c.storeCtxFree) &&
        resolve(handle, "X509_STORE_CTX_init", c.storeCtxInit) &&
        resolve(handle, "X509_STORE_CTX_set_purpose", c.storeCtxSetPurpose) &&
        resolve(handle, "X509_STORE_CTX_get1_chain", c.storeCtxChain) &&
        resolve(handle, "X509_verify_cert", c.verifyCert) &&
        resolve(handle, "X509_get_extension_flags", c.extensionFlags) &&
        resolve(handle, "X509_get_extended_key_usage", c.extendedKeyUsage) &&
        resolve(handle, "X509_free", c.x509Free) && resolve(handle, "i2d_X509", c.i2dX509) &&
        resolve(handle, "CRYPTO_free", c.cryptoFree) && resolve(handle, "ERR_clear_error", c.errClearError);
    // Kept loaded either way: Qt's TLS may hold the same library.
    return ok ? &c : nullptr;
}

const Crypto *crypto()
{
    // Thread-safe: the first caller loads, the others wait for it.
    static const Crypto *const library = loadCrypto();
    return library;
}

// Owners of what OpenSSL hands out, freed through the loaded library. The
// stacks are OpenSSL's untyped ones; the typed sk_X509_* helpers would link
// the library at start.
struct CryptoDeleter
{
    const Crypto *c;
    void operator()(BIO *p) const { c->bioFreeAll(p); }
    void operator()(CMS_ContentInfo *p) const { c->cmsFree(p); }
    void operator()(X509_STORE *p) const { c->storeFree(p); }
    void operator()(X509_STORE_CTX *p) const { c->storeCtxFree(p); }
};
using BioPtr = std::unique_ptr<BIO, CryptoDeleter>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CryptoDeleter>;
using StorePtr = std::unique_ptr<X509_STORE, CryptoDeleter>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, CryptoDeleter>;

OPENSSL_STACK *untyped(STACK_OF(X509) *s)
{
    return reinterpret_cast<OPENSSL_STACK *>(s);
}

// A stack of certificates it owns.
struct CertStackDeleter
{
    const Crypto *c;
    void operator()(STACK_OF(X509) *s) const
    {
        for (int i = 0; i < c->skNum(untyped(s)); ++i)
            c->x509Free(static_cast<X509 *>(c->skValue(untyped(s), i)));
        c->skFree(untyped(s));
    }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackDeleter>;

// For stacks that hold certificates without owning them.
struct BorrowedStackDeleter
{
    const Crypto *c;
    void operator()(STACK_OF(X509) *s) const { c->skFree(untyped(s)); }
};
using BorrowedCertStackPtr = std::unique_ptr<STACK_OF(X509), BorrowedStackDeleter>;

int certCount(const Crypto &c, STACK_OF(X509) *s)
{
    return c.skNum(untyped(s));
}

X509 *certAt(const Crypto &c, STACK_OF(X509) *s, int i)
{
    return static_cast<X509 *>(c.skValue(untyped(s), i));
}

struct SignedParts
{
    qint64 contentSize = 0;
    QByteArray signature;
};

// Nothing when the file does not end in a well-formed trailer.
std::optional<SignedParts> splitSignedFile(QFile &file)
{
    const qint64 size = file.size();
    if (size < kTrailerSize || !file.seek(size - kTrailerSize))
        return std::nullopt;
    const QByteArray trailer = file.read(kTrailerSize);
    if (trailer.size() != kTrailerSize || !trailer.startsWith(kTrailerMagic) || !trailer.endsWith('\n'))
        return std::nullopt;
    const QByteArray digits = trailer.mid(kMagicSize, 10);
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    const qint64 signatureSize = digits.toLongLong();
    if (signatureSize <= 0 || signatureSize > kMaxSignatureSize || signatureSize > size - kTrailerSize)
        return std::nullopt;

    SignedParts parts;
    parts.contentSize = size - kTrailerSize - signatureSize;
    if (!file.seek(parts.contentSize))
        return std::nullopt;
    parts.signature = file.read(signatureSize);
    if (parts.signature.size() != signatureSize)
        return std::nullopt;
    return parts;
}

// A signer that states its purposes must state code signing.
bool isForCodeSigning(const Crypto &c, X509 *cert)
{
    if (!(c.extensionFlags(cert) & EXFLAG_XKUSAGE))
        return true;
    return (c.extendedKeyUsage(cert) & XKU_CODE_SIGN) != 0;
}

std::vector<std::uint8_t> toDer(const Crypto &c, X509 *cert)
{
    unsigned char *buffer = nullptr;
    const int length = c.i2dX509(cert, &buffer);
    if (length <= 0)
        return {};
    std::vector<std::uint8_t> der(buffer, buffer + length);
    c.cryptoFree(buffer, OPENSSL_FILE, OPENSSL_LINE);
    return der;
}

SignatureFacts check(const Crypto &c, const std::string &filePath, const std::string &trustBundle)
{
    SignatureFacts facts;
    QFile file(QString::fromStdString(filePath));
    if (!file.open(QIODevice::ReadOnly)) {
        facts.status = SignatureStatus::Unreadable;
        return facts;
    }
    const std::optional<SignedParts> parts = splitSignedFile(file);
    if (!parts)
        return facts;

    const auto *sigData = reinterpret_cast<const unsigned char *>(parts->signature.constData());
    CmsPtr cms(c.d2iCms(nullptr, &sigData, parts->signature.size()), {&c});
    if (!cms || c.objToNid(c.cmsType(cms.get())) != NID_pkcs7_signed || c.cmsIsDetached(cms.get()) != 1 ||
        c.skNum(reinterpret_cast<OPENSSL_STACK *>(c.cmsSignerInfos(cms.get()))) != 1)
        return facts;

    // A memory buffer is limited to 2 GiB.
    if (parts->contentSize > INT32_MAX) {
        facts.status = SignatureStatus::Unreadable;
        return facts;
    }
    // An empty file is mapped to nothing; give OpenSSL an empty buffer then.
    static const char emptyContent = 0;
    const uchar *content = parts->contentSize > 0 ? file.map(0, parts->contentSize) : nullptr;
    if (parts->contentSize > 0 && !content) {
        facts.status = SignatureStatus::Unreadable;
        return facts;
    }
    BioPtr contentBio(c.bioNewMemBuf(content ? static_cast<const void *>(content) : &emptyContent,
                                     static_cast<int>(parts->contentSize)),
                      {&c});
    if (!contentBio) {
        facts.status = SignatureStatus::Unreadable;
        return facts;
    }

    // The certificate chain is checked below, where the chain is kept.
    if (c.cmsVerify(cms.get(), nullptr, nullptr, contentBio.get(), nullptr,
                    CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        facts.status = SignatureStatus::BadSignature;
        return facts;
    }

    const BorrowedCertStackPtr signers(c.cmsSigners(cms.get()), {&c});
    X509 *signer = signers && certCount(c, signers.get()) == 1 ? certAt(c, signers.get(), 0) : nullptr;
    if (!signer) {
        facts.status = SignatureStatus::BadSignature;
        return facts;
    }

    facts.status = SignatureStatus::Untrusted;
    CertStackPtr bag(c.cmsCerts(cms.get()), {&c});
    StorePtr store(c.storeNew(), {&c});
    StoreCtxPtr ctx(c.storeCtxNew(), {&c});
    const QByteArray bundlePath = QFile::encodeName(QString::fromStdString(trustBundle));
    const bool ready = store && ctx && !bundlePath.isEmpty() &&
                       c.storeLoadFile(store.get(), bundlePath.constData()) == 1 &&
                       c.storeCtxInit(ctx.get(), store.get(), signer, bag.get()) == 1;
    if (ready && isForCodeSigning(c, signer)) {
        c.storeCtxSetPurpose(ctx.get(), X509_PURPOSE_ANY);
        if (c.verifyCert(ctx.get()) == 1) {
            CertStackPtr chain(c.storeCtxChain(ctx.get()), {&c});
            for (int i = 0; chain && i < certCount(c, chain.get()); ++i)
                facts.signerChain.push_back(toDer(c, certAt(c, chain.get(), i)));
            facts.status = SignatureStatus::Verified;
        }
    }
    return facts;
}

} // namespace

SignatureFacts embeddedSignature(const std::string &filePath, const std::string &trustBundle)
{
    const Crypto *c = crypto();
    if (!c) {
        // Without the library no signer can be trusted.
        SignatureFacts facts;
        facts.status = SignatureStatus::Untrusted;
        return facts;
    }
    SignatureFacts facts = check(*c, filePath, trustBundle);
    // Leave no queued errors behind for Qt's own TLS code on this thread.
    c->errClearError();
    return facts;
}

} // namespace platform
