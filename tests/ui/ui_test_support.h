#pragma once

#include "display_scaling.h"
#include "test_sandbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <functional>

// Window tests run as an ordinary user. The window checks its default
// workspace at once, and the administrator's lies on the disk with the most
// free space, outside the sandbox; an ordinary user's is in the sandbox's
// home. The files the tests need from the checkout are copied into the
// sandbox first, since the ordinary user may not reach the checkout. Does
// nothing unless the process runs as root.
void runAsOrdinaryUser(TestSandbox &sandbox);


// Collects the text of every Qt message while it lives; several captures may
// listen at once.
class LogCapture final
{
public:
    LogCapture();
    ~LogCapture();
    Q_DISABLE_COPY_MOVE(LogCapture)

    QStringList lines() const;
    bool contains(const QString &text) const;
    int count(const QString &text) const;
    void clear();

    void append(const QString &line); // called with the capture lock held

private:
    QStringList m_lines;
};

// Answers the next modal dialog (message box or file dialog) with answer as
// soon as it opens and records the message box's title and text. Any later
// modal dialog is rejected and counted, so a test never hangs on one. With a
// list, the dialogs that open one after another get the answers in turn.
// An answer may wait (QTest::qWaitFor) with its dialog open.
class ModalAnswer final : public QObject
{
    Q_OBJECT

public:
    using Answer = std::function<void(QWidget *)>;
    explicit ModalAnswer(Answer answer);
    explicit ModalAnswer(QList<Answer> answers);

    // Of the first message box.
    QString title;
    QString text;
    // Whether the first message box has the window's dark look: its
    // background and its buttons dark, its text light (as drawn).
    bool dark = false;
    QString lookProblem; // what is not dark, when dark is false
    // The titles of every message box answered, in order.
    QStringList titles;
    bool seen = false;
    int unexpected = 0;

private:
    void poll();

    QList<Answer> m_answers;
    QPointer<QWidget> m_current;
    bool m_answering = false;
    QTimer m_timer;
};

// Empty when box is drawn in the window's dark look, else what is not.
QString darkLookProblem(QMessageBox *box);

#define ZORV_UI_TEST_MAIN(TestObject)                                                                          \
    int main(int argc, char *argv[])                                                                           \
    {                                                                                                          \
        TestSandbox sandbox;                                                                                   \
        runAsOrdinaryUser(sandbox);                                                                            \
        /* A display at 100 %: the offscreen platform claims 100 DPI, which */                              \
        /* the product's scaling would take for 104 %. */                                                    \
        if (!qEnvironmentVariableIsSet("QT_FONT_DPI"))                                                        \
            qputenv("QT_FONT_DPI", "96");                                                                      \
        DisplayScaling::enable(); /* as the product starts */                                                  \
        QApplication app(argc, argv);                                                                          \
        TestObject tc;                                                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                                                             \
        return QTest::qExec(&tc, argc, argv);                                                                  \
    }
