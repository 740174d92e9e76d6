#pragma once

#include <QString>

// The region code chosen on the command line and every rule derived from it.
// Exact rules compare the stored code; lower-case rules compare it lower-cased.
namespace AppEnvironment {

inline const QString kDefaultRegion = QStringLiteral("usa");
// Fixed environment label of this build; only written to log lines.
inline const QString kEnvironmentLabel = QStringLiteral("usa");

void setRegion(const QString &code);
QString region();

bool isNonProduction();
QString productDisplayName();

// Scheme and host of the installer-information service for a lower-case
// region label: https://<label>.<service domain>.<cn|com>, unless the
// ZORV_SERVICE_URL setting replaces it.
QString apiHost(const QString &label);
QString contactUsUrl();

// Privacy and service-terms pages of the agreement line (exact rule).
QString privacyPolicyUrl();
QString serviceAgreementUrl();

// Whether the Render and Launcher installers get "-installSource=setup"
// for a region code (lower-case rule).
bool passesInstallSource(const QString &code);

// "GLOBAL" for usa, "CN" otherwise (lower-case rule).
QString analyticsRegionLabel(const QString &code);

} // namespace AppEnvironment
