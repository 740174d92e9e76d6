// The window without a mouse and through a screen reader, in English and in
// Chinese: every control a user can reach has a name and a role, Tab visits
// them in the order of the page, the keys do what they say (Space, Enter,
// Escape and Alt+F4 through the close handling), the focus shows when the
// keyboard moves it, and stage switches, progress and errors are announced.

#include "focus_ring.h"
#include "icon_text_button.h"
#include "page_tour.h"
#include "product_widget.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QtTest>

namespace {

// Collects what the window tells assistive technology while it lives.
class Announcements final
{
public:
    Announcements()
    {
        s_current = this;
        m_previous = QAccessible::installUpdateHandler(&record);
    }
    ~Announcements()
    {
        QAccessible::installUpdateHandler(m_previous);
        s_current = nullptr;
    }
    Q_DISABLE_COPY_MOVE(Announcements)

    int count(QAccessible::Event type, const QObject *object) const
    {
        int n = 0;
        for (const Entry &e : m_entries)
            n += e.type == type && e.object == object;
        return n;
    }
    QList<int> values(const QObject *object) const
    {
        QList<int> found;
        for (const Entry &e : m_entries) {
            if (e.type == QAccessible::ValueChanged && e.object == object)
                found << e.value;
        }
        return found;
    }
    void clear() { m_entries.clear(); }

private:
    struct Entry
    {
        QAccessible::Event type;
        const QObject *object;
        int value;
    };
    static void record(QAccessibleEvent *event)
    {
        if (!s_current)
            return;
        int value = -1;
        if (event->type() == QAccessible::ValueChanged)
            value = static_cast<QAccessibleValueChangeEvent *>(event)->value().toInt();
        s_current->m_entries.append({event->type(), event->object(), value});
    }

    static inline Announcements *s_current = nullptr;
    QAccessible::UpdateHandler m_previous = nullptr;
    QList<Entry> m_entries;
};

QString describe(const QWidget *w)
{
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(w->metaObject()->className()), w->objectName());
}

// The controls of the shown page that Tab can reach.
QList<QWidget *> reachable(QWidget *window)
{
    QList<QWidget *> found;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            found << w;
    }
    return found;
}

// Presses Tab until the focus comes back where it started and lists the
// controls it stopped on, each once (a label with two links is one stop).
QList<QWidget *> tabChain(QWidget *start)
{
    QList<QWidget *> chain{start};
    start->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        // A label's links keep the focus on the label for a while.
        if (now == start && chain.size() > 1)
            return chain;
        if (now != chain.last())
            chain << now;
    }
    return {};
}

void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

QString accessibilityText(const char *text)
{
    return QCoreApplication::translate("Accessibility", text);
}

} // namespace

class TestWindowAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void everyControlHasANameAndARole_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese") << true;
    }

    void everyControlHasANameAndARole()
    {
        QFETCH(bool, chinese);
        WindowLanguage language(chinese);
        if (!language.ready())
            QSKIP(WindowLanguage::missingFont());
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};

        // The frameless window is still a window, named by its title.
        QAccessibleInterface *windowInterface = QAccessible::queryAccessibleInterface(window.get());
        QVERIFY(windowInterface);
        QCOMPARE(windowInterface->role(), QAccessible::Window);
        QCOMPARE(windowInterface->text(QAccessible::Name),
                 chinese ? QStringLiteral("Zorv 安装程序") : QStringLiteral("Zorv Installer"));
        // The names of the window's own come from the catalogue.
        QCOMPARE(QAccessible::queryAccessibleInterface(probe.minimizeButton())->text(QAccessible::Name),
                 chinese ? QStringLiteral("最小化") : QStringLiteral("Minimize"));

        QStringList problems;
        int seen = 0;
        const bool toured = tourPages(*window, [&](const QString &page) {
            for (QWidget *w : reachable(window.get())) {
                ++seen;
                QAccessibleInterface *i = QAccessible::queryAccessibleInterface(w);
                if (!i) {
                    problems << page + QStringLiteral(": no interface for ") + describe(w);
                    continue;
                }
                const QString name = i->text(QAccessible::Name).trimmed();
                if (name.isEmpty())
                    problems << page + QStringLiteral(": no name for ") + describe(w);
                if (i->role() == QAccessible::NoRole || i->role() == QAccessible::Client)
                    problems << page + QStringLiteral(": no control role for ") + describe(w);
                if (name.contains(QLatin1Char('<')))
                    problems << page + QStringLiteral(": markup in the name of ") + describe(w);
            }
        });
        QVERIFY(toured);
        QVERIFY(seen > 20);
        for (const QString &problem : qAsConst(problems))
            qWarning().noquote() << problem;
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problem(s), listed above").arg(problems.size())));
    }

    void scopeButtonsAreRadioButtons()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.customToggleButton()->click();
        QAccessibleInterface *all = QAccessible::queryAccessibleInterface(probe.allUsersButton());
        QAccessibleInterface *current = QAccessible::queryAccessibleInterface(probe.currentUserButton());
        QVERIFY(all && current);
        QCOMPARE(all->role(), QAccessible::RadioButton);
        QCOMPARE(all->text(QAccessible::Name), QStringLiteral("Install for all users"));
        QVERIFY(current->state().checked);
        QVERIFY(!all->state().checked);

        QAccessibleActionInterface *action = all->actionInterface();
        QVERIFY(action);
        action->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(probe.mode(), AllUsers);
        QVERIFY(all->state().checked);
        QVERIFY(!current->state().checked);
    }

    void tabVisitsThePageInOrder()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // At first the focus is on the page, not on the title strip.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(probe.customToggleButton()));
        probe.customToggleButton()->click();
        probe.agreementCheckBox()->click();
        LogCapture log;
        QVERIFY(fitted(*window, log));

        const QList<QWidget *> expected = {
            probe.customToggleButton(), probe.installPathEdit(), probe.installBrowseButton(),
            probe.workspacePathEdit(), probe.workspaceBrowseButton(), probe.currentUserButton(),
            probe.allUsersButton(), probe.renderProduct()->checkBox, probe.agreementCheckBox(),
            probe.agreementLabel(), probe.installButton(), probe.minimizeButton(), probe.closeButton(),
        };
        QCOMPARE(tabChain(probe.customToggleButton()), expected);
        // Top to bottom, and left to right on a line.
        for (int i = 1; i + 2 < expected.size(); ++i) {
            const QPoint a = expected.at(i - 1)->mapTo(window.get(), QPoint(0, 0));
            const QPoint b = expected.at(i)->mapTo(window.get(), QPoint(0, 0));
            QVERIFY2(b.y() > a.y() || (b.y() + expected.at(i)->height() > a.y() && b.x() > a.x()),
                     qPrintable(describe(expected.at(i))));
        }

        // The error page: its options in order.
        QMetaObject::invokeMethod(window.get(), "onInstallError", Q_ARG(QString, "ZorvLauncher"),
                                  Q_ARG(QString, "Failed to start installer"));
        QVERIFY(fitted(*window, log));
        // The focus went to the page's first option, which Enter presses.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(probe.errorOption(1)));
        const QList<QWidget *> errorChain = {probe.errorOption(1), probe.errorOption(2), probe.errorOption(3),
                                             probe.minimizeButton(), probe.closeButton()};
        QCOMPARE(tabChain(probe.errorOption(1)), errorChain);

        // A description with links is a stop of its own, before the options.
        QMetaObject::invokeMethod(window.get(), "onInstallCompleted", Q_ARG(bool, false));
        QVERIFY(fitted(*window, log));
        const QList<QWidget *> linkChain = {probe.errorDescriptionLabel(), probe.errorOption(2),
                                            probe.minimizeButton(), probe.closeButton()};
        QCOMPARE(tabChain(probe.errorDescriptionLabel()), linkChain);
    }

    void spaceAndEnterOnTheOptionsPage()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        LogCapture log;

        probe.customToggleButton()->setFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Space);
        QTRY_VERIFY(probe.customSection()->isVisible());

        probe.allUsersButton()->setFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Space);
        QCOMPARE(probe.mode(), AllUsers);
        QVERIFY(probe.allUsersButton()->isChecked());
        QVERIFY(!probe.currentUserButton()->isChecked());

        // Enter in a path field confirms the path, and nothing more.
        probe.installPathEdit()->setFocus(Qt::TabFocusReason);
        probe.installPathEdit()->selectAll();
        QTest::keyClicks(probe.installPathEdit(), QStringLiteral("Apps/Zorv"));
        pressKey(Qt::Key_Return);
        QCOMPARE(probe.installPathStatus(), PathCheckResult::InvalidFormat);
        QCOMPARE(probe.stage(), OptionsStage);
        QTest::mouseClick(probe.currentUserButton(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        QCOMPARE(probe.installPathStatus(), PathCheckResult::Ok);

        // Enter before the terms are accepted: refused like a click, and the
        // keyboard is taken to what is missing.
        probe.renderProduct()->checkBox->setFocus(Qt::TabFocusReason);
        log.clear();
        pressKey(Qt::Key_Enter);
        QCOMPARE(probe.stage(), OptionsStage);
        QCOMPARE(log.count(QStringLiteral("Selection validation failed")), 1);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(probe.agreementCheckBox()));

        pressKey(Qt::Key_Space);
        QVERIFY(probe.agreementCheckBox()->isChecked());
        QVERIFY(probe.installButton()->isEnabled());
        pressKey(Qt::Key_Return);
        QCOMPARE(probe.stage(), DetectionStage);
        // On the new page the keyboard is on its button.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(probe.detectionCancelButton()));
        pressKey(Qt::Key_Return);
        QCOMPARE(probe.stage(), OptionsStage);
    }

    void closeGuardAnswersToKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("answer"); // to the question, if one is asked
        QTest::addColumn<QString>("boxTitle");
        QTest::addColumn<bool>("closes");
        const int esc = Qt::Key_Escape;
        const int f4 = Qt::Key_F4;
        const int none = int(Qt::NoModifier);
        const int alt = int(Qt::AltModifier);
        QTest::newRow("Escape, options") << esc << none << "options" << "" << "" << true;
        QTest::newRow("Alt+F4, options") << f4 << alt << "options" << "" << "" << true;
        QTest::newRow("F4 alone") << f4 << none << "options" << "" << "" << false;
        QTest::newRow("Escape, installing") << esc << none << "installing" << "" << "Installation In Progress" << false;
        QTest::newRow("Alt+F4, installing") << f4 << alt << "installing" << "" << "Installation In Progress" << false;
        QTest::newRow("Escape, downloading, No") << esc << none << "downloading" << "No" << "Download In Progress" << false;
        QTest::newRow("Alt+F4, downloading, Yes") << f4 << alt << "downloading" << "Yes" << "Download In Progress" << true;
    }

    void closeGuardAnswersToKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, situation);
        QFETCH(QString, answer);
        QFETCH(QString, boxTitle);
        QFETCH(bool, closes);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        if (situation == QLatin1String("installing"))
            probe.setInstalling(true);
        if (situation == QLatin1String("downloading")) {
            probe.switchToStage(ProgressStage);
            probe.setDownloading(true);
        }
        ModalAnswer modal([answer](QWidget *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            box->button(answer == QLatin1String("Yes") ? QMessageBox::Yes
                        : answer == QLatin1String("No") ? QMessageBox::No
                                                         : QMessageBox::Ok)
                ->click();
        });
        QVERIFY(QApplication::focusWidget());
        pressKey(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(modal.title, boxTitle);
        QCOMPARE(modal.unexpected, 0);
        QTRY_COMPARE(window->isVisible(), !closes);
        probe.setInstalling(false);
        probe.setDownloading(false);
    }

    void focusRingShowsForTheKeyboard()
    {
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        auto *ring = window->findChild<FocusRing *>();
        QVERIFY(ring);
        // Shown with the mouse, the window looks as before: no ring.
        QVERIFY(!ring->target());
        QTest::mouseClick(probe.agreementCheckBox(), Qt::LeftButton);
        QVERIFY(!ring->target());

        pressKey(Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        QCOMPARE(ring->target(), focus);
        QVERIFY(ring->isVisible());
        const QRect around(ring->mapTo(window.get(), QPoint(0, 0)), ring->size());
        const QRect control(focus->mapTo(window.get(), QPoint(0, 0)), focus->size());
        QVERIFY(around.contains(control));
        QVERIFY(around != control);

        // It follows the focus to a new page.
        probe.agreementCheckBox()->setChecked(true);
        probe.installButton()->setFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Return);
        QCOMPARE(probe.stage(), DetectionStage);
        QCOMPARE(ring->target(), static_cast<QWidget *>(probe.detectionCancelButton()));
    }

    // What a screen reader is told. Qt passes its events on only while an
    // assistive technology listens: on Linux the AT-SPI bus, which the
    // second run of this test (tst_window_access_atspi) provides. Without
    // it the offscreen run has nothing to look at here.
    void changesAreAnnounced()
    {
        if (!qEnvironmentVariableIsSet("ZORV_EXPECT_ATSPI"))
            QSKIP("no accessibility bus here; tst_window_access_atspi runs this");
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        Announcements announced;

        // An unusable path: its message is announced.
        probe.installPathEdit()->setText(QStringLiteral("Apps/Zorv"));
        probe.onInstallPathChanged();
        QCOMPARE(announced.count(QAccessible::Alert, probe.installPathMessageLabel()), 1);
        probe.installPathEdit()->setText(probe.currentUserInstallPath());
        probe.onInstallPathChanged();

        // A refused Install says what is missing.
        probe.renderProduct()->checkBox->setFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Return);
        QCOMPARE(announced.count(QAccessible::Alert, probe.agreementCheckBox()), 1);

        // The scope buttons tell when they are checked.
        probe.customToggleButton()->click();
        QTest::mouseClick(probe.allUsersButton(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        QCOMPARE(announced.count(QAccessible::StateChanged, probe.allUsersButton()), 1);
        QCOMPARE(announced.count(QAccessible::StateChanged, probe.currentUserButton()), 1);

        // A stage switch names the new page.
        probe.switchToStage(DetectionStage);
        QCOMPARE(announced.count(QAccessible::NameChanged, probe.page(DetectionStage)), 1);
        QCOMPARE(QAccessible::queryAccessibleInterface(probe.page(DetectionStage))->text(QAccessible::Name),
                 QStringLiteral("Detecting Installation Environment"));

        // Progress of the installation moves the bar, and says so.
        probe.switchToStage(ProgressStage);
        for (int percent : {10, 42, 100})
            QMetaObject::invokeMethod(window.get(), "onInstallProgress", Q_ARG(QString, "ZorvRender"),
                                      Q_ARG(int, percent));
        QCOMPARE(announced.values(probe.progressBar()), (QList<int>{10, 42, 100}));
        QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(probe.progressBar());
        QCOMPARE(bar->valueInterface()->currentValue().toInt(), 100);
        QCOMPARE(bar->text(QAccessible::Description), probe.progressDetailLabel()->text());
        QCOMPARE(QAccessible::queryAccessibleInterface(probe.page(ProgressStage))->text(QAccessible::Name),
                 QStringLiteral("Installing"));

        // An error page is an alert, named by its title.
        QMetaObject::invokeMethod(window.get(), "onInstallCompleted", Q_ARG(bool, false));
        QCOMPARE(announced.count(QAccessible::Alert, probe.page(ErrorStage)), 1);
        QAccessibleInterface *page = QAccessible::queryAccessibleInterface(probe.page(ErrorStage));
        QCOMPARE(page->text(QAccessible::Name), QStringLiteral("Installation Failed"));
        // Its description in words, without the links' markup.
        const QString description = page->text(QAccessible::Description);
        QVERIFY2(description.startsWith(QLatin1String("Choose to check the installation log")) &&
                     description.endsWith(QLatin1String("contact us")) && !description.contains(QLatin1Char('<')),
                 qPrintable(description));
    }
};

ZORV_UI_TEST_MAIN(TestWindowAccess)
#include "tst_window_access.moc"
