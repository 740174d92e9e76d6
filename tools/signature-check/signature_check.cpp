// zorv_signature_check FILE
//
// The product's own verdict on the code signature embedded in FILE, the one
// the deployment engine asks for before it runs an installer: the platform's
// verification (WinVerifyTrust on Windows) and SystemUtils'
// pin on the maker's certificate (the test build takes its thumbprint from
// ZORV_SIGNER_THUMBPRINT). Prints
//
//   status: Verified | NotSigned | BadSignature | Untrusted | Unreadable
//   signer: CN=..., O=...        (the signer's subject, when verified)
//   thumbprint: <SHA-1 of the signer's certificate>
//   maker: accepted | refused
//
// Exit code 0 when the file carries the maker's valid signature, 1 when not,
// 2 for bad usage.

#include "build_settings.h"
#include "platform.h"
#include "system_utils.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QStringList>

#include <cstdio>

namespace {

const char *statusName(platform::SignatureStatus status)
{
    switch (status) {
    case platform::SignatureStatus::Verified:
        return "Verified";
    case platform::SignatureStatus::NotSigned:
        return "NotSigned";
    case platform::SignatureStatus::BadSignature:
        return "BadSignature";
    case platform::SignatureStatus::Untrusted:
        return "Untrusted";
    case platform::SignatureStatus::Unreadable:
        return "Unreadable";
    }
    return "?";
}

QString subjectOf(const QByteArray &der)
{
    const QSslCertificate certificate(der, QSsl::Der);
    if (certificate.isNull())
        return QStringLiteral("(a certificate Qt cannot read)");
    QStringList parts;
    for (const auto &[attribute, key] : {std::pair{QSslCertificate::CommonName, "CN"},
                                         std::pair{QSslCertificate::Organization, "O"}}) {
        const QStringList values = certificate.subjectInfo(attribute);
        if (!values.isEmpty())
            parts << QStringLiteral("%1=%2").arg(QLatin1String(key), values.join(QLatin1Char('+')));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: zorv_signature_check FILE\n");
        return 2;
    }
    const QString file = arguments.at(1);

    const platform::SignatureFacts facts =
        platform::embeddedSignature(file.toStdString(), BuildSettings::trustBundle().toStdString());
    std::printf("status: %s\n", statusName(facts.status));
    if (!facts.signerChain.empty()) {
        const std::vector<std::uint8_t> &signer = facts.signerChain.front();
        const QByteArray der(reinterpret_cast<const char *>(signer.data()), static_cast<int>(signer.size()));
        std::printf("signer: %s\n", qPrintable(subjectOf(der)));
        std::printf("thumbprint: %s\n", qPrintable(SystemUtils::certificateThumbprint(der)));
    }
    const bool accepted = SystemUtils::verifyInstallerSignature(file);
    std::printf("maker: %s\n", accepted ? "accepted" : "refused");
    return accepted ? 0 : 1;
}
