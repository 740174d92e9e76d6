// The window's theme: the pages' colours taken from its roles, and high
// contrast, where the roles take the system palette's: the same layout as the
// dark look on every page, in English and in Chinese, and text drawn in the
// palette's colours, which contrast with its grounds.

#include "high_contrast.h"
#include "page_styles.h"
#include "layout_check.h"
#include "page_tour.h"
#include "product_widget.h"
#include "theme.h"

#include <QCheckBox>
#include <QMap>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

namespace {

// Relative luminance and contrast ratio as the Web Content Accessibility
// Guidelines define them; 4.5 is their minimum for text.
double luminance(const QColor &c)
{
    // Undoes the gamma of one channel in the range 0 to 1: a straight line for the darkest values,
    // a power curve above them. The three weights add up to 1, so white has a luminance of 1 and
    // black of 0.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The order of the two colours does not matter, since the lighter one is divided by the darker.
// The 0.05 added to both keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21, and
// two equal colours give 1.
double contrast(const QColor &a, const QColor &b)
{
    const double x = luminance(a) + 0.05;
    const double y = luminance(b) + 0.05;
    return x > y ? x / y : y / x;
}

// Finds a colour written out anywhere in a sheet or a label's rich text. Of the named colours it
// looks for white, gray and grey, in lower case. A palette(...) reference and a bare @role pass.
bool hasColourLiteral(const QString &sheet)
{
    // Static, so the pattern is built once, although the tours call this for hundreds of sheets.
    // The word gradient also matches inside qlineargradient.
    static const QRegularExpression literal(
        QStringLiteral("#[0-9a-fA-F]{3,8}\\b|rgba?\\(|gradient|\\b(white|gray|grey)\\b"));
    return literal.match(sheet).hasMatch();
}

// Where each shown widget of the window is, in the window's coordinates, in
// the order the widgets were made (the same in two windows built alike).
QList<QRect> placesOf(QWidget *window)
{
    // The window's own rectangle comes first, so index 0 is the window and the shown children
    // follow from 1. rect() starts at 0,0, which keeps the position on the screen out of the
    // comparison.
    QList<QRect> places{window->rect()};
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // The focus ring is left out because its place follows the keyboard focus and not the
        // layout.
        if (w->isVisible() && !w->inherits("FocusRing"))
            places << QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    }
    return places;
}

// How many pixels of the widget, as drawn, are much nearer to color than to
// ground: strokes of text in that colour, anti-aliased edges included.
int pixelsNear(QWidget *widget, const QColor &color, const QColor &ground)
{
    // The size is read from the image below, not from the widget, so the loops stay inside it when
    // the screen has more than one pixel to a point.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The sum of the three channel differences, from 0 for equal colours to 765 between black and
    // white.
    const auto distance = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
    };
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 1 or 0. A pixel counts when it is less than half as far from the
            // text colour as from the ground: for white on black, a grey of 171 counts (2 * 252 =
            // 504 < 513) and one of 170 does not (510 < 510). If color equals ground nothing
            // counts, so text that cannot be seen gives 0.
            n += 2 * distance(c, color) < distance(c, ground);
        }
    }
    return n;
}

} // namespace

// The tests go from the small to the whole: first the system's wish and the translation of sheets
// as plain strings, then windows toured page by page. What they share is the switch in
// HighContrast, which a test sets before it makes its window and cleanup() turns off again.
class TestWindowContrast : public QObject
{
    Q_OBJECT

private slots:
    // The tests close and destroy one window after another. Without this the application would
    // take the last closed window as its end.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    // Runs after each test and each data row, also when a check failed. A failed QVERIFY returns
    // at once, so a reset at the end of a test would be skipped and the next dark-look test would
    // start in high contrast.
    void cleanup() { HighContrast::setOn(false); }

    void systemAsks_data()
    {
        QTest::addColumn<QByteArray>("gtkTheme");
        QTest::addColumn<bool>("asks");
        QTest::newRow("HighContrast") << QByteArray("HighContrast") << true;
        QTest::newRow("HighContrastInverse") << QByteArray("HighContrastInverse") << true;
        QTest::newRow("dark variant, other case") << QByteArray("highcontrast:dark") << true;
        QTest::newRow("Adwaita") << QByteArray("Adwaita") << false;
        QTest::newRow("Adwaita:dark") << QByteArray("Adwaita:dark") << false;
        // A null array stands for a variable that is not set at all, which the test tells apart
        // with isNull().
        QTest::newRow("unset") << QByteArray() << false;
    }

    void systemAsks()
    {
        QFETCH(QByteArray, gtkTheme);
        QFETCH(bool, asks);
        const QByteArray before = qgetenv("GTK_THEME");
        if (gtkTheme.isNull())
            qunsetenv("GTK_THEME");
        else
            qputenv("GTK_THEME", gtkTheme);
        // Kept in a variable, not compared on the spot: QCOMPARE returns from the function on a
        // mismatch, and the line that writes the variable again would not run.
        const bool answer = HighContrast::systemAsks();
        qputenv("GTK_THEME", before);
        QCOMPARE(answer, asks);
    }

    // A sheet of each kind the window has, written with the theme's roles,
    // in the dark look and in its palette form.
    void sheetsInBothLooks_data()
    {
        // The results are compared as exact strings, so spacing matters. The dark form keeps the
        // sheet's text and replaces the @roles in place; the high contrast form is written anew,
        // with single spaces between declarations.
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("dark");
        QTest::addColumn<QString>("highContrast");
        // A label's sheet is bare declarations without a selector, and both forms must keep it so.
        // With the colour dropped, the text takes the palette's.
        QTest::newRow("label: its colour goes")
            << "font-size: 9pt; color: @text-muted;"
            << "font-size: 9pt; color: rgba(255, 255, 255, 0.6);"
            << "font-size: 9pt;";
        QTest::newRow("window: its ground goes, its corners stay")
            << "QMainWindow {    background-color: @page;    border-radius: 8px;}"
            << "QMainWindow {    background-color: #181A1F;    border-radius: 8px;}"
            << "QMainWindow { border-radius: 8px; }";
        // The added border takes one pixel on each side, so the padding gives up one: 1 + 4 = 5
        // and 1 + 15 = 16, the same outer size as in the dark look. On hover the ground becomes
        // the highlight, so a matching text colour is added that the sheet did not have.
        QTest::newRow("filled button: outlined within a pixel less of padding")
            << "QPushButton {    background-color: @accent;    color: @button-text;    border-radius: 4px;"
               "    padding: 5 16px;}QPushButton:hover {    background-color: @accent-hover;}"
            << "QPushButton {    background-color: #007AFF;    color: white;    border-radius: 4px;"
               "    padding: 5 16px;}QPushButton:hover {    background-color: #289BFF;}"
            << "QPushButton { background-color: palette(button); border-radius: 4px; padding: 4px 15px; "
               "border: 1px solid palette(button-text); } QPushButton:hover { background-color: "
               "palette(highlight); color: palette(highlighted-text); }";
        // With no padding to take from, the width pays for the border: 34 + 2 * 1 = 36. The old
        // border: none has to go, or it would contradict the new line.
        QTest::newRow("filled button without padding: two pixels less wide")
            << "QPushButton { background: @browse-button; border: none; min-width: 36px; max-width: 36px;"
               " padding: 0px; }"
            << "QPushButton { background: rgba(38, 40, 45, 1); border: none; min-width: 36px; max-width: 36px;"
               " padding: 0px; }"
            << "QPushButton { background-color: palette(button); min-width: 34px; max-width: 34px; padding: "
               "0px; border: 1px solid palette(button-text); }";
        // The same sum as for the filled button: 6px 8px becomes 5px 7px inside a line of 1px.
        QTest::newRow("field: outlined in the text colour, its base the palette's")
            << "QLineEdit { background: @field; border: none; color: @field-text-muted; padding: 6px 8px; }"
            << "QLineEdit { background: #1f2126; border: none; color: rgba(255, 255, 255, 0.6); padding: 6px 8px; }"
            << "QLineEdit { background-color: palette(base); padding: 5px 7px; border: 1px solid palette(text); }";
        // This border was there already and takes its pixel in both looks, so the padding stays at
        // 6px 8px. Compare the row before, where the border is new.
        QTest::newRow("field with a border: its line takes the text colour")
            << "QLineEdit { background: @field; border: 1px solid @error-line; color: @field-text; padding: 6px 8px; }"
            << "QLineEdit { background: #1f2126; border: 1px solid #ff6b6b; color: #fff; padding: 6px 8px; }"
            << "QLineEdit { background-color: palette(base); border: 1px solid palette(text); padding: 6px 8px; }";
        // The dark fill is a gradient, which no single palette colour can repeat, so the chunk
        // becomes plain highlight. The bar gets a line but keeps its height of 8px, unlike the
        // width of the button above.
        QTest::newRow("bar: its fill is the highlight")
            << "QProgressBar {    border: none;    height: 8px;    background-color: @track;}"
               "QProgressBar::chunk {    background: @progress;}"
            << "QProgressBar {    border: none;    height: 8px;    background-color: #26272c;}"
               "QProgressBar::chunk {    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #8C8FE2, "
               "stop:1 #A675FF);}"
            << "QProgressBar { height: 8px; background-color: palette(base); border: 1px solid "
               "palette(window-text); } QProgressBar::chunk { background-color: palette(highlight); }";
        // There is no role in this sheet, so the dark form must return it unchanged. In high
        // contrast the image goes, but 14px by 14px stays, or the text beside the mark would move.
        QTest::newRow("check box: the style draws its mark, at the same size")
            << "QCheckBox::indicator:unchecked{   width:14px;   height:14px;   image: url(:/res/checkbox_off.png);}"
            << "QCheckBox::indicator:unchecked{   width:14px;   height:14px;   image: url(:/res/checkbox_off.png);}"
            << "QCheckBox::indicator:unchecked { width: 14px; height: 14px; }";
        // This button has no ground colour at rest, so it gets no outline and its border: none is
        // kept. On hover it gets the highlight with its text colour, like a filled button.
        QTest::newRow("title button: no image behind it")
            << "QPushButton {    background-image: url(:/res/close.png);    border: none;}"
               "QPushButton:hover {    background-color: @close-hover;}"
            << "QPushButton {    background-image: url(:/res/close.png);    border: none;}"
               "QPushButton:hover {    background-color: rgba(255, 0, 0, 0.7);}"
            << "QPushButton { border: none; } QPushButton:hover { background-color: palette(highlight); color: "
               "palette(highlighted-text); }";
        // The rule loses its one declaration but keeps its selector, hence the two spaces between
        // the braces in the expected text.
        QTest::newRow("disabled text: the palette's disabled colour")
            << "QPushButton:disabled {    color: @button-text-disabled;}"
            << "QPushButton:disabled {    color: rgba(255, 255, 255, 0.3);}"
            << "QPushButton:disabled {  }";
        QTest::newRow(
            "message box: the default button highlighted and framed, the label's ground the system's")
            << "QLabel {    color: @text;    background: transparent;}"
               "QPushButton {    background-color: @button;    border: 1px solid @button-frame;    padding: "
               "5px 16px;}"
               "QPushButton:default {    background-color: @default-button;    border-color: "
               "@default-button-frame;}"
            << "QLabel {    color: white;    background: transparent;}"
               "QPushButton {    background-color: #1f2126;    border: 1px solid #2e3036;    padding: 5px "
               "16px;}"
               "QPushButton:default {    background-color: #007AFF;    border-color: #007AFF;}"
            << "QLabel {  } QPushButton { background-color: palette(button); border: 1px solid "
               "palette(button-text); "
               "padding: 5px 16px; } QPushButton:default { background-color: palette(highlight); "
               "border-color: "
               "palette(button-text); color: palette(highlighted-text); }";
    }

    // Puts one sheet through both forms of Theme::styleSheet; the second argument chooses the
    // look. The last check also guards the table itself: a colour written into an expected string
    // would pass the comparison but fail there.
    void sheetsInBothLooks()
    {
        QFETCH(QString, sheet);
        QFETCH(QString, dark);
        QFETCH(QString, highContrast);
        QCOMPARE(Theme::styleSheet(sheet, false), dark);
        const QString adapted = Theme::styleSheet(sheet, true);
        QCOMPARE(adapted, highContrast);
        QVERIFY(!hasColourLiteral(adapted));
    }

    // Every role has a colour in both looks; in high contrast one of the
    // palette's roles that a sheet can name, never a colour of its own.
    void everyRoleInBothLooks()
    {
        QPalette palette;
        QMap<QRgb, QPalette::ColorRole> roleOf;
        // Spreads the hues over the circle so that a colour leads back to its role: with 20 roles
        // they would be 0, 18, 36 and so on up to 342. The result stays below 360, the limit for a
        // hue.
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const QColor distinct = QColor::fromHsv(r * 360 / QPalette::NColorRoles, 200, 200);
            palette.setColor(QPalette::ColorRole(r), distinct);
            roleOf.insert(distinct.rgb(), QPalette::ColorRole(r));
        }
        const QList<QPalette::ColorRole> nameable{
            QPalette::Window, QPalette::WindowText, QPalette::Base,     QPalette::Text,
            QPalette::Button, QPalette::ButtonText, QPalette::Highlight};
        // Runs up to Count, so a role added to the enumeration is tested without a change here.
        for (int i = 0; i < int(Theme::Role::Count); ++i) {
            const auto role = Theme::Role(i);
            const QString name = Theme::name(role);
            const QColor system = Theme::colour(role, palette, true);
            // contains() has to come first: value() returns the zero role for an unknown colour,
            // which is WindowText and in the list, so a colour from outside the palette would
            // pass.
            QVERIFY2(roleOf.contains(system.rgb()) && nameable.contains(roleOf.value(system.rgb())),
                     qPrintable(name + QStringLiteral(": no palette colour in high contrast")));
            // The role is tried in border-color because high contrast drops some text colours and
            // grounds altogether, as the rows above show, and a dropped declaration would leave
            // nothing to look at.
            const QString inSheet =
                Theme::styleSheet(QStringLiteral("QFrame { border-color: @%1; }").arg(name), true);
            // An empty palette() would mean that the role has a colour but no name for use in a
            // sheet.
            QVERIFY2(inSheet.startsWith(QStringLiteral("QFrame { border-color: palette(")) &&
                         !inSheet.contains(QStringLiteral("palette()")) && !hasColourLiteral(inSheet),
                     qPrintable(name + QStringLiteral(": ") + inSheet));
            QCOMPARE(Theme::styleSheet(QStringLiteral("color: @%1;").arg(name), false),
                     QStringLiteral("color: %1;").arg(Theme::darkValue(role)));
            // Progress is a gradient in the dark look, which a single QColor cannot hold.
            if (role != Theme::Role::Progress)
                QVERIFY2(Theme::colour(role, palette, false).isValid(), qPrintable(name));
        }
        // An opacity of 0.6 in the sheet is an alpha of 0.6 * 255 = 153.
        QCOMPARE(Theme::colour(Theme::Role::TextMuted, palette, false), QColor(255, 255, 255, 153));
    }

    void unknownRoleIsReported()
    {
        // ignoreMessage also makes the test fail if the message does not come. The sheet itself
        // must come back with the unknown name still in it.
        QTest::ignoreMessage(QtCriticalMsg, "unknown colour role in a style sheet: @no-such-role");
        QCOMPARE(Theme::styleSheet(QStringLiteral("color: @no-such-role;"), false),
                 QStringLiteral("color: @no-such-role;"));
    }

    // Every sheet of every page in the dark look takes its colours from the
    // theme: no role left unresolved, no colour that is not a role's.
    void pagesTakeTheirColoursFromTheTheme()
    {
        auto window = showWindow();
        QVERIFY(window);
        QStringList darkValues;
        for (int i = 0; i < int(Theme::Role::Count); ++i)
            darkValues << Theme::darkValue(Theme::Role(i));
        // The gradient holds colours of its own: taken out whole, before them.
        std::sort(darkValues.begin(), darkValues.end(),
                  [](const QString &a, const QString &b) { return a.size() > b.size(); });
        // Problems are collected and judged after the tour. A QVERIFY inside the lambda would
        // return from the lambda alone, and the list shows what is wrong on all pages in one run.
        QStringList problems;
        // Works by subtraction: the dark values of the roles are cut out of the sheet, and what is
        // left may hold neither a colour nor an @. For "color: white;" the rest is "color: ;",
        // which passes.
        const auto check = [&](const QString &where, const QString &sheet) {
            QString rest = sheet;
            for (const QString &value : qAsConst(darkValues))
                rest.remove(value);
            if (rest.contains(QLatin1Char('@')) || hasColourLiteral(rest))
                problems << where + QStringLiteral(": ") + sheet;
        };
        QVERIFY(tourPages(*window, [&](const QString &page) {
            check(page + QStringLiteral(" window"), window->styleSheet());
            // findChildren also returns hidden widgets, so the sheets of pages not shown are
            // checked too, and one bad sheet can be listed under several pages.
            for (QWidget *w : window->findChildren<QWidget *>())
                check(page + QLatin1Char(' ') + QLatin1String(w->metaObject()->className()), w->styleSheet());
        }));
        // The message box's sheet is checked as text, without opening a box.
        check(QStringLiteral("message box"), Theme::styleSheet(PageStyles::kMessageBox, false));
        for (const QString &problem : qAsConst(problems))
            qWarning().noquote() << problem;
        QVERIFY2(problems.isEmpty(),
                 qPrintable(QStringLiteral("%1 problem(s), listed above").arg(problems.size())));
    }

    void sameLayoutAsTheDarkLook_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese") << true;
    }

    void sameLayoutAsTheDarkLook()
    {
        QFETCH(bool, chinese);
        // Made before both windows, and so destroyed after them: the language holds for the whole
        // comparison.
        WindowLanguage language(chinese);
        if (!language.ready())
            QSKIP(WindowLanguage::missingFont());
        QMap<QString, QList<QRect>> dark;
        {
            // The block ends the life of the first window before high contrast is switched on, so
            // the two looks never share a window.
            auto window = showWindow();
            QVERIFY(window);
            QVERIFY(tourPages(*window, [&](const QString &page) { dark.insert(page, placesOf(window.get())); }));
        }
        HighContrast::setOn(true);
        auto window = showWindow();
        QVERIFY(window);
        QStringList problems;
        QVERIFY(tourPages(*window, [&](const QString &page) {
            const QList<QRect> places = placesOf(window.get());
            // A page missing from the first tour gives an empty list here. It cannot pass as
            // equal, because placesOf returns at least the window's rectangle; the check of the
            // sizes below reports it.
            if (places != dark.value(page)) {
                // The lists may differ in length, so the loop stops at the shorter one and the
                // difference is reported on its own.
                for (int i = 0; i < qMin(places.size(), dark.value(page).size()); ++i) {
                    if (places.at(i) != dark.value(page).at(i)) {
                        // Widget 0 is the window itself. QString::arg reads %10 as the tenth
                        // marker, not as %1 followed by a zero.
                        problems << QStringLiteral("%1: widget %2 at %3,%4 %5x%6, in the dark look %7,%8 %9x%10")
                                        .arg(page)
                                        .arg(i)
                                        .arg(places.at(i).x())
                                        .arg(places.at(i).y())
                                        .arg(places.at(i).width())
                                        .arg(places.at(i).height())
                                        .arg(dark.value(page).at(i).x())
                                        .arg(dark.value(page).at(i).y())
                                        .arg(dark.value(page).at(i).width())
                                        .arg(dark.value(page).at(i).height());
                        // One moved widget often shifts those after it, so the first difference of
                        // a page is enough.
                        break;
                    }
                }
                if (places.size() != dark.value(page).size())
                    problems << page + QStringLiteral(": another number of widgets shown");
            }
            // Looked at apart from the comparison, which cannot see a layout problem that both
            // looks have alike.
            for (const QString &problem : layoutProblems(window.get()))
                problems << page + QStringLiteral(": ") + problem;
        }));
        for (const QString &problem : qAsConst(problems))
            qWarning().noquote() << problem;
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problem(s), listed above").arg(problems.size())));
    }

    // Every page in the palette's colours: no colour of the dark look left
    // in a style sheet, the window's ground the palette's, and every text
    // drawn in a colour that contrasts with the ground it is on.
    void pagesAreReadable()
    {
        HighContrast::setOn(true);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // The window must be opaque here, since the checks below take its palette's Window colour
        // as the ground under the labels.
        QVERIFY(!window->testAttribute(Qt::WA_TranslucentBackground));
        QStringList problems;
        QVERIFY(tourPages(*window, [&](const QString &page) {
            const QImage shot = window->grab().toImage();
            // One pixel stands for the ground: half way across and four above the lower edge. A
            // page that places a control there would be judged by that control's colour. The
            // coordinates fit the image as long as a point is one pixel.
            if (shot.pixelColor(window->width() / 2, window->height() - 4) != window->palette().color(QPalette::Window))
                problems << page + QStringLiteral(": the window's ground is not the palette's");
            for (QWidget *w : window->findChildren<QWidget *>()) {
                // This check and the next come before the test for visibility, so they cover
                // hidden widgets as well; the drawn pixels are examined for shown ones.
                if (hasColourLiteral(w->styleSheet()))
                    problems << page + QStringLiteral(": a colour in the sheet of ") +
                                    QLatin1String(w->metaObject()->className());
                // Rich text can carry colours in its own markup, for links for example, where the
                // check of the sheet does not see them.
                if (auto *label = qobject_cast<QLabel *>(w); label && hasColourLiteral(label->text()))
                    problems << page + QStringLiteral(": a colour in the rich text of a label");
                if (!w->isVisible())
                    continue;
                QColor text;
                QColor ground;
                // A label is judged against the window's ground, a push button against its own.
                // The label's foreground role is asked for, as it need not be WindowText.
                if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty()) {
                    text = label->palette().color(label->foregroundRole());
                    ground = window->palette().color(QPalette::Window);
                } else if (auto *button = qobject_cast<QPushButton *>(w); button && !button->text().isEmpty()) {
                    // The colour group is named outright, so the answer does not depend on whether
                    // the window is active at the moment.
                    text = button->palette().color(button->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                                   QPalette::ButtonText);
                    ground = button->palette().color(QPalette::Button);
                } else {
                    // Fields, check boxes and widgets without text are not measured. Past this
                    // point the widget is a label or a push button, which the casts in the message
                    // below rely on.
                    continue;
                }
                // Disabled text may be faint, as the system draws it.
                if (w->isEnabled() && contrast(text, ground) < 4.5)
                    problems << page + QStringLiteral(": faint text on ") + QLatin1String(w->metaObject()->className());
                // The palette may promise a colour that a sheet overrides, so the drawn pixels are
                // counted too. This includes disabled text, which the contrast check leaves out.
                if (pixelsNear(w, text, ground) < 3)
                    problems << page + QStringLiteral(": the text of a %1 is not drawn in %2: ")
                                           .arg(QLatin1String(w->metaObject()->className()), text.name()) +
                                    (qobject_cast<QLabel *>(w) ? qobject_cast<QLabel *>(w)->text()
                                                               : qobject_cast<QPushButton *>(w)->text());
            }
        }));
        for (const QString &problem : qAsConst(problems))
            qWarning().noquote() << problem;
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problem(s), listed above").arg(problems.size())));
    }

    void messageBoxesInThePalette()
    {
        HighContrast::setOn(true);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // While an installation runs, closing the window is answered with a message box, which is
        // the way this test gets one on the screen.
        probe.setInstalling(true);
        // Must exist before close(), which does not return until the box is answered. It presses
        // OK and keeps the title and the look for the checks that follow.
        ModalAnswer modal([](QWidget *dialog) { qobject_cast<QMessageBox *>(dialog)->button(QMessageBox::Ok)->click(); });
        window->close();
        QCOMPARE(modal.title, QStringLiteral("Installation In Progress"));
        QVERIFY2(!modal.dark, "the box kept the dark look");
        probe.setInstalling(false);
    }
};

// The class is declared in this source file, so the code moc makes for it is included below, where
// the declaration is already known.
ZORV_UI_TEST_MAIN(TestWindowContrast)
#include "tst_window_contrast.moc"
