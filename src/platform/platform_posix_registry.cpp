#include "platform.h"
#include "platform_posix_overrides.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QStandardPaths>

// The registry stand-in: each hive is a folder, each key one JSON file at the
// key's path below it ("Software\Zorv Render\Render" is
// "<root>/Software/Zorv Render/Render.json"). A value is a JSON string (text),
// a JSON number (number) or anything else (another type).

namespace platform {

namespace {

QString hiveRoot(Hive hive)
{
    if (hive == Hive::CurrentUser) {
        const QString root = QString::fromStdString(runtimeOverride("ZORV_REGISTRY_USER_ROOT"));
        return root.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/zorv-registry")
            : root;
    }
    const QString root = QString::fromStdString(runtimeOverride("ZORV_REGISTRY_MACHINE_ROOT"));
    return root.isEmpty() ? QStringLiteral("/etc/zorv-registry") : root;
}

// Empty when the key path could leave the hive folder.
QString keyFile(Hive hive, const std::string &keyPath)
{
    const QStringList parts = QString::fromStdString(keyPath).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    for (const QString &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char('/')))
            return {};
    }
    return hiveRoot(hive) + QLatin1Char('/') + parts.join(QLatin1Char('/')) + QStringLiteral(".json");
}

// An empty key when the file does not exist; nothing when it exists but
// cannot be read, so that a writer never replaces what it did not understand.
std::optional<QJsonObject> readKey(const QString &file)
{
    QFile f(file);
    if (!f.exists())
        return QJsonObject();
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

std::optional<RegistryValue> readRegistryValue(Hive hive, const std::string &keyPath, const std::string &name)
{
    const QString file = keyFile(hive, keyPath);
    if (file.isEmpty())
        return std::nullopt;
    const std::optional<QJsonObject> key = readKey(file);
    if (!key)
        return std::nullopt;
    const auto it = key->constFind(QString::fromStdString(name));
    if (it == key->constEnd())
        return std::nullopt;

    RegistryValue value;
    if (it->isString()) {
        value.type = RegistryValue::Type::Text;
        value.text = it->toString().toStdString();
    } else if (it->isDouble()) {
        value.type = RegistryValue::Type::Number;
        value.number = static_cast<std::int64_t>(it->toDouble());
    }
    return value;
}

bool writeRegistryValue(Hive hive, const std::string &keyPath, const std::string &name, const RegistryValue &value)
{
    const QString file = keyFile(hive, keyPath);
    if (file.isEmpty() || value.type == RegistryValue::Type::Other)
        return false;
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;

    std::optional<QJsonObject> key = readKey(file);
    if (!key)
        return false;
    const QString valueName = QString::fromStdString(name);
    if (value.type == RegistryValue::Type::Text)
        key->insert(valueName, QString::fromStdString(value.text));
    else
        key->insert(valueName, static_cast<double>(value.number));

    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(*key).toJson());
    return out.commit();
}

} // namespace platform
