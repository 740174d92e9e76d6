/*
 * Keeps one region code for the process and derives product names, hosts and page addresses from
 * it. setRegion() and region() share a function-local static; the other functions read it through
 * region() or work on a code or label from the caller. setRegion() has to run before the first
 * call that should see the chosen code, because nothing derived earlier is updated. Host names
 * come from BuildSettings, while paths and query text are fixed here.
 */
#include "app_environment.h"

#include "build_settings.h"
#include "product_table.h"

#include <QDebug>

namespace AppEnvironment {

namespace {
QString &storedRegion()
{
    static QString code;
    return code;
}
} // namespace

void setRegion(const QString &code)
{
    storedRegion() = code;
}

QString region()
{
    // A code not set yet and one set to empty both read as kDefaultRegion.
    const QString &code = storedRegion();
    return code.isEmpty() ? kDefaultRegion : code;
}

bool isNonProduction()
{
    const QString code = region();
    return code == QLatin1String("dev") || code == QLatin1String("test") || code == QLatin1String("pre");
}

QString productDisplayName()
{
    const QString code = region();
    // The Render of a non-production service installs beside the real one.
    QString name = Products::get(Products::Id::Render).name();
    if (code == QLatin1String("pre"))
        name += QStringLiteral(" Preview");
    else if (code == QLatin1String("test"))
        name += QStringLiteral(" Test");
    else if (code == QLatin1String("dev"))
        name += QStringLiteral(" Dev");
    qInfo() << name;
    return name;
}

QString apiHost(const QString &label)
{
    // An override stands for the whole result, scheme included, so label plays no part then.
    const QString overridden = BuildSettings::serviceUrl();
    if (!overridden.isEmpty())
        return overridden;

    const QString lower = label.toLower();
    // Label "test" shares the .cn ending with "cn"; "usa" and "dev" both end in .com.
    const QString topLevel =
        (lower == QLatin1String("cn") || lower == QLatin1String("test")) ? QStringLiteral("cn") : QStringLiteral("com");
    return QStringLiteral("https://%1.%2.%3").arg(label, BuildSettings::serviceDomain(), topLevel);
}

QString contactUsUrl()
{
    const QString lower = region().toLower();
    const QString host =
        lower == QLatin1String("usa") ? BuildSettings::docsHostGlobal() : BuildSettings::docsHostChina();
    return QStringLiteral("https://%1/?utm_source=%2&utm_medium=deploytoole&utm_campaign=none").arg(host, lower);
}

QString privacyPolicyUrl()
{
    // The comparison is exact, but an unset region also lands here because region() turns it into
    // "usa".
    if (region() == QLatin1String("usa"))
        return QStringLiteral("https://%1/privacy-policy").arg(BuildSettings::legalHostGlobal());
    return QStringLiteral("https://%1/privacy/").arg(BuildSettings::legalHostChina());
}

QString serviceAgreementUrl()
{
    if (region() == QLatin1String("usa"))
        return QStringLiteral("https://%1/service-agreement").arg(BuildSettings::legalHostGlobal());
    return QStringLiteral("https://%1/terms-of-use/").arg(BuildSettings::legalHostChina());
}

bool passesInstallSource(const QString &code)
{
    // Codes such as "dev", "pre" or an empty one give true.
    const QString lower = code.toLower();
    return lower != QLatin1String("usa") && lower != QLatin1String("cn") && lower != QLatin1String("cn2");
}

QString analyticsRegionLabel(const QString &code)
{
    return code.toLower() == QLatin1String("usa") ? QStringLiteral("GLOBAL") : QStringLiteral("CN");
}

} // namespace AppEnvironment
