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

    // Only the signer and the chain verified from it count: any other
    // certificate carried in a signature is the signer's free choice, so the
    // maker's own certificate there proves nothing.
    const QString expected = BuildSettings::signerThumbprint();
    for (const std::vector<std::uint8_t> &der : facts.signerChain) {
        const QByteArray certificate(reinterpret_cast<const char *>(der.data()), static_cast<int>(der.size()));
        if (certificateThumbprint(certificate) == expected)
            return true;
    }
    return false;
}

QString SystemUtils::certificateThumbprint(const QByteArray &derCertificate)
{
    if (derCertificate.isEmpty())
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(derCertificate, QCryptographicHash::Sha1).toHex().toUpper());
}
