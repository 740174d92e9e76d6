#pragma once

#include "setup_request.h"

#include <QDateTime>
#include <QString>

#include <optional>

// A product the samples can install: how its installer is called and the
// program it leaves behind (the name the post-install checks look for).
struct SampleProduct
{
    QString id;          // deployment identifier, e.g. "ZorvRender"
    QString displayName; // e.g. "Zorv Render"
    ArgumentStyle style = ArgumentStyle::DashOptions;
    QString executable; // installed program, e.g. "zorv_launcher.exe"
    QString recordKey;  // registry key holding InstallPath and Version
};

const SampleProduct *findSampleProduct(const QString &id);
const QList<SampleProduct> &sampleProducts();

// "product.ini" beside an installed program: what was installed, when and how.
struct ProductManifest
{
    QString id;
    QString name;
    QString version;
    bool forCurrentUser = false;
    QString workspacePath;
    QDateTime installedAt;
};

QString manifestPath(const QString &installDir);
bool writeManifest(const QString &installDir, const ProductManifest &manifest);
std::optional<ProductManifest> readManifest(const QString &installDir);
