/*
 * Holds one table that gives each colour role its text for the dark look and the palette roles
 * that stand in for it in high contrast, and puts those values into style sheets. In the dark look
 * a sheet goes through resolve alone, a text replacement that leaves the rest as it was. In high
 * contrast styleSheet cuts the sheet into rules, parse splits each into declarations,
 * highContrastRule drops or rewrites them and write joins them again. The colour functions read
 * the same table for code that paints without a sheet. Nothing is kept between calls.
 */
#include "theme.h"

#include "high_contrast.h"

#include <QDebug>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <iterator>

namespace {

using Role = Theme::Role;
using P = QPalette;

// One row of the table. It holds plain pointers and enum values so that the table can be constexpr
// and inOrder can check it while compiling.
struct Entry
{
    // Read only by inOrder; lookups by role go by the row's position.
    Role role;
    // Without the "@". It may hold only the characters isNameChar accepts, or resolve would cut it
    // short and not find it.
    const char *name;
    // The dark look.
    const char *dark;
    // High contrast: what stands in for it, and the line around a fill of it.
    P::ColorRole system;
    P::ColorRole outline;
};

// Every colour of the window. Several roles share a colour in the dark look
// and part in high contrast, where a field's ground is the palette's base and
// a button's its button.
constexpr Entry kRoles[] = {
    {Role::Page, "page", "#181A1F", P::Window, P::NoRole},
    {Role::Text, "text", "white", P::WindowText, P::NoRole},
    {Role::PageText, "page-text", "#fff", P::WindowText, P::NoRole},
    {Role::TitleText, "title-text", "#FFFFFF", P::WindowText, P::NoRole},
    {Role::TextSecondary, "text-secondary", "rgba(255, 255, 255, 0.8)", P::WindowText, P::NoRole},
    {Role::TextMuted, "text-muted", "rgba(255, 255, 255, 0.6)", P::WindowText, P::NoRole},
    {Role::TextFaint, "text-faint", "rgba(255, 255, 255, 0.5)", P::WindowText, P::NoRole},
    {Role::ErrorText, "error-text", "#FF6B6B", P::WindowText, P::NoRole},
    {Role::PathMessageText, "path-message-text", "#ff6b6b", P::WindowText, P::NoRole},
    {Role::WarningText, "warning-text", "#FFD700", P::WindowText, P::NoRole},
    {Role::Line, "line", "rgba(255, 255, 255, 0.08)", P::WindowText, P::NoRole},
    {Role::Field, "field", "#1f2126", P::Base, P::Text},
    {Role::FieldText, "field-text", "#fff", P::Text, P::NoRole},
    {Role::FieldTextMuted, "field-text-muted", "rgba(255, 255, 255, 0.6)", P::Text, P::NoRole},
    {Role::WorkspaceFieldText, "workspace-field-text", "rgba(255, 255, 255,0.6)", P::Text, P::NoRole},
    {Role::ErrorLine, "error-line", "#ff6b6b", P::Text, P::NoRole},
    {Role::Button, "button", "#1f2126", P::Button, P::ButtonText},
    {Role::ButtonText, "button-text", "white", P::ButtonText, P::NoRole},
    {Role::ToggleText, "toggle-text", "rgba(255, 255, 255, 1)", P::ButtonText, P::NoRole},
    {Role::ButtonTextDisabled, "button-text-disabled", "rgba(255, 255, 255, 0.3)", P::ButtonText, P::NoRole},
    {Role::ButtonHover, "button-hover", "#444444", P::Highlight, P::NoRole},
    {Role::ButtonPressed, "button-pressed", "#222222", P::Highlight, P::NoRole},
    {Role::ButtonFrame, "button-frame", "#2e3036", P::ButtonText, P::NoRole},
    {Role::BrowseButton, "browse-button", "rgba(38, 40, 45, 1)", P::Button, P::ButtonText},
    {Role::Accent, "accent", "#007AFF", P::Button, P::ButtonText},
    {Role::AccentHover, "accent-hover", "#289BFF", P::Highlight, P::NoRole},
    {Role::AccentPressed, "accent-pressed", "#0062CC", P::Highlight, P::NoRole},
    {Role::AccentDisabled, "accent-disabled", "rgba(0, 120, 255, 0.1)", P::Button, P::ButtonText},
    {Role::AccentTextDisabled, "accent-text-disabled", "gray", P::ButtonText, P::NoRole},
    {Role::DefaultButton, "default-button", "#007AFF", P::Highlight, P::NoRole},
    {Role::DefaultButtonFrame, "default-button-frame", "#007AFF", P::ButtonText, P::NoRole},
    {Role::TitleButtonHover, "title-button-hover", "rgba(255, 255, 255, 0.1)", P::Highlight, P::NoRole},
    {Role::CloseHover, "close-hover", "rgba(255, 0, 0, 0.7)", P::Highlight, P::NoRole},
    {Role::Track, "track", "#26272c", P::Base, P::WindowText},
    {Role::Progress, "progress", "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #8C8FE2, stop:1 #A675FF)",
     P::Highlight, P::NoRole},
    {Role::FocusRing, "focus-ring", "#66B2FF", P::Highlight, P::NoRole},
};

// The loop finds a row that is out of place, and the size comparison finds rows missing at the
// end, which the loop cannot see.
constexpr bool inOrder()
{
    for (std::size_t i = 0; i < std::size(kRoles); ++i) {
        if (kRoles[i].role != Role(i))
            return false;
    }
    return std::size(kRoles) == std::size_t(Role::Count);
}
static_assert(inOrder(), "one entry per role, in the order of the enum");

// The enum value is the index, so Role::Count is not a valid argument: it lies one past the last
// row.
const Entry &entry(Role role)
{
    return kRoles[std::size_t(role)];
}

// Matches the whole name and its case, so "text" does not find "text-muted". Null when no row has
// the name.
const Entry *entryNamed(const QStringRef &name)
{
    for (const Entry &e : kRoles) {
        if (name == QLatin1String(e.name))
            return &e;
    }
    return nullptr;
}

// The words a Qt style sheet accepts inside palette(). A table row that uses another palette role
// needs a case here too; the empty default would make resolve write "palette()".
QString paletteName(P::ColorRole role)
{
    switch (role) {
    case P::WindowText:
        return QStringLiteral("window-text");
    case P::Button:
        return QStringLiteral("button");
    case P::Text:
        return QStringLiteral("text");
    case P::ButtonText:
        return QStringLiteral("button-text");
    case P::Base:
        return QStringLiteral("base");
    case P::Window:
        return QStringLiteral("window");
    case P::Highlight:
        return QStringLiteral("highlight");
    case P::HighlightedText:
        return QStringLiteral("highlighted-text");
    default:
        return QString();
    }
}

// Decides where a role name ends: in "1px solid @error-line;" the semicolon stops it. A letter
// right after a name would be read as part of it.
bool isNameChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('-');
}

// Puts each "@role" of text in, and names the first role met in *first.
QString resolve(const QString &text, bool highContrast, const Entry **first = nullptr)
{
    QString out;
    out.reserve(text.size() + 32);
    for (int i = 0; i < text.size();) {
        if (text.at(i) != QLatin1Char('@')) {
            out += text.at(i++);
            continue;
        }
        int end = i + 1;
        // Takes the longest run of name characters, so "@text-muted" is looked up whole and not as
        // "@text" with "-muted" left over.
        while (end < text.size() && isNameChar(text.at(end)))
            ++end;
        const Entry *e = entryNamed(text.midRef(i + 1, end - i - 1));
        if (!e) {
            qCritical().noquote() << "unknown colour role in a style sheet:" << text.mid(i, end - i);
            out += text.midRef(i, end - i);
        } else {
            // Only a null *first is filled, so the caller has to set it to null before the call.
            // It stays null when the text names no known role.
            if (first && !*first)
                *first = e;
            out += highContrast ? QStringLiteral("palette(%1)").arg(paletteName(e->system))
                                : QString::fromLatin1(e->dark);
        }
        // Goes on behind the name in the input; the text just put in is not searched for roles
        // again.
        i = end;
    }
    return out;
}

struct Declaration
{
    QString property;
    QString value;
};

// Splits at every semicolon, so a value must not contain one. Order and duplicates are kept.
QVector<Declaration> parse(const QString &body)
{
    QVector<Declaration> declarations;
    for (const QString &item : body.split(QLatin1Char(';'))) {
        // Only the first colon separates, so a value may have its own, as in "background:
        // qlineargradient(x1:0, y1:0)". An item without a colon, such as the blank after the last
        // semicolon, is skipped.
        const int colon = item.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        // Lower case lets highContrastRule compare property names directly; the value keeps its
        // case.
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

// "0px solid red" counts as no border as well, since a width of zero draws nothing.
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
        // A part that is not a whole number of pixels reads as 0 and is written back as "0px".
        const int n = QString(part).remove(QLatin1String("px")).toInt();
        // Only ever set to true, so the caller starts it at false. "0 12px" sets it and gives "0px
        // 11px"; "0" leaves it alone, as there is no pixel to take.
        if (n > 0)
            *changed = true;
        parts << QStringLiteral("%1px").arg(qMax(0, n - 1));
    }
    return parts.join(QLatin1Char(' '));
}

// A width loses a pixel for the border on each side: "80px" becomes "78px", and nothing goes below
// zero.
QString lessByTwo(const QString &value)
{
    const int n = QString(value).remove(QLatin1String("px")).trimmed().toInt();
    return QStringLiteral("%1px").arg(qMax(0, n - 2));
}

// One rule in high contrast; selector empty for a sheet without one.
QVector<Declaration> highContrastRule(const QString &selector, const QVector<Declaration> &declarations)
{
    const bool subControl = selector.contains(QLatin1String("::"));
    // The last background that names a role other than the window's ground decides the outline and
    // the text colour.
    const Entry *fill = nullptr;
    bool hasBorder = false;
    QVector<Declaration> out;
    for (Declaration d : declarations) {
        const QString &p = d.property;
        // The style draws its own marks, and the window's glyphs become icons
        // in the palette's colour; text takes the palette's colour for the
        // widget and its state.
        if (p == QLatin1String("image") || p == QLatin1String("background-image") ||
            p == QLatin1String("border-image") || p == QLatin1String("color"))
            continue;
        if (p == QLatin1String("background") || p == QLatin1String("background-color")) {
            const Entry *role = nullptr;
            resolve(d.value, true, &role);
            // The system's window is the ground already; a ground the theme
            // does not give (transparent) is the system's too.
            if (role && role->system != P::Window) {
                fill = role;
                // The shorthand is written as background-color too, so a role that is a gradient
                // in the dark look becomes one plain palette colour here.
                out.append({QStringLiteral("background-color"), resolve(d.value, true)});
            }
            continue;
        }
        // Only the shorthand counts, and the last one wins; border-radius or border-color does not
        // make a border.
        if (p == QLatin1String("border"))
            hasBorder = !isNoBorder(d.value);
        d.value = resolve(d.value, true);
        out.append(d);
    }
    // With no fill there is nothing to outline, and a border of the sheet stays with its colour
    // resolved.
    if (!fill)
        return out;
    // Text on the highlight takes the highlight's own text colour; a
    // sub-control draws none.
    if (fill->system == P::Highlight && !subControl)
        out.append({QStringLiteral("color"), QStringLiteral("palette(highlighted-text)")});
    // A border the sheet draws itself already marks the edge, so no second one is added and the
    // sizes stay. Otherwise "background: @button; border: none; padding: 5 16px" becomes
    // "background-color: palette(button); padding: 4px 15px; border: 1px solid
    // palette(button-text);".
    if (fill->outline != P::NoRole && !hasBorder) {
        bool roomFromPadding = false;
        for (Declaration &d : out) {
            if (d.property == QLatin1String("padding"))
                d.value = lessByOne(d.value, &roomFromPadding);
        }
        // Width is the second choice: taking from both would make the control smaller than in the
        // dark look.
        if (!roomFromPadding) {
            for (Declaration &d : out) {
                if (d.property == QLatin1String("min-width") || d.property == QLatin1String("max-width"))
                    d.value = lessByTwo(d.value);
            }
        }
        // Takes out a "border: none" left from the loop, so that the outline is the rule's only
        // border shorthand.
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [](const Declaration &d) { return d.property == QLatin1String("border"); }),
                  out.end());
        out.append({QStringLiteral("border"),
                    QStringLiteral("1px solid palette(%1)").arg(paletteName(fill->outline))});
    }
    return out;
}

// A colour as a sheet of the dark look writes it.
QColor parseDark(const QString &value)
{
    // Hex values and colour names are read by QColor itself, which gives an invalid colour for a
    // gradient.
    if (!value.startsWith(QLatin1String("rgba(")))
        return QColor(value);
    // Cuts the 5 characters of "rgba(" and the closing bracket, so the value must end with that
    // bracket.
    const QStringList parts = value.mid(5, value.size() - 6).split(QLatin1Char(','));
    if (parts.size() != 4)
        return QColor();
    // As Qt reads a sheet: an alpha of 1 or less is a fraction of 255.
    const double alpha = parts.at(3).trimmed().toDouble();
    // The product is cut, not rounded: 0.5 gives 127, and 1 gives 255.
    return QColor(parts.at(0).trimmed().toInt(), parts.at(1).trimmed().toInt(), parts.at(2).trimmed().toInt(),
                  alpha <= 1 ? int(alpha * 255) : int(alpha));
}

} // namespace

namespace Theme {

QString name(Role role)
{
    return QString::fromLatin1(entry(role).name);
}

QString darkValue(Role role)
{
    return QString::fromLatin1(entry(role).dark);
}

QPalette::ColorRole systemRole(Role role)
{
    return entry(role).system;
}

QPalette::ColorRole systemOutline(Role role)
{
    return entry(role).outline;
}

// The palette counts only in high contrast, where its current colour group is used; the dark look
// ignores it.
QColor colour(Role role, const QPalette &palette, bool highContrast)
{
    return highContrast ? palette.color(systemRole(role)) : parseDark(darkValue(role));
}

QColor colour(Role role, const QPalette &palette)
{
    return colour(role, palette, HighContrast::isOn());
}

QString styleSheet(const QString &sheet, bool highContrast)
{
    if (!highContrast)
        return resolve(sheet, false);
    // A sheet without braces is a bare list of declarations for one widget, so it has no selector
    // and is not wrapped in a rule.
    if (!sheet.contains(QLatin1Char('{')))
        return write(highContrastRule(QString(), parse(sheet)));
    QStringList rules;
    int from = 0;
    for (int open = sheet.indexOf(QLatin1Char('{')); open >= 0;
         open = sheet.indexOf(QLatin1Char('{'), from)) {
        // The first closing brace ends the rule, so rules cannot be nested. Without one the loop
        // stops and the unfinished rule is left out of the result.
        const int close = sheet.indexOf(QLatin1Char('}'), open);
        if (close < 0)
            break;
        const QString selector = sheet.mid(from, open - from).trimmed();
        rules << selector + QStringLiteral(" { ") +
                     write(highContrastRule(selector, parse(sheet.mid(open + 1, close - open - 1)))) +
                     QStringLiteral(" }");
        // The next selector begins behind this brace. A rule whose declarations were all dropped
        // stays in the result with an empty body.
        from = close + 1;
    }
    return rules.join(QLatin1Char(' '));
}

// The setting is asked at the time of the call and the result is plain text, so a sheet already
// set has to be made again when the setting changes.
QString forDisplay(const QString &sheet)
{
    return styleSheet(sheet, HighContrast::isOn());
}

} // namespace Theme
