#include "high_contrast.h"

#include "display_scaling.h"

#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include <optional>

namespace {

std::optional<bool> g_on;

struct Declaration
{
    QString property;
    QString value;
};

// A colour as the window's sheets write them: #rgb, #rrggbb, rgb(...),
// rgba(...), a gradient, or a name.
const QRegularExpression &colourPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("#[0-9a-fA-F]{3,8}\\b|rgba?\\([^)]*\\)|qlineargradient\\([^)]*\\)|"
                       "\\b(white|black|gray|grey|red|transparent)\\b"));
    return pattern;
}

bool isFill(const Declaration &d)
{
    return (d.property == QLatin1String("background") || d.property == QLatin1String("background-color")) &&
           colourPattern().match(d.value).hasMatch() && !d.value.contains(QLatin1String("transparent"));
}

bool isNoBorder(const QString &value)
{
    const QString v = value.simplified();
    return v == QLatin1String("none") || v.startsWith(QLatin1String("0px")) || v == QLatin1String("0");
}

// "5 16px" -> "4px 15px": room for a border of 1 pixel inside the same box.
QString lessByOne(const QString &value, bool *changed)
{
    QStringList parts;
    for (const QString &part : value.simplified().split(QLatin1Char(' '))) {
        const int n = QString(part).remove(QLatin1String("px")).toInt();
        if (n > 0)
            *changed = true;
        parts << QStringLiteral("%1px").arg(qMax(0, n - 1));
    }
    return parts.join(QLatin1Char(' '));
}

QString lessByTwo(const QString &value)
{
    const int n = QString(value).remove(QLatin1String("px")).trimmed().toInt();
    return QStringLiteral("%1px").arg(qMax(0, n - 2));
}

// The palette role that stands in for the colours of a rule's widget.
QString lineRole(const QString &selector)
{
    if (selector.startsWith(QLatin1String("QPushButton")))
        return QStringLiteral("palette(button-text)");
    if (selector.startsWith(QLatin1String("QLineEdit")))
        return QStringLiteral("palette(text)");
    return QStringLiteral("palette(window-text)");
}

QString fillRole(const QString &selector)
{
    if (selector.startsWith(QLatin1String("QPushButton")))
        return QStringLiteral("palette(button)");
    return QStringLiteral("palette(base)");
}

bool isControl(const QString &selector)
{
    for (const char *type : {"QPushButton", "QLineEdit", "QProgressBar"}) {
        if (selector.startsWith(QLatin1String(type)))
            return true;
    }
    return false;
}

QVector<Declaration> adapt(const QString &selector, const QVector<Declaration> &declarations)
{
    // A bar's filled part; a control (button, field, bar) in its plain state
    // or in a state such as hover; anything else (the window, labels, check
    // box marks) draws no colours of its own at all.
    const bool chunk = selector.contains(QLatin1String("::chunk"));
    const bool control = !chunk && isControl(selector);
    const bool state = control && selector.contains(QLatin1Char(':'));
    bool filled = false;
    for (const Declaration &d : declarations)
        filled |= isFill(d);

    QVector<Declaration> out;
    bool hasBorder = false;
    for (Declaration d : declarations) {
        const QString &p = d.property;
        if (p == QLatin1String("image") || p == QLatin1String("background-image") || p == QLatin1String("border-image") ||
            p == QLatin1String("color") || p.startsWith(QLatin1String("selection-")) ||
            p == QLatin1String("alternate-background-color"))
            continue; // the palette's own roles, the style's own marks
        if (p == QLatin1String("background") || p == QLatin1String("background-color")) {
            if (isFill(d) && (chunk || state))
                out.append({QStringLiteral("background-color"), QStringLiteral("palette(highlight)")});
            else if (isFill(d) && control)
                out.append({QStringLiteral("background-color"), fillRole(selector)});
            continue;
        }
        if (p.startsWith(QLatin1String("border")) && !p.contains(QLatin1String("radius"))) {
            if (p == QLatin1String("border"))
                hasBorder = !isNoBorder(d.value);
            d.value.replace(colourPattern(), lineRole(selector));
        }
        out.append(d);
    }
    if (state && filled)
        out.append({QStringLiteral("color"), QStringLiteral("palette(highlighted-text)")});

    // A filled control is outlined instead, inside the same box: a pixel of
    // padding, or of width, on each side makes room for the line.
    if (control && !state && filled && !hasBorder) {
        bool roomFromPadding = false;
        for (Declaration &d : out) {
            if (d.property == QLatin1String("padding"))
                d.value = lessByOne(d.value, &roomFromPadding);
        }
        if (!roomFromPadding) {
            for (Declaration &d : out) {
                if (d.property == QLatin1String("min-width") || d.property == QLatin1String("max-width"))
                    d.value = lessByTwo(d.value);
            }
        }
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [](const Declaration &d) { return d.property == QLatin1String("border"); }),
                  out.end());
        out.append({QStringLiteral("border"), QStringLiteral("1px solid ") + lineRole(selector)});
    }
    return out;
}

QVector<Declaration> parse(const QString &body)
{
    QVector<Declaration> declarations;
    for (const QString &item : body.split(QLatin1Char(';'))) {
        const int colon = item.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString property = item.left(colon).trimmed().toLower();
        const QString value = item.mid(colon + 1).trimmed();
        if (!property.isEmpty())
            declarations.append({property, value});
    }
    return declarations;
}

QString write(const QVector<Declaration> &declarations)
{
    QStringList items;
    for (const Declaration &d : declarations)
        items << d.property + QStringLiteral(": ") + d.value + QLatin1Char(';');
    return items.join(QLatin1Char(' '));
}

} // namespace

namespace HighContrast {

bool isOn()
{
    if (!g_on)
        g_on = systemAsks();
    return *g_on;
}

void setOn(bool on)
{
    g_on = on;
}

QString styleSheet(const QString &sheet)
{
    if (!sheet.contains(QLatin1Char('{')))
        return write(adapt(QString(), parse(sheet)));
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
    QStringList rules;
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString selector = match.captured(1).trimmed();
        rules << selector + QStringLiteral(" { ") + write(adapt(selector, parse(match.captured(2)))) +
                     QStringLiteral(" }");
    }
    return rules.join(QLatin1Char(' '));
}

QString forDisplay(const QString &sheet)
{
    return isOn() ? styleSheet(sheet) : sheet;
}

QString richTextForDisplay(const QString &text)
{
    if (!isOn())
        return text;
    static const QRegularExpression inlineColour(QStringLiteral("(?<![-\\w])color\\s*:[^;\"]*;?\\s*"));
    return QString(text).remove(inlineColour);
}

QPixmap forDisplay(const QPixmap &image, const QColor &color)
{
    if (!isOn() || image.isNull())
        return image;
    QPixmap tinted = image;
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), image.size()), color);
    return tinted;
}

QIcon icon(const QString &path, const QColor &color)
{
    if (!isOn())
        return QIcon(path);
    QIcon icon;
    icon.addPixmap(forDisplay(QPixmap(path), color));
    const QString twin = DisplayScaling::twinPath(path);
    if (QFile::exists(twin)) {
        QPixmap sharp = forDisplay(QPixmap(twin), color);
        sharp.setDevicePixelRatio(2.0);
        icon.addPixmap(sharp);
    }
    return icon;
}

} // namespace HighContrast
