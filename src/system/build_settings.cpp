/*
 * Resolves each setting from a compiled-in default and, in builds that permit it, an environment
 * variable. The named getters go through value(), which asks runtimeOverrides() first, as
 * intValue() does for numbers. Nothing is cached, so a changed variable shows up at the next call.
 */
#include "build_settings.h"

#include "zorv_build_config.h"

#include <QByteArray>

namespace BuildSettings {

bool runtimeOverrides()
{
    return ZORV_RUNTIME_OVERRIDES != 0;
}

QString value(const char *envName, const char *builtIn)
{
    // The switch is tested before qgetenv(), so a build without overrides doesn't even look at the
    // environment. Unset and empty variables both arrive as an empty array and select builtIn.
    const QByteArray fromEnv = runtimeOverrides() ? qgetenv(envName) : QByteArray();
    return fromEnv.isEmpty() ? QString::fromUtf8(builtIn) : QString::fromUtf8(fromEnv);
}

int intValue(const char *envName, int builtIn)
{
    if (!runtimeOverrides())
        return builtIn;
    bool ok = false;
    // With builtIn 5000, "250" gives 250, while "abc", "0" and "-5" give 5000. builtIn itself is
    // returned unchecked.
    const int v = qEnvironmentVariableIntValue(envName, &ok);
    // A time of 0 or less would turn the stop or the pause off altogether.
    return ok && v > 0 ? v : builtIn;
}

QString serviceDomain() { return value("ZORV_SERVICE_DOMAIN", ZORV_DEFAULT_SERVICE_DOMAIN); }
// An empty result tells AppEnvironment::apiHost() to build the host from its label and
// serviceDomain().
QString serviceUrl() { return value("ZORV_SERVICE_URL", ZORV_DEFAULT_SERVICE_URL); }
QString docsHostGlobal() { return value("ZORV_DOCS_HOST_GLOBAL", ZORV_DEFAULT_DOCS_HOST_GLOBAL); }
QString docsHostChina() { return value("ZORV_DOCS_HOST_CN", ZORV_DEFAULT_DOCS_HOST_CN); }
QString legalHostGlobal() { return value("ZORV_LEGAL_HOST_GLOBAL", ZORV_DEFAULT_LEGAL_HOST_GLOBAL); }
QString legalHostChina() { return value("ZORV_LEGAL_HOST_CN", ZORV_DEFAULT_LEGAL_HOST_CN); }
QString ga4Endpoint() { return value("ZORV_GA4_ENDPOINT", ZORV_DEFAULT_GA4_ENDPOINT); }
QString ga4MeasurementId() { return value("ZORV_GA4_MEASUREMENT_ID", ZORV_DEFAULT_GA4_MEASUREMENT_ID); }
QString ga4ApiSecret() { return value("ZORV_GA4_API_SECRET", ZORV_DEFAULT_GA4_API_SECRET); }
QString sensorsUrlProduction() { return value("ZORV_SENSORS_URL_PRODUCTION", ZORV_DEFAULT_SENSORS_URL_PRODUCTION); }
QString sensorsUrlTest() { return value("ZORV_SENSORS_URL_TEST", ZORV_DEFAULT_SENSORS_URL_TEST); }
QString signerThumbprint() { return value("ZORV_SIGNER_THUMBPRINT", ZORV_DEFAULT_SIGNER_THUMBPRINT); }
QString trustBundle() { return value("ZORV_TRUST_BUNDLE", ZORV_DEFAULT_TRUST_BUNDLE); }

} // namespace BuildSettings
