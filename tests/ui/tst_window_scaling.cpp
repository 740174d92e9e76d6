// The window on a scaled display. CTest runs this once per scale a Windows
// display commonly has (100, 125, 150 and 200 %), with QT_SCALE_FACTOR set;
// the window is started as the product starts it. At each scale: every page
// in English and in Chinese lays out without cut text or overlaps and the
// window's height fits the page, and the images are drawn from the pixels
// made for the scale (the @2x files at 200 %), not blown up.

#include "display_scaling.h"
#include "icon_text_button.h"
#include "layout_check.h"
#include "page_tour.h"
#include "product_widget.h"

#include <QCheckBox>
#include <QWindow>
#include <QPainter>
#include <QtTest>

#include <algorithm>

namespace {

qreal expectedScale()
{
    return qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
}

// An image drawn over an opaque ground.
QImage over(const QImage &image, const QColor &ground)
{
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(ground);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

// Whether image (an image file's own pixels, drawn 1:1) shows somewhere in
// shot, on the shot's ground (its corner): every pixel within tolerance. A
// blown-up or shrunk image does not match.
bool showsImage(const QImage &shot, const QImage &image, int tolerance = 3)
{
    QImage plain = image;
    plain.setDevicePixelRatio(1.0);
    QImage unscaledShot = shot;
    unscaledShot.setDevicePixelRatio(1.0);
    const QImage base = over(unscaledShot, Qt::gray);
    const QImage drawn = over(plain, base.pixelColor(0, 0));
    const auto near = [tolerance](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
               qAbs(qBlue(a) - qBlue(b)) <= tolerance;
    };
    for (int y0 = 0; y0 + drawn.height() <= base.height(); ++y0) {
        for (int x0 = 0; x0 + drawn.width() <= base.width(); ++x0) {
            bool all = true;
            for (int y = 0; y < drawn.height() && all; ++y) {
                for (int x = 0; x < drawn.width() && all; ++x)
                    all = near(base.pixel(x0 + x, y0 + y), drawn.pixel(x, y));
            }
            if (all)
                return true;
        }
    }
    return false;
}

// The largest difference of a colour channel between two images of the same
// size, -1 when their sizes differ.
int difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    // Premultiplied: the colour of a transparent pixel does not count.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int most = 0;
    for (int j = 0; j < x.height(); ++j) {
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j);
            const QRgb q = y.pixel(i, j);
            most = std::max({most, qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)),
                             qAbs(qBlue(p) - qBlue(q)), qAbs(qAlpha(p) - qAlpha(q))});
        }
    }
    return most;
}

// The file an image of the window is drawn from at this scale: the @2x twin
// at 200 %, the image itself at 100 %.
QImage sourceAt(const QString &path, qreal scale)
{
    return QImage(scale >= 2.0 ? DisplayScaling::twinPath(path) : path);
}

} // namespace

class TestWindowScaling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling));
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));
        QCOMPARE(QGuiApplication::highDpiScaleFactorRoundingPolicy(),
                 Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    }

    // The scale asked for is the one the window is drawn at: otherwise every
    // check below would look at 100 % again.
    void windowIsDrawnAtTheScale()
    {
        auto window = showWindow();
        QVERIFY(window);
        QCOMPARE(window->devicePixelRatioF(), expectedScale());
        // Its size in device-independent pixels does not depend on the scale.
        QCOMPARE(window->width(), 500);
        QCOMPARE(window->grab().size(), window->size() * expectedScale());
    }

    void pagesFit_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese") << true;
    }

    void pagesFit()
    {
        QFETCH(bool, chinese);
        WindowLanguage language(chinese);
        if (!language.ready())
            QSKIP(WindowLanguage::missingFont());
        auto window = showWindow();
        QVERIFY(window);
        QStringList problems;
        const bool toured = tourPages(*window, [&](const QString &page) {
            for (const QString &problem : layoutProblems(window.get()))
                problems << page + QStringLiteral(": ") + problem;
            const int fit = contentHeight(*window);
            if (window->height() != fit)
                problems << page + QStringLiteral(": window %1 high, its page needs %2").arg(window->height()).arg(fit);
        });
        QVERIFY(toured);
        for (const QString &problem : qAsConst(problems))
            qWarning().noquote() << problem;
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 problem(s), listed above").arg(problems.size())));
    }

    // The pixmaps that the window makes itself (product icons, radio marks)
    // have the display's pixels, and come from the twin where there is one.
    void labelImagesHaveTheDisplaysPixels()
    {
        const qreal scale = expectedScale();
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        probe.customToggleButton()->click();

        const auto check = [&](const QLabel *label, QSize logical, const QString &source) {
            const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
            QCOMPARE(pixmap.devicePixelRatio(), scale);
            QCOMPARE(pixmap.size(), logical * scale);
            if (scale == 1.0 || scale == 2.0) {
                // The product icons are drawn at twice their size already; the
                // radio marks have twins.
                const bool twin = source.contains(QLatin1String("radio"));
                const QString file = scale == 2.0 && twin ? DisplayScaling::twinPath(source) : source;
                QVERIFY2(QFile::exists(file), qPrintable(file));
                const QImage expected =
                    QImage(file).scaled(pixmap.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
                const int off = difference(pixmap.toImage(), expected);
                QVERIFY2(off >= 0 && off <= 2, qPrintable(QStringLiteral("%1 differs from %2 by %3")
                                                              .arg(label->parentWidget()->objectName(), file)
                                                              .arg(off)));
            }
        };
        check(probe.renderProduct()->iconLabel, {40, 40}, QStringLiteral(":/res/render_icon.png"));
        check(probe.launcherProduct()->iconLabel, {40, 40}, QStringLiteral(":/res/launcher_icon.png"));
        check(probe.currentUserButton()->iconLabel, {16, 16}, QStringLiteral(":/res/radio_select.png"));
        check(probe.allUsersButton()->iconLabel, {16, 16}, QStringLiteral(":/res/radio_unselect.png"));
        QTest::mouseClick(probe.allUsersButton(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        check(probe.allUsersButton()->iconLabel, {16, 16}, QStringLiteral(":/res/radio_select.png"));
    }

    // Moved to a screen of another scale, the window makes its label images
    // again for it, and fits its height as before.
    void screenChangeRemakesTheLabelImages()
    {
        const qreal scale = expectedScale();
        if (scale == 1.0)
            QSKIP("a screen of another scale than 100 % is needed");
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        // As made for a screen at 100 %.
        const QPixmap plain = QPixmap(QStringLiteral(":/res/render_icon.png")).scaled(40, 40);
        probe.renderProduct()->iconLabel->setPixmap(plain);
        probe.currentUserButton()->iconLabel->setPixmap(QPixmap(QStringLiteral(":/res/radio_select.png")));
        window->resize(window->width(), window->height() + 40);

        LogCapture log;
        probe.onScreenChanged(window->windowHandle()->screen());
        QTRY_VERIFY(log.contains(QStringLiteral("Adjusting window size after screen change")));
        QCOMPARE(probe.renderProduct()->iconLabel->pixmap(Qt::ReturnByValue).devicePixelRatio(), scale);
        QCOMPARE(probe.currentUserButton()->iconLabel->pixmap(Qt::ReturnByValue).devicePixelRatio(), scale);
        QCOMPARE(window->height(), contentHeight(*window));
    }

    // The images that style sheets and icons name are picked by Qt: at 200 %
    // the @2x files must be what is drawn, pixel for pixel.
    void styleImagesComeFromTheirTwins_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("image");
        QTest::newRow("minimize") << "minimize" << ":/res/minimize.png";
        QTest::newRow("close") << "close" << ":/res/close.png";
        QTest::newRow("check box, off") << "agreement" << ":/res/checkbox_off.png";
        QTest::newRow("check box, on") << "agreement ticked" << ":/res/checkbox_on.png";
        QTest::newRow("check box, on, disabled") << "launcher" << ":/res/checkbox_on_disable.png";
    }

    void styleImagesComeFromTheirTwins()
    {
        QFETCH(QString, widget);
        QFETCH(QString, image);
        const qreal scale = expectedScale();
        if (scale != 1.0 && scale != 2.0)
            QSKIP("the images are scaled between their sizes; compared at 100 and 200 %");
        auto window = showWindow();
        QVERIFY(window);
        MainWindowProbe probe{*window};
        QWidget *target = nullptr;
        if (widget == QLatin1String("minimize"))
            target = probe.minimizeButton();
        else if (widget == QLatin1String("close"))
            target = probe.closeButton();
        else if (widget.startsWith(QLatin1String("agreement")))
            target = probe.agreementCheckBox();
        else
            target = probe.launcherProduct()->checkBox;
        if (widget.endsWith(QLatin1String("ticked")))
            probe.agreementCheckBox()->setChecked(true);
        QVERIFY(target->isVisible());

        // Every glyph has its twin in the resources.
        const QImage source = sourceAt(image, scale);
        QVERIFY2(!source.isNull(), qPrintable(DisplayScaling::twinPath(image)));
        const QImage shot = target->grab().toImage();
        QCOMPARE(shot.size(), target->size() * scale);
        QVERIFY2(showsImage(shot, source),
                 qPrintable(QStringLiteral("%1 is not drawn from %2 at %3 %")
                                .arg(widget, scale >= 2.0 ? DisplayScaling::twinPath(image) : image)
                                .arg(scale * 100)));
    }
};

ZORV_UI_TEST_MAIN(TestWindowScaling)
#include "tst_window_scaling.moc"
