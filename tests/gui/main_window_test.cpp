// The main window driven as a person uses it, offscreen: sources opened through
// the File List and by dropping, stepping, seeking, marks, Preview, Pause, Stop,
// Save Project and Save AVI (the files tessaly-cli writes for the same range),
// Exit during a run, snapshots and the Statistics window.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <QStandardPaths>
#include <QFileInfo>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>

#include "project/ini_file.h"
#include "run/commands.h"
#include "run/engine.h"
#include "shell/file_dialogs.h"
#include "shell/file_list_dialog.h"
#include "shell/main_window.h"
#include "shell/picture_view.h"
#include "shell/statistics_window.h"
#include "shell/status_line.h"
#include "shell/stored_settings.h"
#include "shell/trackbar.h"
#include "tests/gui/gui_test_support.h"

using namespace tessaly;
using namespace tessaly::gui_test;

class MainWindowTest : public QObject, WindowFixture {
  Q_OBJECT

 private:
  // Idle again after a run: the worker has ended and its last updates are shown.
  bool WaitIdle(int ms = 20000) {
    return QTest::qWaitFor([&] { return !w_->runActive() && !w_->action(kCmdStop)->isEnabled(); }, ms) &&
           QTest::qWaitFor([&] { QCoreApplication::processEvents(); return !w_->runActive(); }, 100);
  }
  bool WaitPicture() { return WaitIdle() && w_->trackbar()->isEnabled(); }

  void Drop(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w_.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w_.get(), &drop);
  }

  void OpenSamples() {
    Drop({kSamples + "VTS_01_1.VOB"});
    QVERIFY(WaitPicture());
    QCOMPARE(e_->sources.count(), 2);
  }

  // A source of about 9 x 900 frames: copies of the sample, long_1.vob .. long_9.vob
  // (a drop opens the series).
  QString MakeLongSource() {
    const QByteArray pair = ReadFile(kSamples + "VTS_01_1.VOB") + ReadFile(kSamples + "VTS_01_2.VOB");
    const QByteArray one = pair + pair + pair;
    for (int i = 1; i <= 9; ++i) {
      QFile f(Path(QString("long_%1.vob").arg(i)));
      f.open(QIODevice::WriteOnly);
      f.write(one);
    }
    return Path("long_1.vob");
  }

  void Answer(std::map<FileKind, QString> answers) {
    SetFileDialogAnswer([answers](FileKind k) {
      auto it = answers.find(k);
      return it == answers.end() ? std::string() : it->second.toStdString();
    });
  }

  // Esc, then the milliseconds until the worker has ended (-1 after 5 s). The figure is
  // printed; half a second is the aim, but a loaded machine under a sanitizer may take
  // longer, so callers only bound it generously.
  int StopAndTime() {
    const auto stop = std::chrono::steady_clock::now();
    Key(Qt::Key_Escape);
    if (!QTest::qWaitFor([&] { return !w_->runActive(); }, 5000)) return -1;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stop);
    qInfo("Stop took %d ms", int(took.count()));
    return int(took.count());
  }

  // A key pressed in the main window (made the active one, as a person would).
  void Key(Qt::Key key) {
    QApplication::setActiveWindow(w_.get());
    QTest::keyClick(w_.get(), key);
  }

  QString Stat(StatItem item) const { return w_->statistics() ? w_->statistics()->text(item) : QString("<closed>"); }

 private slots:
  void init() { QVERIFY(Start()); }

  void cleanup() {
    SetFileDialogAnswer({});
    Finish();
  }

  void startsIdleWithoutSources() {
    QCOMPARE(w_->windowTitle(), QString("Tessaly"));
    QCOMPARE(w_->centralWidget()->size(), QSize(320, 270));
    QVERIFY(!w_->trackbar()->isEnabled());
    for (int b = kCmdMarkStart; b <= kCmdMarkEnd; ++b) QVERIFY(!w_->button(b)->isEnabled());
    for (int c : {kCmdOpen, kCmdLoadProject, kCmdLoadSession, kCmdProcessWav}) QVERIFY(Act(c)->isEnabled());
    for (int c : {kCmdSaveAvi, kCmdSaveProject, kCmdSaveSession, kCmdSaveBmp, kCmdStop, kCmdSaveAvi2Pass})
      QVERIFY(!Act(c)->isEnabled());
    QVERIFY(!w_->videoMenu()->isEnabled());
    QCOMPARE(w_->trackbar()->minimum(), 0);
    QCOMPARE(w_->trackbar()->maximum(), 500);
    QVERIFY(Act(kCmdYuv)->isChecked());
    QVERIFY(Act(kCmdNoAudio)->isChecked());
    QCOMPARE(Act(kCmdOpen)->shortcuts().value(0), QKeySequence(Qt::Key_F3));
    QCOMPARE(Act(kCmdOpen)->shortcuts().value(1), QKeySequence("Ctrl+O"));
    QCOMPARE(Act(kCmdPreview)->shortcut(), QKeySequence(Qt::Key_F5));
    QCOMPARE(Act(kCmdPause)->shortcut(), QKeySequence(Qt::Key_Space));
    QCOMPARE(Act(kCmdClipResize)->text(), QString("Clip && &Resize"));  // "&&" shown as "&", R its mnemonic
    // Nothing to step or seek: the keys do nothing.
    Key(Qt::Key_Right);
    QVERIFY(!w_->runActive());
  }

  void opensThroughTheFileList() {
    // What belongs to the sources before goes with them.
    e_->settings.Luminance = {60, 10};
    e_->settings.Picture_Size = {8, 8, 0, 0, 0, 0};
    e_->audio.pre_scale_gain = 1.5;
    Answer({{FileKind::OpenSources, kSamples + "VTS_01_1.VOB"}});
    int listed = -1;
    QTimer ok;
    connect(&ok, &QTimer::timeout, [&] {
      auto* d = qobject_cast<FileListDialog*>(QApplication::activeModalWidget());
      if (!d || d->list()->count() == 0) return;
      listed = d->list()->count();
      d->findChild<QPushButton*>("ok")->click();
    });
    ok.start(20);
    Act(kCmdOpen)->trigger();  // modal: returns once OK was clicked
    ok.stop();
    QCOMPARE(listed, 2);  // ADD also found the numbered successor
    QVERIFY(WaitPicture());
    QCOMPARE(w_->windowTitle(), QString("Tessaly - [1 / 2] VTS_01_1.VOB 720 x 480 [16X][32X]"));
    QCOMPARE(w_->centralWidget()->size(), QSize(720, 510));
    QCOMPARE(w_->trackbar()->geometry(), QRect(0, 0, 600, 30));
    QCOMPARE(w_->button(kCmdMarkEnd)->geometry(), QRect(690, 0, 30, 30));
    QCOMPARE(w_->picture()->image().size(), QSize(720, 480));
    for (int c : {kCmdSaveAvi, kCmdSaveProject, kCmdSaveSession}) QVERIFY(Act(c)->isEnabled());
    QVERIFY(!Act(kCmdSaveBmp)->isEnabled());  // YUV 4:2:2
    QVERIFY(!Act(kCmdProcessWav)->isEnabled());
    QVERIFY(w_->videoMenu()->isEnabled() && w_->audioMenu()->isEnabled());
    QCOMPARE(w_->trackbar()->selectionStart(), 0);  // a first-picture run shows the marks at its end
    QCOMPARE(w_->trackbar()->selectionEnd(), e_->range.mark_end);
    QVERIFY(e_->range.mark_end >= 499);
    QCOMPARE(e_->settings.Luminance.gain, 128);
    QCOMPARE(e_->settings.Luminance.offset, 0);
    QCOMPARE(e_->settings.Picture_Size.ClipTop, 0);
    QCOMPARE(e_->aspect_preset, 1);  // TV 4:3 was pending and applied at the first picture
    QCOMPARE(e_->audio.pre_scale_gain, 1.0);
  }

  void fileListDeleteAndCancel() {
    OpenSamples();
    SetFileDialogAnswer({});
    QTimer del;
    int after = -1;
    connect(&del, &QTimer::timeout, [&] {
      auto* d = qobject_cast<FileListDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      d->list()->setCurrentRow(0);
      d->findChild<QPushButton*>("del")->click();
      after = d->list()->count();
      QCOMPARE(d->list()->currentRow(), 0);  // the entry now at that place
      d->findChild<QPushButton*>("ok")->click();
    });
    del.start(20);
    Act(kCmdOpen)->trigger();
    del.stop();
    QCOMPARE(after, 1);
    QVERIFY(WaitPicture());
    QVERIFY(w_->windowTitle().startsWith("Tessaly - [1 / 1] VTS_01_2.VOB"));
  }

  void stepsSeeksAndMarks() {
    OpenSamples();
    QCOMPARE(e_->range.current_picture_sector, 0);
    QTest::mouseClick(w_->button(kCmdStepForward), Qt::LeftButton);
    QVERIFY(WaitPicture());
    const int64_t second = e_->range.current_picture_sector;
    QVERIFY(second > 0);
    Key(Qt::Key_Right);
    QVERIFY(WaitPicture());
    const int64_t third = e_->range.current_picture_sector;
    QVERIFY(third > second);
    // The status line: the shown picture's frame number and time (29.97 fps), the range.
    const QRegularExpression position("^Frame (\\d+)  (\\d:\\d\\d:\\d\\d\\.\\d\\d)    Marked 0:00:00.00 - end$");
    const QRegularExpressionMatch m = position.match(w_->statusLine()->position());
    QVERIFY2(m.hasMatch(), qPrintable(w_->statusLine()->position()));
    QVERIFY(m.captured(1).toInt() > 0);
    QCOMPARE(m.captured(2).toStdString(), FrameTimeText(m.captured(1).toInt(), 30000.0 / 1001));
    Key(Qt::Key_Left);
    QVERIFY(WaitPicture());
    QCOMPARE(e_->range.current_picture_sector, second);

    // The trackbar: a seek into the second file.
    w_->trackbar()->setSliderPosition(400);
    w_->trackbar()->triggerAction(QSlider::SliderMove);
    QVERIFY(QTest::qWaitFor([&] { return w_->runActive(); }, 1000) || e_->range.current_picture_file == 1);
    QVERIFY(WaitPicture());
    QCOMPARE(e_->range.current_picture_file, 1);
    QVERIFY(w_->windowTitle().startsWith("Tessaly - [2 / 2] VTS_01_2.VOB"));
    QVERIFY(w_->trackbar()->value() >= 400);

    // "]" here, "[" back at the second group.
    Key(Qt::Key_BracketRight);
    const int end_mark = w_->trackbar()->selectionEnd();
    QVERIFY(end_mark >= 399 && end_mark < 500);
    QCOMPARE(e_->range.location.end_file, 1);
    w_->trackbar()->setSliderPosition(50);
    w_->trackbar()->triggerAction(QSlider::SliderMove);
    QTest::qWait(50);
    QVERIFY(WaitPicture());
    QTest::mouseClick(w_->button(kCmdMarkStart), Qt::LeftButton);
    const int start_mark = w_->trackbar()->selectionStart();
    QVERIFY2(start_mark >= 45 && start_mark < end_mark, qPrintable(QString::number(start_mark)));
    QCOMPARE(w_->trackbar()->selectionEnd(), end_mark);
    // "[" at or after the end mark changes nothing.
    w_->trackbar()->setSliderPosition(480);
    w_->trackbar()->triggerAction(QSlider::SliderMove);
    QTest::qWait(50);
    QVERIFY(WaitPicture());
    Key(Qt::Key_BracketLeft);
    QCOMPARE(w_->trackbar()->selectionStart(), start_mark);
    QCOMPARE(e_->range.location.start_file, 0);
  }

  // The trackbar's right end shows the last picture of the sources: of the last
  // frames ffmpeg decodes, the last one is the closest (luma PSNR), dragged there
  // from the start and again from the end.
  void trackbarEndShowsTheLastPicture() {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) QSKIP("no ffmpeg");
    // The elementary stream gets a sequence end and a sector of zeros behind it: the
    // reader delivers whole sectors only.
    QByteArray es = ReadFile(kFixtures + "es_progressive_420.m2v") + QByteArray("\0\0\x01\xb7", 4);
    es += QByteArray(kSectorSize, '\0');
    const QString padded = Path("padded.m2v");
    QFile f(padded);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(es) == es.size());
    f.close();
    for (const QString& source : {padded, kSamples + "VTS_01_1.VOB"}) {
      Drop({source});
      QVERIFY(WaitPicture());
      const QString input = source.endsWith(".VOB") ? "concat:" + source + "|" + kSamples + "VTS_01_2.VOB" : source;
      QProcess ffmpeg;
      ffmpeg.start("ffmpeg", {"-v", "error", "-i", input, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
      QVERIFY(ffmpeg.waitForFinished(60000));
      const QByteArray all = ffmpeg.readAllStandardOutput();
      const int w = e_->seq.horizontal_size, h = e_->seq.vertical_size;
      const qsizetype luma = qsizetype(w) * h, frame = luma * 3 / 2;
      QVERIFY(all.size() >= 8 * frame);
      for (int drag = 0; drag < 2; ++drag) {
        w_->trackbar()->setSliderPosition(500);
        w_->trackbar()->triggerAction(QSlider::SliderMove);
        QTest::qWait(50);
        QVERIFY(WaitPicture());
        FrameCopy& shown = w_->services().frame();
        std::lock_guard<std::mutex> lock(shown.mutex);
        QCOMPARE(shown.store_flag, 2);
        QVERIFY(shown.width == w && shown.height == h);
        double best = -1;
        int best_back = -1;
        for (int back = 1; back <= 8; ++back) {
          const char* ref = all.constData() + all.size() - back * frame;
          double sum = 0;
          for (qsizetype i = 0; i < luma; ++i) {
            const double d = double(shown.pixels[2 * i]) - double(uint8_t(ref[i]));
            sum += d * d;
          }
          const double psnr = sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * luma / sum);
          if (psnr > best) best = psnr, best_back = back;
        }
        qInfo("%s: the last picture at %.1f dB", qPrintable(QFileInfo(source).fileName()), best);
        QCOMPARE(best_back, 1);
        QVERIFY(best > 45);
      }
    }
  }

  void previewPauseAndStop() {
    Drop({MakeLongSource()});
    QVERIFY(WaitPicture());
    QCOMPARE(e_->sources.count(), 9);
    Key(Qt::Key_F5);
    QVERIFY(w_->runActive());
    // The running state.
    for (int c : {kCmdOpen, kCmdSaveAvi, kCmdLoadProject, kCmdSaveProject, kCmdLoadSession, kCmdSaveSession})
      QVERIFY(!Act(c)->isEnabled());
    QVERIFY(Act(kCmdStop)->isEnabled());
    QVERIFY(!w_->trackbar()->isEnabled() && !w_->button(kCmdStepBack)->isEnabled());
    QVERIFY(!w_->videoMenu()->isEnabled() && !w_->audioMenu()->isEnabled());
    QVERIFY(!w_->acceptDrops());
    QVERIFY(w_->statistics() != nullptr);
    QVERIFY(QTest::qWaitFor([&] { return w_->trackbar()->value() > 5; }, 10000));

    Key(Qt::Key_Space);  // Pause: the frame in hand is finished, then nothing moves
    int frames = -1;
    QVERIFY(QTest::qWaitFor([&] {
      const int now = e_->frame_output_state.output_frame_count;
      const bool still = now == frames;
      frames = now;
      if (!still) QTest::qWait(250);
      return still;
    }, 5000));
    const int paused_at = w_->trackbar()->value();
    QTest::qWait(300);
    QCOMPARE(w_->trackbar()->value(), paused_at);
    QCOMPARE(e_->frame_output_state.output_frame_count, frames);
    Key(Qt::Key_Space);  // on again
    QVERIFY(QTest::qWaitFor([&] { return e_->frame_output_state.output_frame_count > frames; }, 5000));

    Key(Qt::Key_Space);  // paused again: Stop resumes it
    const int took = StopAndTime();
    QVERIFY2(took >= 0, "Stop took more than 5 s");
    QVERIFY(WaitPicture());
    QVERIFY(Act(kCmdOpen)->isEnabled() && !Act(kCmdStop)->isEnabled());
    QVERIFY(w_->videoMenu()->isEnabled());
    QVERIFY(Stat(StatItem::Remaining) != "FINISH");  // stopped: no "FINISH", no beep
    QCOMPARE(Stat(StatItem::Remaining), QString("Stopped"));
    QVERIFY2(w_->statusLine()->report().startsWith("Stopped after "), qPrintable(w_->statusLine()->report()));
    QCOMPARE(w_->beeps(), 0);
    QVERIFY(!Stat(StatItem::Elapsed).isEmpty());
    // A single-picture run afterwards clears the run figures.
    Key(Qt::Key_Right);
    QVERIFY(WaitPicture());
    QCOMPARE(Stat(StatItem::Elapsed), QString());
    QCOMPARE(Stat(StatItem::Playback), QString());
  }

  void saveProjectAndAviAsTheCliDoes() {
    OpenSamples();
    // Mark a range: from the second group to a point in the second file.
    Key(Qt::Key_Right);
    QVERIFY(WaitPicture());
    Key(Qt::Key_BracketLeft);
    w_->trackbar()->setSliderPosition(420);
    w_->trackbar()->triggerAction(QSlider::SliderMove);
    QTest::qWait(50);
    QVERIFY(WaitPicture());
    Key(Qt::Key_BracketRight);
    const Location l = e_->range.location;
    QVERIFY(l.start_sector > 0 && l.end_file == 1);
    const QString range = QString("%1,%2,%3,%4").arg(l.start_file).arg(l.start_sector, 0, 16).toUpper()
                              .arg(l.end_file).arg(l.end_sector, 0, 16).toUpper();
    const QStringList sources = {kSamples + "VTS_01_1.VOB", kSamples + "VTS_01_2.VOB"};

    Answer({{FileKind::SaveProject, Path("gui.tpj")}, {FileKind::SaveAvi, Path("gui.avi")}});
    Key(Qt::Key_F4);
    QVERIFY(!Act(kCmdOpen)->isEnabled());
    QVERIFY(WaitPicture());
    QCOMPARE(Stat(StatItem::Remaining), QString("FINISH"));
    QCOMPARE(w_->beeps(), 1);
    QCOMPARE(Cli(QStringList{"project", "--quiet", "--range", range, "-o", Path("cli")} + sources), 0);
    const QByteArray project = ReadFile(Path("gui.tpj"));
    QVERIFY(project.endsWith("FINISHED"));
    QCOMPARE(project, ReadFile(Path("cli.tpj")));

    Act(kCmdSaveAvi)->trigger();
    QVERIFY(w_->statistics() != nullptr);
    QVERIFY(WaitPicture());
    QCOMPARE(Stat(StatItem::Remaining), QString("FINISH"));
    QCOMPARE(Stat(StatItem::KeyframeRatio), QString("1:1"));  // every YUY2 frame is a key frame
    QVERIFY(Stat(StatItem::AviSize).endsWith(" MB"));
    QCOMPARE(Stat(StatItem::FrameRate), QString("29.970 fps"));
    QCOMPARE(Stat(StatItem::AspectRatio), QString("4 : 3"));
    QCOMPARE(Cli(QStringList{"avi", "--quiet", "--range", range, "-o", Path("cli")} + sources), 0);
    const QByteArray avi = ReadFile(Path("gui.01.avi"));
    QVERIFY(avi.size() > 1000000);
    // The figures at the end are the file's: its frames (avih's total) and its size.
    const quint32 total = qFromLittleEndian<quint32>(avi.constData() + 48);
    QCOMPARE(Stat(StatItem::Playback), QString::number(total));
    QCOMPARE(Stat(StatItem::AviSize), QString::asprintf("%.1f MB", avi.size() / 1048576.0));
    QCOMPARE(Stat(StatItem::ProjectedSize), Stat(StatItem::AviSize));
    QCOMPARE(w_->statusLine()->report(), QString("Saved gui.01.avi: %1 frames, %2")
                                              .arg(total).arg(QString::fromStdString(FrameTimeText(total, 30000.0 / 1001))));
    QVERIFY2(w_->statusLine()->position().contains(QRegularExpression("Marked 0:00:00\\.\\d\\d - 0:00:0\\d\\.\\d\\d$")),
             qPrintable(w_->statusLine()->position()));
    QVERIFY(avi == ReadFile(Path("cli.01.avi")));
    QCOMPARE(w_->trackbar()->selectionStart(), e_->range.mark_start);  // the marks shown again

    // "Matroska File (*.mkv)" in the save dialog: the file tessaly-cli --container mkv
    // writes, and the choice kept for the ini and sessions.
    Answer({{FileKind::SaveAvi, Path("gui.mkv")}});
    Act(kCmdSaveAvi)->trigger();
    QVERIFY(WaitPicture());
    QCOMPARE(Stat(StatItem::Remaining), QString("FINISH"));
    QCOMPARE(e_->settings.Output_Container, 1);
    QCOMPARE(Cli(QStringList{"avi", "--quiet", "--container", "mkv", "--range", range, "-o", Path("cli")} + sources), 0);
    const QByteArray mkv = ReadFile(Path("gui.mkv"));
    QVERIFY(mkv.size() > 1000000 && mkv == ReadFile(Path("cli.mkv")));
    e_->settings.Output_Container = 0;

    // The project dropped back in opens its sources and range.
    CloseSources(e_->sources);
    Drop({Path("gui.tpj")});
    QVERIFY(WaitPicture());
    QCOMPARE(e_->sources.count(), 2);
    QCOMPARE(e_->range.location.end_sector, l.end_sector);
  }

  // The same 720 x 480 picture under each aspect code: square pixels (1) open Free and
  // keep their geometry, the TV codes get the pending TV 4:3; either way Save AVI writes
  // the file tessaly-cli writes with the same preset.
  void keepsTheGeometryOfEveryAspectCode() {
    const QByteArray original = ReadFile(kFixtures + "es_interlaced_420.m2v");
    QVERIFY(!original.isEmpty());
    struct Case {
      int code, preset, height_reduction;
    };
    for (const Case c : {Case{1, 0, 0}, Case{2, 1, 0}, Case{3, 1, 120}, Case{4, 1, 192}}) {
      QByteArray es = original;
      const QByteArray sequence("\0\0\x01\xb3", 4);
      for (qsizetype at = es.indexOf(sequence); at >= 0; at = es.indexOf(sequence, at + 4))
        es[at + 7] = char((c.code << 4) | (es[at + 7] & 0x0f));  // aspect_ratio_information
      const QString name = Path(QString("code%1.m2v").arg(c.code));
      QFile f(name);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write(es) == es.size());
      f.close();
      Drop({name});
      QVERIFY(WaitPicture());
      QCOMPARE(e_->aspect_preset, c.preset);
      QCOMPARE(e_->settings.Picture_Size.HeightReduction, c.height_reduction);
      QCOMPARE(e_->settings.Picture_Size.ClipTop, 0);
      const QString gui = QString("gui%1").arg(c.code), cli = QString("cli%1").arg(c.code);
      Answer({{FileKind::SaveAvi, Path(gui + ".avi")}});
      Act(kCmdSaveAvi)->trigger();
      QVERIFY(WaitPicture());
      QCOMPARE(Cli(QStringList{"avi", "--quiet", "--aspect", QString::number(c.preset), "-o", Path(cli), name}), 0);
      const QByteArray avi = ReadFile(Path(gui + ".01.avi"));
      QVERIFY(avi.size() > 100000);
      QVERIFY2(avi == ReadFile(Path(cli + ".01.avi")), qPrintable(QString("aspect code %1").arg(c.code)));
    }
  }

  void staysResponsiveAndStopsQuicklyDuringALongSaveAvi() {
    Drop({MakeLongSource()});
    QVERIFY(WaitPicture());
    RememberCompressorChoice(CompressorChoice{"mpeg4", 0, 0, -1});
    Answer({{FileKind::SaveAvi, Path("long")}});
    Act(kCmdSaveAvi)->trigger();
    std::set<int> positions;
    std::set<QString> elapsed, fps;
    QElapsedTimer t;
    t.start();
    auto seen = [&] { return positions.size() >= 3 && fps.size() >= 3 && elapsed.size() >= 3; };
    while (t.elapsed() < 30000 && w_->runActive() && !seen()) {
      QTest::qWait(20);
      positions.insert(w_->trackbar()->value());
      fps.insert(Stat(StatItem::InstFps));
      elapsed.insert(Stat(StatItem::Elapsed) + Stat(StatItem::AviSize));
    }
    QVERIFY(w_->runActive());  // still going: the source is long enough
    QVERIFY2(positions.size() >= 3, qPrintable(QString::number(positions.size())));
    QVERIFY(fps.size() >= 3);  // two periodic updates came
    QVERIFY(elapsed.size() >= 3);
    QVERIFY(w_->statistics()->bitrateBar() > 0);
    QVERIFY(!Stat(StatItem::Coded).isEmpty() && Stat(StatItem::AviFileNumber) == "1");
    const int took = StopAndTime();
    QVERIFY2(took >= 0, "Stop took more than 5 s");
    QVERIFY(WaitPicture());
    QCOMPARE(e_->avi.files.size(), size_t(1));
    QCOMPARE(QFileInfo(Path("long.01.avi")).size(), qint64(ReadFile(Path("long.01.avi")).size()));
    // mpeg4 was remembered as the last choice.
    QCOMPARE(LastCompressorChoice().name, std::string("mpeg4"));
  }

  void exitDuringSaveAviClosesAfterTheRunEnds() {
    Drop({MakeLongSource()});
    QVERIFY(WaitPicture());
    RememberCompressorChoice(CompressorChoice{"mpeg4", 0, 0, -1});
    Answer({{FileKind::SaveAvi, Path("exit")}});
    Act(kCmdSaveAvi)->trigger();
    QVERIFY(QTest::qWaitFor([&] { return w_->trackbar()->value() > 20; }, 10000));
    Key(Qt::Key_Space);  // paused: Exit resumes it to end
    Act(kCmdExit)->trigger();
    QVERIFY(w_->isVisible());  // not before the run has ended
    QVERIFY(QTest::qWaitFor([&] { return !w_->runActive(); }, 5000));
    // The exit timer looks once a second.
    QVERIFY(QTest::qWaitFor([&] { return !w_->isVisible(); }, 5000));
    // The file was finished: its RIFF size is the file's.
    const QByteArray avi = ReadFile(Path("exit.01.avi"));
    QVERIFY(avi.size() > 12 && avi.startsWith("RIFF"));
    const quint32 riff = quint8(avi[4]) | quint8(avi[5]) << 8 | quint8(avi[6]) << 16 | quint32(quint8(avi[7])) << 24;
    QCOMPARE(qint64(riff) + 8, qint64(avi.size()));
    // The ini was written at exit.
    QVERIFY(QFile::exists(QString::fromStdString(IniPath())));
  }

  void closingDuringAPausedPreview() {
    Drop({MakeLongSource()});
    QVERIFY(WaitPicture());
    Key(Qt::Key_F5);
    QVERIFY(QTest::qWaitFor([&] { return w_->trackbar()->value() > 5; }, 10000));
    Key(Qt::Key_Space);
    w_->close();  // a close request is Exit: the paused run is resumed, stops, and the window goes
    QVERIFY(w_->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !w_->isVisible(); }, 5000));
    QVERIFY(!w_->runActive());
    QCOMPARE(w_->beeps(), 0);
  }

  void dropsFollowTheirRules() {
    // a_1.ts: the drop looks five places before the end and opens only it.
    QFile::copy(kFixtures + "ts_mpeg2.ts", Path("a_1.ts"));
    QFile::copy(kFixtures + "ts_mpeg2.ts", Path("a_2.ts"));
    e_->settings.MPEG2_Transport_PID[0] = 0x100;  // as ffmpeg writes them
    e_->settings.MPEG2_Transport_PID[1] = 0x101;
    Drop({Path("a_1.ts")});
    QVERIFY(WaitPicture());
    QCOMPARE(e_->sources.count(), 1);
    QCOMPARE(e_->stream_type, int(kTransport));
    // ADD in the File List also takes a_2.ts.
    CloseSources(e_->sources);
    Answer({{FileKind::OpenSources, Path("a_1.ts")}});
    QTimer ok;
    connect(&ok, &QTimer::timeout, [&] {
      if (auto* d = qobject_cast<FileListDialog*>(QApplication::activeModalWidget()); d && d->list()->count())
        d->findChild<QPushButton*>("ok")->click();
    });
    ok.start(20);
    Act(kCmdOpen)->trigger();
    ok.stop();
    QVERIFY(WaitPicture());
    QCOMPARE(e_->sources.count(), 2);

    // Two hundred names at once: only the first counts.
    QStringList many;
    for (int i = 0; i < 200; ++i) many << kSamples + "VTS_01_2.VOB";
    many[0] = kSamples + "VTS_01_1.VOB";
    Drop(many);
    QVERIFY(WaitPicture());
    QCOMPARE(e_->sources.count(), 2);

    // A directory: the message, nothing open, nothing running.
    Drop({dir_->path()});
    QVERIFY(WaitIdle());
    QCOMPARE(e_->sources.count(), 0);
    QCOMPARE(w_->messages().back(),
             "Error: File not found or bad file format !\n\n" + dir_->path().toStdString() + ": not a regular file");
    QVERIFY(!w_->trackbar()->isEnabled());
    QCOMPARE(w_->windowTitle(), QString("Tessaly"));
    QCOMPARE(w_->centralWidget()->size(), QSize(320, 270));
    // A missing file: the message names it and says why.
    Drop({Path("gone.vob")});
    QVERIFY(WaitIdle());
    QCOMPARE(w_->messages().back(), "Error: File not found or bad file format !\n\n" + Path("gone.vob").toStdString() +
                                        ": No such file or directory");

    // Not MPEG: the first-picture run finds nothing to show.
    QFile junk(Path("junk.vob"));
    junk.open(QIODevice::WriteOnly);
    junk.write(QByteArray(100000, 'x'));
    junk.close();
    Drop({Path("junk.vob")});
    QVERIFY(WaitIdle());
    QVERIFY(!w_->trackbar()->isEnabled());
    QVERIFY(!Act(kCmdSaveAvi)->isEnabled());
    QVERIFY(w_->picture()->image().isNull());
    QCOMPARE(w_->messages().back(), "Error: No MPEG-2 video in " + Path("junk.vob").toStdString() +
                                        ": no sequence header found (is it an MPEG-2 file?)");

    // A session that opens nothing says so (and, opened as a source, holds no video).
    QFile bad(Path("bad.tsn"));
    bad.open(QIODevice::WriteOnly);
    bad.write("NotASession\nAddFile=/nowhere.vob\n");
    bad.close();
    const size_t before = w_->messages().size();
    Drop({Path("bad.tsn")});
    QVERIFY(WaitIdle());
    QCOMPARE(w_->messages().size(), before + 2);
    QCOMPARE(w_->messages()[before], std::string("Error: File not found or bad file format !"));
  }

  // Snapshots go to the pictures folder xdg-user-dir names, else ~/Pictures, else
  // the home folder, and the status line says which file was written.
  void snapshotsInRgb() {
    const QByteArray home = qgetenv("HOME");
    const QString fake = Path("home");
    QDir().mkpath(fake + "/Shots");
    qputenv("HOME", fake.toUtf8());
    QDir().mkpath(Path("config"));
    QFile dirs(Path("config/user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"$HOME/Shots\"\n");
    dirs.close();
    OpenSamples();
    Act(kCmdRgb)->trigger();
    QVERIFY(Act(kCmdSaveBmp)->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return !w_->picture()->image().isNull(); }, 2000));
    Key(Qt::Key_B);
    const QDir shots_dir(fake + "/Shots");
    const QStringList shots = shots_dir.entryList({"Tessaly *.bmp"});
    QCOMPARE(shots.size(), 1);
    QVERIFY(QRegularExpression("^Tessaly \\d{10}\\.bmp$").match(shots[0]).hasMatch());
    QCOMPARE(QFileInfo(shots_dir.filePath(shots[0])).size(), qint64(1036856));
    QCOMPARE(w_->statusLine()->report(), "Saved " + shots_dir.filePath(shots[0]));
    // Without the folder it names: ~/Pictures; without that, the home folder.
    QVERIFY(QDir(fake + "/Shots").removeRecursively());
    for (const QString& folder : {fake + "/Pictures", fake}) {
      QDir().mkpath(folder);
      QTest::qWait(1100);  // a name of its own (the name has the second)
      Key(Qt::Key_B);
      QCOMPARE(QDir(folder).entryList({"Tessaly *.bmp"}).size(), 1);
      QVERIFY(w_->statusLine()->report().startsWith("Saved " + folder + "/Tessaly "));
      if (folder != fake) QVERIFY(QDir(folder).removeRecursively());
    }
    qputenv("HOME", home);
    Act(kCmdYuv)->trigger();
    QVERIFY(!Act(kCmdSaveBmp)->isEnabled());
  }

  void statisticsWindowBesideTheMainWindow() {
    Act(kCmdStatistics)->trigger();
    QVERIFY(w_->statistics() != nullptr);
    QCOMPARE(w_->statistics()->windowTitle(), QString("Statistics Window"));
    // Beside the main window when there is room, and on the screen always.
    const QRect area = w_->screen()->availableGeometry(), stats = w_->statistics()->frameGeometry();
    QVERIFY2(area.contains(stats), qPrintable(QString("%1 %2").arg(stats.right()).arg(area.right())));
    if (w_->frameGeometry().right() + stats.width() < area.right())
      QCOMPARE(w_->statistics()->pos().x(), w_->frameGeometry().right() + 1);
    Key(Qt::Key_F6);
    QVERIFY(QTest::qWaitFor([&] { return w_->statistics() == nullptr; }, 1000));
    QVERIFY(!w_->services().StatisticsOpen());
    // A run-starting command makes it afresh when it is open.
    OpenSamples();
    Key(Qt::Key_F6);
    QPointer<StatisticsWindow> first = w_->statistics();
    Key(Qt::Key_F5);
    QVERIFY(w_->statistics() != first.data());
    QVERIFY(WaitPicture());
    QCOMPARE(Stat(StatItem::Remaining), QString("FINISH"));
    QVERIFY(Stat(StatItem::Elapsed).contains(QRegularExpression("^\\d+:\\d\\d:\\d\\d$")));
    // Field Operation clears "Info".
    QVERIFY(!Stat(StatItem::Info).isEmpty());
    Act(kCmdForcedFilm)->trigger();
    QTest::qWait(20);
    QCOMPARE(Stat(StatItem::Info), QString());
    QCOMPARE(e_->settings.Field_Operation, 1);
  }

  void pictureFollowsTheColourSpace() {
    OpenSamples();
    const QImage yuv = w_->picture()->image();
    Act(kCmdRgb)->trigger();
    QVERIFY(QTest::qWaitFor([&] { return w_->picture()->image() != yuv; }, 2000));
    QCOMPARE(w_->picture()->image().size(), QSize(720, 480));
    // Pre-Scale Decision without an audio track: "N.A.", unchecked.
    Key(Qt::Key_F8);
    QVERIFY(WaitPicture());
    QCOMPARE(Stat(StatItem::Info), QString("N.A."));
    QVERIFY(!Act(kCmdPreScale)->isChecked());
  }
};

int main(int argc, char** argv) { return RunOffscreen<MainWindowTest>(argc, argv); }

#include "main_window_test.moc"
