/*
 * Presses, clicks and sets the option button and the product row on their own, without the window
 * that hosts them, and compares their labels, state and signals with expected values. Button tests
 * look at the order of signals and at the picture shown; row tests look at the text, the selection
 * and the analytics event. The event is seen only through captured log lines, and it is sent later
 * than the signals, so those checks wait on the event loop.
 */
#include "icon_text_button.h"
#include "product_widget.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QtTest>

namespace {

QImage imageOf(const QString &resource)
{
    return QPixmap(resource).toImage();
}

// QPixmap has no equality operator, so pictures are compared as QImage, which compares pixels. The
// expected side goes through QPixmap as well, so both sides have had the same conversion.
QImage shownImage(const IconTextButton &button)
{
    return button.iconLabel->pixmap(Qt::ReturnByValue).toImage();
}

} // namespace

class TestOptionWidgets : public QObject
{
    Q_OBJECT

private slots:
    void pressEmitsToggledBeforeClicked_data()
    {
        QTest::addColumn<bool>("checkedBefore");
        QTest::addColumn<int>("button");
        QTest::addColumn<QStringList>("signalsSeen");
        QTest::addColumn<bool>("checkedAfter");

        QTest::newRow("unchecked, left") << false << int(Qt::LeftButton) << QStringList{"toggled true", "clicked"} << true;
        // A left press on a checked button reports a click but no toggle, and the button stays
        // checked: pressing can select it but not clear it.
        QTest::newRow("checked, left") << true << int(Qt::LeftButton) << QStringList{"clicked"} << true;
        QTest::newRow("unchecked, right") << false << int(Qt::RightButton) << QStringList{} << false;
        QTest::newRow("checked, right") << true << int(Qt::RightButton) << QStringList{} << true;
    }

    void pressEmitsToggledBeforeClicked()
    {
        QFETCH(bool, checkedBefore);
        QFETCH(int, button);
        QFETCH(QStringList, signalsSeen);
        QFETCH(bool, checkedAfter);

        IconTextButton b(QStringLiteral("Install for all users"), QPixmap(":/res/radio_unselect.png"), 0);
        // Set before the connections are made, so a toggle caused by this setup is not recorded.
        b.setChecked(checkedBefore);
        b.show();
        QStringList seen;
        connect(&b, &IconTextButton::toggled, [&](bool on) { seen << (on ? "toggled true" : "toggled false"); });
        connect(&b, &IconTextButton::clicked, [&] { seen << "clicked"; });

        // Only a press is sent, with no release, so both signals must come from the press itself.
        QTest::mousePress(&b, Qt::MouseButton(button), Qt::NoModifier, QPoint(4, 4));
        QCOMPARE(seen, signalsSeen);
        QCOMPARE(b.isChecked(), checkedAfter);
        QCOMPARE(shownImage(b), imageOf(checkedAfter ? ":/res/radio_select.png" : ":/res/radio_unselect.png"));
    }

    void setCheckedWithSameValueIsSilent()
    {
        const QPixmap initial(":/res/radio_unselect.png");
        IconTextButton b(QStringLiteral("x"), initial, 0);
        QSignalSpy toggled(&b, &IconTextButton::toggled);

        b.setChecked(false);
        QCOMPARE(toggled.count(), 0);
        // Copies of a QPixmap share a cache key until one is changed, so equal keys mean the label
        // still holds the pixmap data given to the constructor.
        QCOMPARE(b.iconLabel->pixmap(Qt::ReturnByValue).cacheKey(), initial.cacheKey());

        // Two calls but one change: the count goes from 0 to 1 and the repeat adds nothing.
        b.setChecked(true);
        b.setChecked(true);
        QCOMPARE(toggled.count(), 1);
        b.setChecked(false);
        QCOMPARE(toggled.count(), 2);
        QCOMPARE(toggled.last().first().toBool(), false);
        QCOMPARE(shownImage(b), imageOf(":/res/radio_unselect.png"));
    }

    void imageSideFollowsFlag_data()
    {
        QTest::addColumn<int>("iconOnRight");
        QTest::newRow("image first") << 0;
        QTest::newRow("text first") << 1;
    }

    void imageSideFollowsFlag()
    {
        QFETCH(int, iconOnRight);
        IconTextButton b(QStringLiteral("Install for current user only"), QPixmap(":/res/radio_unselect.png"), iconOnRight);
        b.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b));
        // Centres are compared, so the widths of the labels and the gap between them do not
        // matter.
        const bool imageLeft = b.iconLabel->geometry().center().x() < b.textLabel->geometry().center().x();
        QCOMPARE(imageLeft, iconOnRight == 0);
        QCOMPARE(b.textLabel->text(), QStringLiteral("Install for current user only"));
    }

    void productRowShowsPlaceholdersUntilVersionArrives()
    {
        ProductWidget row("Zorv Render", "Zorv Render", "...", "...", ":/res/render_icon.png", false, true);
        QCOMPARE(row.versionLabel->text(), QStringLiteral("Version ..."));
        QCOMPARE(row.sizeLabel->text(), QStringLiteral("..."));
        QCOMPARE(row.nameLabel->text(), QStringLiteral("Zorv Render"));
        QVERIFY(!row.versionKnown);
        QVERIFY(row.isSelected());
        // A resource path that cannot be loaded gives a null pixmap, so this also proves the path.
        QVERIFY(!row.iconLabel->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(row.iconLabel->size(), QSize(40, 40));

        row.setVersion("2.3.1");
        QCOMPARE(row.versionLabel->text(), QStringLiteral("Version 2.3.1"));
    }

    void optionalRowReportsEachToggleAfterItsListeners()
    {
        ProductWidget row("Zorv Render", "Zorv Render", "...", "...", ":/res/render_icon.png", false, true);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));

        LogCapture log;
        const QString eventLine = QStringLiteral("Sensors event sent: \"A_setup_install_option\" with 2 properties");
        QStringList seen;
        connect(&row, &ProductWidget::selectionChanged, [&](bool selected) { seen << QString::number(selected); });

        // The listener runs inside the click, so its entry can be checked at once, while the log
        // line needs a wait.
        QTest::mouseClick(row.checkBox, Qt::LeftButton);
        QVERIFY(!row.isSelected());
        QCOMPARE(seen, QStringList{"0"});
        QTRY_COMPARE(log.count(eventLine), 1);

        // Code toggles report as well. The event is posted: nothing is sent
        // before control returns to the event loop.
        row.checkBox->setChecked(true);
        // The inner parentheses keep the comma in the list from splitting the macro's arguments.
        QCOMPARE(seen, (QStringList{"0", "1"}));
        QCOMPARE(log.count(eventLine), 1);
        QTRY_COMPARE(log.count(eventLine), 2);
    }

    void mandatoryRowCannotBeToggledByTheUser()
    {
        // The sixth argument is true here and false in the rows above; it locks the check box
        // while the row stays selected.
        ProductWidget row("Zorv Launcher", "Zorv Launcher", "...", "...", ":/res/launcher_icon.png", true, true);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QSignalSpy changed(&row, &ProductWidget::selectionChanged);
        LogCapture log;

        QVERIFY(!row.checkBox->isEnabled());
        QTest::mouseClick(row.checkBox, Qt::LeftButton);
        QTest::keyClick(row.checkBox, Qt::Key_Space);
        QVERIFY(row.isSelected());
        QCOMPARE(changed.count(), 0);

        // The only event a row ever posts would be queued by now; a queued
        // marker posted after it shows that none was.
        bool markerRan = false;
        QTimer::singleShot(0, &row, [&] { markerRan = true; });
        QTRY_VERIFY(markerRan);
        QVERIFY(!log.lines().join('\n').contains("A_setup_install_option"));
    }
};

// The class uses Q_OBJECT in a source file, so its moc output is included below, after the
// definition it needs.
ZORV_UI_TEST_MAIN(TestOptionWidgets)
#include "tst_option_widgets.moc"
