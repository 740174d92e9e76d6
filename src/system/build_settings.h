#pragma once

#include <QString>

// Settings of the build. Each is compiled in from a CMake cache variable. A
// build with ZORV_RUNTIME_OVERRIDES (tests, demo, benchmarks) lets the
// environment variable of the same name override it at run time (an empty or
// unset variable keeps the compiled value); any other build reads none of
// them. The names are listed in docs/settings.md. Secrets read here are never
// logged.
namespace BuildSettings {

QString serviceDomain();      // ZORV_SERVICE_DOMAIN
QString serviceUrl();         // ZORV_SERVICE_URL: replaces the templated service host when set
QString docsHostGlobal();     // ZORV_DOCS_HOST_GLOBAL
QString docsHostChina();      // ZORV_DOCS_HOST_CN
QString legalHostGlobal();    // ZORV_LEGAL_HOST_GLOBAL
QString legalHostChina();     // ZORV_LEGAL_HOST_CN
QString ga4Endpoint();        // ZORV_GA4_ENDPOINT
QString ga4MeasurementId();   // ZORV_GA4_MEASUREMENT_ID
QString ga4ApiSecret();       // ZORV_GA4_API_SECRET
QString sensorsUrlProduction(); // ZORV_SENSORS_URL_PRODUCTION
QString sensorsUrlTest();     // ZORV_SENSORS_URL_TEST
QString signerThumbprint();   // ZORV_SIGNER_THUMBPRINT
QString trustBundle();        // ZORV_TRUST_BUNDLE

// True in a build with ZORV_RUNTIME_OVERRIDES.
bool runtimeOverrides();

// Any setting by its environment variable name, falling back to builtIn.
QString value(const char *envName, const char *builtIn);

// A whole-number setting that only tests shorten (timeouts, delays). Unset,
// empty, non-numeric, zero or negative values give builtIn.
int intValue(const char *envName, int builtIn);

} // namespace BuildSettings
