#include "platform.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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

template <typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

struct CertStackDeleter
{
    void operator()(STACK_OF(X509) *s) const { sk_X509_pop_free(s, X509_free); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackDeleter>;

// For stacks that hold certificates without owning them.
struct BorrowedStackDeleter
{
    void operator()(STACK_OF(X509) *s) const { sk_X509_free(s); }
};
using BorrowedCertStackPtr = std::unique_ptr<STACK_OF(X509), BorrowedStackDeleter>;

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
bool isForCodeSigning(X509 *cert)
{
    if (!(X509_get_extension_flags(cert) & EXFLAG_XKUSAGE))
        return true;
    return (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) != 0;
}

std::vector<std::uint8_t> toDer(X509 *cert)
{
    unsigned char *buffer = nullptr;
    const int length = i2d_X509(cert, &buffer);
    if (length <= 0)
        return {};
    std::vector<std::uint8_t> der(buffer, buffer + length);
    OPENSSL_free(buffer);
    return der;
}

SignatureFacts check(const std::string &filePath, const std::string &trustBundle)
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
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &sigData, parts->signature.size()));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1
        || sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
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
    BioPtr contentBio(BIO_new_mem_buf(content ? static_cast<const void *>(content) : &emptyContent,
                                      static_cast<int>(parts->contentSize)));
    if (!contentBio) {
        facts.status = SignatureStatus::Unreadable;
        return facts;
    }

    // The certificate chain is checked below, where the chain is kept.
    if (CMS_verify(cms.get(), nullptr, nullptr, contentBio.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY)
        != 1) {
        facts.status = SignatureStatus::BadSignature;
        return facts;
    }

    const BorrowedCertStackPtr signers(CMS_get0_signers(cms.get()));
    X509 *signer = signers && sk_X509_num(signers.get()) == 1 ? sk_X509_value(signers.get(), 0) : nullptr;
    if (!signer) {
        facts.status = SignatureStatus::BadSignature;
        return facts;
    }

    facts.status = SignatureStatus::Untrusted;
    CertStackPtr bag(CMS_get1_certs(cms.get()));
    StorePtr store(X509_STORE_new());
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    const QByteArray bundlePath = QFile::encodeName(QString::fromStdString(trustBundle));
    const bool ready = store && ctx && !bundlePath.isEmpty() && X509_STORE_load_file(store.get(), bundlePath.constData()) == 1
        && X509_STORE_CTX_init(ctx.get(), store.get(), signer, bag.get()) == 1;
    if (ready && isForCodeSigning(signer)) {
        X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
        if (X509_verify_cert(ctx.get()) == 1) {
            CertStackPtr chain(X509_STORE_CTX_get1_chain(ctx.get()));
            for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i)
                facts.signerChain.push_back(toDer(sk_X509_value(chain.get(), i)));
            facts.status = SignatureStatus::Verified;
        }
    }
    return facts;
}

} // namespace

SignatureFacts embeddedSignature(const std::string &filePath, const std::string &trustBundle)
{
    SignatureFacts facts = check(filePath, trustBundle);
    // Leave no queued errors behind for Qt's own TLS code on this thread.
    ERR_clear_error();
    return facts;
}

} // namespace platform
