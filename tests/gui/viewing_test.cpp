// The main window as a person watches and finds their way through a source,
// offscreen: Preview at the source's frame rate and the full-speed choice, Home,
// End and Go to Time (the picture ffmpeg decodes at that frame), the keys from the
// Statistics window, and the instruction-set items.
#include <QAction>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>

#include "platform/cpu.h"
#include "run/commands.h"
#include "run/engine.h"
#include "shell/dialogs/go_to_dialog.h"
#include "shell/dialogs/programme_dialog.h"
#include "shell/preferences.h"
#include "shell/statistics_window.h"
#include "shell/status_line.h"
#include "tests/gui/gui_test_support.h"

using namespace tessaly;
using namespace tessaly::gui_test;

class ViewingTest : public QObject, WindowFixture {
  Q_OBJECT

 private:
  bool WaitPicture() { return WaitIdle(*w_) && w_->trackbar()->isEnabled(); }
  void Open(const QString& path) {
    DropFiles(w_.get(), {path});
    QVERIFY(WaitPicture());
  }
  // The frame number the status line shows (-1: none).
  int ShownFrame() const {
    const QString p = w_->statusLine()->position();
    return p.startsWith("Frame ") ? p.section(' ', 1, 1).toInt() : -1;
  }

  // Go to Time with this text typed into its field and OK pressed.
  void GoTo(const QString& text) {
    bool answered = false;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<GoToDialog*>(QApplication::activeModalWidget());
      QVERIFY(d);
      d->field()->setText(text);
      d->buttons()->button(QDialogButtonBox::Ok)->click();
      answered = true;
    });
    w_->action(kCmdGoToTime)->trigger();
    QVERIFY(answered);
    QVERIFY(WaitPicture());
  }

  // Luma PSNR of the picture shown against every frame ffmpeg decodes; the frame
  // index of the best match.
  int ClosestFfmpegFrame(const QString& input, double* psnr) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", input, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    if (!ffmpeg.waitForFinished(60000)) return -1;
    const QByteArray all = ffmpeg.readAllStandardOutput();
    FrameCopy& shown = w_->services().frame();
    std::lock_guard<std::mutex> lock(shown.mutex);
    const qsizetype luma = qsizetype(shown.width) * shown.height, frame = luma * 3 / 2;
    if (shown.store_flag != 2 || luma == 0) return -1;
    int best_index = -1;
    *psnr = -1;
    for (qsizetype at = 0, index = 0; at + frame <= all.size(); at += frame, ++index) {
      double sum = 0;
      for (qsizetype i = 0; i < luma; ++i) {
        const double d = double(shown.pixels[2 * i]) - double(uint8_t(all[at + i]));
        sum += d * d;
      }
      const double p = sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * luma / sum);
      if (p > *psnr) *psnr = p, best_index = int(index);
    }
    return best_index;
  }

 private slots:
  void init() {
    QVERIFY(Start());
    // The stored choices outlive a window (and the settings path is fixed per process).
    SetFullSpeedPreview(false);
    SetStoredCpuCap("");
    w_->action(kCmdFullSpeedPreview)->setChecked(false);
  }

  void cleanup() { Finish(); }

  // 45 frames at 29.97 fps take 1.5 s by default; with the full-speed choice (kept
  // for the next window) the run is no longer paced.
  void previewPlaysAtTheFrameRate() {
    Open(kFixtures + "es_progressive_420.m2v");
    QVERIFY(!w_->action(kCmdFullSpeedPreview)->isChecked());
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(w_.get(), Qt::Key_F5);
    QVERIFY(WaitPicture());
    const qint64 paced = clock.elapsed();
    const int frames = e_->frame_output_state.output_frame_count;
    qInfo("paced preview: %d frames in %lld ms", frames, paced);
    QVERIFY(frames >= 40);
    QVERIFY2(paced >= (frames - 1) * 1000 / 30 - 50, qPrintable(QString::number(paced)));
    QVERIFY(e_->run.paced);

    w_->action(kCmdFullSpeedPreview)->trigger();
    QVERIFY(FullSpeedPreview());
    {
      Engine other;
      MainWindow next(other);
      QVERIFY(next.action(kCmdFullSpeedPreview)->isChecked());
    }
    QTest::keyClick(w_.get(), Qt::Key_F5);
    QVERIFY(WaitPicture());
    QVERIFY(!e_->run.paced);
    QCOMPARE(e_->frame_output_state.output_frame_count, frames);
  }

  // Home, End, and Go to Time by frame and by time: the picture shown is the one
  // ffmpeg decodes at that index, the status line says its number.
  void homeEndAndGoToTime() {
    Open(kSamples + "VTS_01_1.VOB");
    QTest::keyClick(w_.get(), Qt::Key_End);
    QVERIFY(WaitPicture());
    const int last = ShownFrame();
    QVERIFY2(last > 250, qPrintable(w_->statusLine()->position()));
    QTest::keyClick(w_.get(), Qt::Key_Home);
    QVERIFY(WaitPicture());
    QCOMPARE(ShownFrame(), 0);
    QCOMPARE(e_->range.current_picture_sector, 0);

    const bool ffmpeg = !QStandardPaths::findExecutable("ffmpeg").isEmpty();
    const QString both = "concat:" + kSamples + "VTS_01_1.VOB|" + kSamples + "VTS_01_2.VOB";
    struct Case {
      QString text;
      int frame;
    };
    // Inside the first group, a B picture, past the first file, the time of frame 150,
    // the last frame, beyond the end (the last picture).
    const Case cases[] = {{"7", 7}, {"100", 100}, {"217", 217}, {"0:00:05.005", 150},
                          {QString::number(last), last}, {"99999", last}};
    for (const Case& c : cases) {
      GoTo(c.text);
      QCOMPARE(ShownFrame(), c.frame);
      if (!ffmpeg) continue;
      double psnr = 0;
      QCOMPARE(ClosestFfmpegFrame(both, &psnr), c.frame);
      qInfo("Go to %s: frame %d at %.1f dB", qPrintable(c.text), c.frame, psnr);
      QVERIFY(psnr > 40);
    }
  }

  // What the dialog accepts: OK only for a time or a frame, the frame shown beside.
  void goToDialogReadsTimesAndFrames() {
    GoToDialog d(25.0, 50, nullptr);
    QCOMPARE(d.field()->text(), QString("0:00:02.00"));
    QPushButton* ok = d.buttons()->button(QDialogButtonBox::Ok);
    QVERIFY(ok->isEnabled());
    d.field()->setText("1:00.5");
    QCOMPARE(d.meaning()->text(), QString("Frame 1513  0:01:00.52"));
    d.field()->setText("ten");
    QVERIFY(!ok->isEnabled());
    QCOMPARE(d.frame(), -1);
  }

  // The keys that step, mark and go to the ends also work while the Statistics
  // window has the focus.
  void keysWorkFromTheStatisticsWindow() {
    Open(kSamples + "VTS_01_1.VOB");
    w_->action(kCmdStatistics)->trigger();
    StatisticsWindow* s = w_->statistics();
    QVERIFY(s);
    QApplication::setActiveWindow(s);
    QVERIFY(QTest::qWaitForWindowActive(s));
    QTest::keyClick(s, Qt::Key_Right);
    QVERIFY(WaitPicture());
    const int64_t second = e_->range.current_picture_sector;
    QVERIFY(second > 0);
    QTest::keyClick(s, Qt::Key_End);
    QVERIFY(WaitPicture());
    QCOMPARE(e_->range.current_picture_file, 1);
    QTest::keyClick(s, Qt::Key_BracketRight);
    QVERIFY(w_->trackbar()->selectionEnd() > 400);
    QTest::keyClick(s, Qt::Key_Home);
    QVERIFY(WaitPicture());
    QCOMPARE(e_->range.current_picture_sector, 0);
    QTest::keyClick(s, Qt::Key_Right);
    QVERIFY(WaitPicture());
    QCOMPARE(e_->range.current_picture_sector, second);
    QTest::keyClick(s, Qt::Key_Left);
    QVERIFY(WaitPicture());
    QCOMPARE(e_->range.current_picture_sector, 0);
  }

  // A transport stream whose PIDs carry no video offers the programmes of its tables:
  // two made by ffmpeg (the second chosen), a real broadcast capture (its one
  // programme), and Cancel, which leaves nothing open and says nothing more.
  void transportProgrammesOffered() {
    const QString broadcast = QStringLiteral(TESSALY_SOURCE_DIR "/../shared/fixtures/broadcast/sd576i-mpeg2-mp2.ts");
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty() || !QFile::exists(broadcast))
      QSKIP("needs ffmpeg and the broadcast captures");
    const QString two = dir_->filePath("two programmes.ts");
    const QString ts = kFixtures + "ts_mpeg2.ts";
    QCOMPARE(QProcess::execute("ffmpeg", {"-v", "error", "-i", ts, "-i", ts, "-map", "0:v", "-map", "0:a", "-map",
                                          "1:v", "-map", "1:a", "-c", "copy", "-metadata:s:a:1", "language=deu",
                                          "-streamid", "0:0x200", "-streamid", "1:0x201", "-streamid", "2:0x300",
                                          "-streamid", "3:0x301", "-program", "program_num=5:st=0:st=1", "-program",
                                          "program_num=9:st=2:st=3", two}),
             0);
    QStringList rows;
    int answer = 1;  // the row to choose; -1 cancels
    QTimer chooser;
    connect(&chooser, &QTimer::timeout, [&] {
      auto* d = qobject_cast<ProgrammeDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      rows.clear();
      for (int i = 0; i < d->list()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = d->list()->topLevelItem(i);
        rows << item->text(0) + " | " + item->text(1) + " | " + item->text(2);
      }
      if (answer < 0) {
        d->reject();
        return;
      }
      d->list()->setCurrentItem(d->list()->topLevelItem(answer));
      d->accept();
    });
    chooser.start(20);

    e_->settings.MPEG2_Transport_PID[0] = 0x11;
    e_->settings.MPEG2_Transport_PID[1] = 0x14;
    Open(two);
    QCOMPARE(rows, QStringList({"5 | PID 200 | PID 201 (AC-3)", "9 | PID 300 | PID 301 (AC-3, deu)"}));
    QCOMPARE(e_->settings.MPEG2_Transport_PID[0], 0x300);
    QCOMPARE(e_->settings.MPEG2_Transport_PID[1], 0x301);
    QVERIFY(w_->windowTitle().contains("two programmes.ts 352 x 240"));
    QCOMPARE(ShownFrame(), 0);
    QCOMPARE(w_->action(kCmdTrack1)->text(), QString("Track 1: AC-3 on PID 301, deu"));
    for (const std::string& m : w_->messages()) QVERIFY2(m.find("No video") == std::string::npos, m.c_str());

    rows.clear();
    answer = 0;
    Open(broadcast);  // no video on PID 300 there either
    QCOMPARE(rows, QStringList({"2064 | PID 1000 | PID 1001 (MPEG audio)"}));
    QCOMPARE(e_->settings.MPEG2_Transport_PID[0], 0x1000);
    QCOMPARE(e_->settings.MPEG2_Transport_PID[1], 0x1001);
    // A 16:9 TV picture: the pending TV 4:3 gives 432 lines.
    QVERIFY2(w_->windowTitle().contains("720 x 432"), qPrintable(w_->windowTitle()));

    answer = -1;
    rows.clear();
    // (PIDs that name a program map of this stream would hide that map.)
    e_->settings.MPEG2_Transport_PID[0] = 0x11;
    e_->settings.MPEG2_Transport_PID[1] = 0x14;
    DropFiles(w_.get(), {two});
    QTRY_VERIFY2(rows.size() == 2, qPrintable(rows.join(" // ")));
    QVERIFY(WaitIdle(*w_));
    QVERIFY(!w_->trackbar()->isEnabled());
    QVERIFY(w_->messages().empty());
  }

  // The Track Number items say what the first seconds hold (ffprobe finds the same
  // in these files), and go back to their numbers when the sources go.
  void audioTracksDescribed() {
    Open(kSamples + "VTS_01_1.VOB");
    QCOMPARE(w_->action(kCmdTrack1)->text(), QString("Track 1: AC-3 3/2+LFE, 448 kbps, 48 kHz"));
    QCOMPARE(w_->action(kCmdTrack1 + 1)->text(), QString("Track 2: AC-3 2/0, 192 kbps, 48 kHz"));
    QCOMPARE(w_->action(kCmdTrack1 + 2)->text(), QString("Track 3 (none in the first seconds)"));
    Open(kFixtures + "audio/audio_mpa_early.mpg");
    QCOMPARE(w_->action(kCmdTrack1 + 1)->text(), QString("Track 2: MPEG-1 Layer II, stereo, 128 kbps, 48 kHz"));
    // The VOB files of a DVD folder: the languages of the IFO beside them, each after
    // its stream's format (this title set has AC-3 in English and MPEG audio in French).
    const QString vob = QStringLiteral(TESSALY_DVD_FOLDER "/VIDEO_TS/VTS_01_1.VOB");
    if (QFile::exists(vob)) {  // made by tools/dvd-fixtures when dvdauthor is there
      Open(vob);
      const QString track1 = w_->action(kCmdTrack1)->text();
      QVERIFY2(QRegularExpression("^Track 1: AC-3 2/0, \\d+ kbps, 48 kHz, en; MPEG-1 Layer II, stereo, \\d+ kbps, "
                                  "48 kHz, fr$").match(track1).hasMatch(), qPrintable(track1));
    }
    DropFiles(w_.get(), {dir_->filePath("missing.vob")});
    QVERIFY(WaitIdle(*w_));
    QCOMPARE(w_->action(kCmdTrack1)->text(), QString("Track 1"));
  }

  // The pending TV 4:3 by aspect code: square pixels (code 1, and 1920 x 1080 at
  // 16:9, whose pixels are square too) keep their geometry as tessaly-cli does; a
  // 16:9 TV picture of 720 x 576 gets the TV 4:3 lines.
  void pendingPresetByAspectCode() {
    const QString broadcast = QStringLiteral(TESSALY_SOURCE_DIR "/../shared/fixtures/broadcast/");
    struct Case {
      QString source;
      int video_pid, audio_pid;
      QString size;
      int preset;
    };
    const Case cases[] = {
        {kFixtures + "es_progressive_420.m2v", 0x11, 0x14, "352 x 240 [32X][16X]", kAspectFree},
        {kSamples + "VTS_01_1.VOB", 0x11, 0x14, "720 x 480 [16X][32X]", kAspectTv43},
        {kFixtures + "es_hd1080.m2v", 0x11, 0x14, "1920 x 1088 [32X][32X]", kAspectFree},
        {broadcast + "hd1080i-mpeg2-422.ts", 0x1011, 0x1101, "1920 x 1088 [32X][32X]", kAspectFree},
        {broadcast + "sd576i-mpeg2-mp2.ts", 0x1000, 0x1001, "720 x 432 [16X][16X] [Bilinear]", kAspectTv43},
    };
    for (const Case& c : cases) {
      if (!QFile::exists(c.source)) continue;
      e_->settings.MPEG2_Transport_PID[0] = c.video_pid;
      e_->settings.MPEG2_Transport_PID[1] = c.audio_pid;
      Open(c.source);
      QVERIFY2(w_->windowTitle().endsWith(c.size), qPrintable(w_->windowTitle()));
      QCOMPARE(e_->aspect_preset, c.preset);
      if (c.preset == kAspectFree) QVERIFY(e_->settings.Picture_Size == PictureSize{});
    }
  }

  // Option / Instruction Set: the processor's best tier named, tiers it lacks off,
  // the tables in use listed; a cap is stored for the next start.
  void instructionSetItems() {
    const CpuTier best = BestTier(DetectProcessor());
    QAction* top = w_->action(kCmdCpuBest);
    QCOMPARE(top->text(), QString("&Best of This Processor (%1)").arg(CpuTierName(best)));  // B its mnemonic
    QVERIFY(top->isChecked());
    QCOMPARE(w_->action(kCmdCpuAvx2)->isEnabled(), best == CpuTier::kAvx2);
    QCOMPARE(w_->action(kCmdCpuSse2)->isEnabled(), best != CpuTier::kPlain);
    QVERIFY(w_->action(kCmdCpuPlain)->isEnabled());
    auto* menu = qobject_cast<QMenu*>(top->parent());
    QVERIFY(menu);
    const QString in_use = menu->actions().last()->text();
    QVERIFY2(in_use.startsWith(QString("In use: %1").arg(CpuTierName(BestTier(KernelCpu())))), qPrintable(in_use));
    QVERIFY(!menu->actions().last()->isEnabled());

    w_->action(kCmdCpuPlain)->trigger();
    QCOMPARE(StoredCpuCap(), std::string("plain"));
    QVERIFY2(w_->statusLine()->report().startsWith("Instruction set at most plain from the next start"),
             qPrintable(w_->statusLine()->report()));
    Engine other;
    MainWindow next(other);
    QVERIFY(next.action(kCmdCpuPlain)->isChecked());
    next.action(kCmdCpuBest)->trigger();
    QCOMPARE(StoredCpuCap(), std::string());
  }
};

int main(int argc, char** argv) { return RunOffscreen<ViewingTest>(argc, argv); }

#include "viewing_test.moc"
