# Settings of the build. Each one is compiled in. Only a build with
# ZORV_RUNTIME_OVERRIDES lets the environment variable of the same name
# replace it at run time (see src/system/build_settings.h and
# docs/settings.md): the tool runs elevated, and on Windows an elevated process
# inherits the user's environment, so a release or Windows package must never
# have it.
option(ZORV_RUNTIME_OVERRIDES "Let environment variables override the settings of the build (tests, demo, benchmarks only; never in a release or Windows package)" OFF)
set(ZORV_SERVICE_DOMAIN "zorvcloud" CACHE STRING "Domain of the installer-information service (between region label and top-level label)")
set(ZORV_SERVICE_URL "" CACHE STRING "When set, replaces https://<label>.<domain>.<tld> of the installer-information service (for example http://127.0.0.1:8080)")
set(ZORV_DOCS_HOST_GLOBAL "docs.zorvcloud.com" CACHE STRING "Documentation site, global variant")
set(ZORV_DOCS_HOST_CN "docs.zorvcloud.cn" CACHE STRING "Documentation site, China variant")
set(ZORV_LEGAL_HOST_GLOBAL "www.zorvcloud.com" CACHE STRING "Legal pages host, global variant")
set(ZORV_LEGAL_HOST_CN "www.zorvcloud.cn" CACHE STRING "Legal pages host, China variant")
set(ZORV_GA4_ENDPOINT "https://www.google-analytics.com/mp/collect" CACHE STRING "GA4 Measurement Protocol collection endpoint")
set(ZORV_GA4_MEASUREMENT_ID "G-ZORV00DEMO" CACHE STRING "GA4 measurement ID")
set(ZORV_GA4_API_SECRET "zorv-demo-ga4-secret00" CACHE STRING "GA4 API secret (never logged)")
set(ZORV_SENSORS_URL_PRODUCTION "https://sa.zorvcloud.cn/sa?project=production" CACHE STRING "Sensors Analytics production URL")
set(ZORV_SENSORS_URL_TEST "https://sa.zorvcloud.cn/sa?project=default" CACHE STRING "Sensors Analytics test URL")
set(ZORV_SIGNER_THUMBPRINT "0000000000000000000000000000000000000000" CACHE STRING "SHA-1 thumbprint of the maker's code-signing certificate (40 hex digits)")
set(ZORV_TRUST_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE STRING "Trust bundle for installer signatures (Linux stand-in)")

set(ZORV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zorv_build_config.h.in ${ZORV_GENERATED_DIR}/zorv_build_config.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zorv_overrides.h.in ${ZORV_GENERATED_DIR}/zorv_overrides.h)
