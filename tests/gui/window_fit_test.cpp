// The main window on a small screen (run on a 1366 x 768 offscreen screen, and
// again with QT_SCALE_FACTOR=2): a 1080 and a 720 x 480 source leave the whole
// window, its strip and buttons on the screen, the picture keeps its display
// aspect within a pixel, the View items size it, and the Statistics window and the
// tool dialogs open on the screen.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "run/engine.h"
#include "shell/picture_view.h"
#include "shell/statistics_window.h"
#include "shell/window_fit.h"
#include "tests/gui/gui_test_support.h"

using namespace tessaly;
using namespace tessaly::gui_test;

class WindowFitTest : public QObject, WindowFixture {
  Q_OBJECT

 private:
  QRect Area() const { return w_->screen()->availableGeometry(); }
  bool OnScreen(QWidget* widget) const {
    const QRect r(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    return Area().contains(r);
  }
  // The picture's shape on screen against its display aspect, within one pixel.
  void CheckAspect(double aspect) {
    const QRect r = w_->picture()->pictureRect();
    QVERIFY(!r.isEmpty());
    QVERIFY2(std::abs(r.width() - r.height() * aspect) <= 1.0 || std::abs(r.height() - r.width() / aspect) <= 1.0,
             qPrintable(QString("%1 x %2 for %3").arg(r.width()).arg(r.height()).arg(aspect)));
    QVERIFY(QRect(QPoint(0, 0), w_->picture()->size()).contains(r));
  }

 private slots:
  void init() { QVERIFY(Start()); }
  void cleanup() {
    Finish();
  }

  // Where the Statistics window goes for a main window on a 1000 x 700 area (the
  // strip at the main window's bottom).
  void besideTheMainWindow_data() {
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QPoint>("statistics");
    QTest::addColumn<QPoint>("moved");  // where the main window moves when it opens
    QTest::newRow("right") << QRect(0, 0, 500, 400) << QPoint(500, 0) << QPoint(0, 0);
    QTest::newRow("left") << QRect(450, 0, 500, 400) << QPoint(50, 0) << QPoint(450, 0);
    QTest::newRow("moved for room") << QRect(200, 50, 600, 400) << QPoint(600, 50) << QPoint(0, 50);
    QTest::newRow("no room: at the edge") << QRect(100, 0, 800, 690) << QPoint(600, 0) << QPoint(100, 0);
    QTest::newRow("no room: below the strip") << QRect(0, 0, 850, 320) << QPoint(600, 290) << QPoint(0, 0);
  }
  void besideTheMainWindow() {
    QFETCH(QRect, main);
    QFETCH(QPoint, statistics);
    QFETCH(QPoint, moved);
    const QRect area(0, 0, 1000, 700);
    const QSize size(400, 300);
    const QPoint to = RoomBeside(main, size, area);
    QCOMPARE(to, moved);
    main.moveTopLeft(to);
    const QRect strip(main.left(), main.bottom() - 59, main.width(), 30);
    QCOMPARE(BesideFrame(main, size, area, strip), statistics);
  }

  void fitsTheScreen_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<double>("aspect");
    QTest::newRow("1080 16:9") << kFixtures + "es_hd1080.m2v" << 16.0 / 9.0 * 1080 / 1088;
    QTest::newRow("720x480 4:3") << kSamples + "VTS_01_1.VOB" << 4.0 / 3.0;
  }
  void fitsTheScreen() {
    QFETCH(QString, source);
    QFETCH(double, aspect);
    w_->move(Area().center());  // a corner that would push a big window off the screen
    DropFiles(w_.get(), {source});
    QVERIFY(WaitIdle(*w_) && w_->trackbar()->isEnabled());
    QTRY_VERIFY(!w_->picture()->image().isNull());
    const QSize pixels = w_->picture()->image().size();
    QVERIFY2(Area().contains(w_->frameGeometry()),
             qPrintable(QString("%1,%2 %3x%4").arg(w_->frameGeometry().x()).arg(w_->frameGeometry().y())
                            .arg(w_->frameGeometry().width()).arg(w_->frameGeometry().height())));
    QVERIFY(OnScreen(w_->trackbar()));
    for (int b = kCmdMarkStart; b <= kCmdMarkEnd; ++b) QVERIFY(OnScreen(w_->button(b)));
    QCOMPARE(w_->button(kCmdMarkEnd)->width(), 30);
    const QRect shown = w_->picture()->pictureRect();
    qInfo() << "screen" << Area() << "window" << w_->frameGeometry() << "picture" << shown << "of" << pixels;
    if (shown.size() == pixels) {
      // Its pixels when they fit.
      QVERIFY(pixels.width() <= Area().width() && pixels.height() <= Area().height());
    } else {
      CheckAspect(aspect);
    }

    // View: 50% is half the pixels; Fit follows the window with the display aspect.
    w_->action(kCmdViewHalf)->trigger();
    QCOMPARE(w_->picture()->pictureRect().size(), pixels / 2);
    QVERIFY(Area().contains(w_->frameGeometry()));
    w_->action(kCmdViewFit)->trigger();
    CheckAspect(aspect);
    w_->resize(w_->width() + 37, w_->height() - 23);
    QTRY_VERIFY(w_->picture()->pictureRect().height() <= w_->picture()->height());
    CheckAspect(aspect);
    w_->action(kCmdViewActual)->trigger();
    QCOMPARE(w_->picture()->pictureRect().size(), pixels);
    QVERIFY(Area().contains(w_->frameGeometry()));

    // The Statistics window and a tool dialog open on the screen; the Statistics
    // window beside the main window when the screen holds both, else off the strip
    // when it fits above it.
    w_->action(kCmdStatistics)->trigger();
    StatisticsWindow* stats = w_->statistics();
    QVERIFY(stats && Area().contains(stats->frameGeometry()));
    const QRect main = w_->frameGeometry(), beside = stats->frameGeometry();
    const QRect strip(w_->trackbar()->mapToGlobal(QPoint(0, 0)), QSize(w_->width(), w_->trackbar()->height()));
    qInfo() << "main" << main << "statistics" << beside << "strip" << strip;
    QVERIFY(Area().contains(main));
    if (main.width() + beside.width() <= Area().width()) QVERIFY(!beside.intersects(main));
    else if (strip.bottom() + beside.height() <= Area().bottom() || beside.bottom() < strip.top())
      QVERIFY(!beside.intersects(strip));
    // A long Info text never widens it: cut to the field, whole in its tool tip.
    const QSize size = stats->size();
    const std::string info(300, 'x');
    w_->services().SetStatText(StatItem::Info, info);
    QTRY_COMPARE(stats->text(StatItem::Info), QString::fromStdString(info));
    QCOMPARE(stats->size(), size);
    QCOMPARE(stats->findChild<QLabel*>("info")->toolTip(), QString::fromStdString(info));
    w_->action(kCmdClipResize)->trigger();
    QVERIFY(w_->clipResizeDialog() && Area().contains(w_->clipResizeDialog()->frameGeometry()));
  }
};

QTEST_MAIN(WindowFitTest)
#include "window_fit_test.moc"
