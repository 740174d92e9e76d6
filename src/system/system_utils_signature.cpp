#include "system_utils.h"

#include "build_settings.h"
#include "platform.h"

#include <QCryptographicHash>

bool SystemUtils::verifyInstallerSignature(const QString &filePath)
{
    const platform::SignatureFacts facts =
        platform::embeddedSignature(filePath.toStdString(), BuildSettings::trustBundle().toStdString());
    if (facts.status != platform::SignatureStatus::Verified)
        return false;

    // The chain decided the trust above; the pin names the maker's own
    // code-signing certificate, the signer, and nothing else. A pin that
    // matched an intermediate or root of the chain would accept any publisher
    // under it, and any other certificate carried in a signature is the
    // signer's free choice, so it proves nothing either.
    if (facts.signerChain.empty())
        return false;
    const std::vector<std::uint8_t> &signer = facts.signerChain.front();
    const QByteArray certificate(reinterpret_cast<const char *>(signer.data()), static_cast<int>(signer.size()));
    return certificateThumbprint(certificate) == BuildSettings::signerThumbprint();
}

QString SystemUtils::certificateThumbprint(const QByteArray &derCertificate)
{
    if (derCertificate.isEmpty())
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(derCertificate, QCryptographicHash::Sha1).toHex().toUpper());
}
