// The tool dialogs driven offscreen as a person uses them: Clip & Resize and the
// Luminance Filter on an open source (refusals, autosizing, Reset, the redraw and
// the next Save AVI), Normalization and its menu check, Process WAV through its
// File List, refusal and delay dialogs, the compressor choice, About.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

#include "platform/compressor.h"
#include "project/ini_file.h"
#include "run/engine.h"
#include "shell/dialogs/about_dialog.h"
#include "shell/dialogs/clip_resize_dialog.h"
#include "shell/dialogs/compressor_dialog.h"
#include "shell/dialogs/luminance_dialog.h"
#include "shell/dialogs/normalization_dialog.h"
#include "shell/dialogs/wav_dialogs.h"
#include "shell/file_dialogs.h"
#include "shell/file_list_dialog.h"
#include "shell/main_window.h"
#include "shell/picture_view.h"
#include "shell/statistics_window.h"
#include "shell/stored_settings.h"
#include "shell/tool_dialogs.h"
#include "shell/trackbar.h"
#include "tests/gui/gui_test_support.h"

using namespace tessaly;
using namespace tessaly::gui_test;

namespace {

// The "Delay Compensation" dialog answered with `text` and Enter (or Escape).
bool TypeDelay(QWidget* w, const QString& text, Qt::Key key = Qt::Key_Return) {
  // Null here means another kind of dialog. Returning false lets a handler try this first and then
  // go on to the dialogs it knows itself.
  auto* d = qobject_cast<DelayDialog*>(w);
  if (!d) return false;
  d->field()->setText(text);
  QTest::keyClick(d->field(), key);
  return true;
}

}  // namespace

// Qt Test runs each private slot below as a test, with init before it and cleanup after it, so no
// test sees a window that another test has used. The helpers above the slots are ordinary methods
// and are not run as tests. The window w_, the engine e_ and the folder dir_ come from
// WindowFixture. Tests drive the window and then read the result from the engine's settings, from
// the dialogs' texts or from the files written.
class DialogsTest : public QObject, WindowFixture {
  Q_OBJECT

 private:
  // The namespace has to be spelled out: inside the class this method hides the free function of
  // the same name.
  bool WaitIdle(int ms = 20000) { return gui_test::WaitIdle(*w_, ms); }
  // Being idle is not enough for a test that needs a picture, so the trackbar has to be enabled
  // too. Tests that run a WAV job without a source use WaitIdle alone.
  bool WaitPicture() { return WaitIdle() && w_->trackbar()->isEnabled(); }
  void Drop(const QString& path) { DropFiles(w_.get(), {path}); }

  // An empty string stands for a cancelled file dialog. The handler is held by copy, but whatever
  // it captured by reference has to outlive the last dialog it answers.
  void Answer(std::function<QString(FileKind)> answer) {
    SetFileDialogAnswer([answer](FileKind k) { return answer(k).toStdString(); });
  }

  // Qt matches window shortcuts against the active window, and an open tool dialog may hold that
  // place, so the main window is made active before the key is sent.
  void Key(Qt::Key key) {
    QApplication::setActiveWindow(w_.get());
    QTest::keyClick(w_.get(), key);
  }

  // Without a statistics window the text is "<closed>", so a failed comparison names the cause
  // instead of dereferencing null.
  QString Stat(StatItem item) const { return w_->statistics() ? w_->statistics()->text(item) : QString("<closed>"); }

  // Call this with the dialog closed, as the tests do: the Normalization command, for one, closes
  // its dialog when that is already open. The result is null if no dialog of this type came up.
  ClipResizeDialog* OpenClipResize() {
    Act(kCmdClipResize)->trigger();
    return qobject_cast<ClipResizeDialog*>(w_->clipResizeDialog());
  }
  LuminanceDialog* OpenLuminance() {
    Act(kCmdLuminance)->trigger();
    return qobject_cast<LuminanceDialog*>(w_->luminanceDialog());
  }

  // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the signal is
  // sent by hand. It goes out even when the item was already the current one.
  static void Choose(QComboBox* list, int item) {
    list->setCurrentIndex(item);
    emit list->activated(item);
  }

  // A 16-bit stereo 48 kHz WAV of `seconds` of a quiet ramp.
  QString MakeWav(const QString& name, int seconds) {
    // A frame is two samples of two bytes. One second is 48000 * 4 = 192000 bytes and 600 seconds
    // are 115200000. The size is also cast to int below, which holds up to about 11000 seconds.
    const quint32 data = quint32(seconds) * 48000 * 4;
    QByteArray b;
    // WAV fields are little-endian. Shifting the value out byte by byte gives that order whatever
    // the host's own is.
    auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) b.append(char(v >> (8 * i))); };
    auto u16 = [&](quint16 v) { b.append(char(v)); b.append(char(v >> 8)); };
    b.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 8 + 16 for the format chunk
    // and 8 for the data chunk's header make 36. One second of sound gives 192036.
    u32(36 + data);
    b.append("WAVEfmt ");
    u32(16);
    // PCM, 2 channels, 48000 frames a second, 192000 bytes a second, 4 bytes a frame, 16 bits a
    // sample. The byte rate and the frame size have to agree with the other values.
    u16(1); u16(2); u32(48000); u32(192000); u16(4); u16(16);
    b.append("data");
    u32(data);
    QByteArray samples(int(data), 0);
    // The step of 2 sets the low byte of each sample and leaves the high byte 0, so values stay
    // within 0 to 255 and the sound is quiet. As i / 4 is the frame number, left and right are
    // equal, and the ramp starts again every 256 frames.
    for (int i = 0; i < samples.size(); i += 2) samples[i] = char(i / 4);
    b += samples;
    QFile f(Path(name));
    f.open(QIODevice::WriteOnly);
    f.write(b);
    return Path(name);
  }

 private slots:
  // When this check fails, Qt Test does not run the test function, so the tests can use w_ and e_
  // without checking them.
  void init() { QVERIFY(Start()); }

  void cleanup() { Finish(); }

  void clipResizeRangesRefusalsAndAutosize() {
    Drop(kFixtures + "vts_multi_1.vob");  // 720 x 480, 4:3
    QVERIFY(WaitPicture());
    ClipResizeDialog* d = OpenClipResize();
    QVERIFY(d && d->isVisible() && !d->isModal());
    QCOMPARE(d->windowTitle(), QString("Clip & Resize"));
    // TV 4:3 was applied at the first picture: the vertical sliders are the preset's.
    QCOMPARE(d->aspectList()->currentText(), QString("TV 4:3"));
    QVERIFY(!d->slider(ClipSlider::Top)->isEnabled() && !d->slider(ClipSlider::Height)->isEnabled());
    QCOMPARE(d->filterList()->currentText(), QString("Bilinear (MMX)"));
    // The sliders count steps, not pixels: 8 pixels for Left and Right, 2 lines for Top and
    // Bottom, 2 pixels for Width, 8 lines for Height. The ends are therefore 256 pixels, 256 lines
    // and the full 720 x 480.
    QCOMPARE(d->slider(ClipSlider::Left)->maximum(), 32);
    QCOMPARE(d->slider(ClipSlider::Top)->maximum(), 128);
    QCOMPARE(d->slider(ClipSlider::Width)->maximum(), 360);
    QCOMPARE(d->slider(ClipSlider::Height)->maximum(), 60);
    QCOMPARE(d->text(ClipSlider::Width)->text(), QString("720"));

    Choose(d->aspectList(), 0);  // Free
    QCOMPARE(e_->aspect_preset, 0);
    QVERIFY(d->slider(ClipSlider::Top)->isEnabled() && d->slider(ClipSlider::Height)->isEnabled());
    // A reference, so the checks below read what the dialog has written by then.
    const PictureSize& p = e_->settings.Picture_Size;
    // After the move the slider has to stand at `shown`: the new position if it was taken, the
    // earlier one if it was refused. The width text must stay in step with it.
    struct Move { ClipSlider s; int position; bool accepted; int shown; const char* width_text; };
    const Move moves[] = {
        {ClipSlider::Right, 24, true, 24, "528"},   // 192 pixels
        {ClipSlider::Left, 32, false, 0, "528"},    // 256 would leave 272: refused
        {ClipSlider::Left, 4, true, 4, "496"},      // 32
        {ClipSlider::Width, 143, false, 248, "496"},  // 286 wide: refused
        {ClipSlider::Width, 200, true, 200, "400"},
    };
    // Each move starts from the state the one before left, so the order of the table matters.
    // Right at 24 clips 192 and leaves 528. Left at 4 then clips 32 and leaves 496, which is why
    // the refused Width goes back to 248.
    for (const Move& m : moves) {
      d->slider(m.s)->setValue(m.position);
      QCOMPARE(d->slider(m.s)->value(), m.shown);
      QCOMPARE(d->text(ClipSlider::Width)->text(), QString(m.width_text));
    }
    // The settings hold pixels, and the reduction is what scaling takes off the clipped width: 720
    // - 192 - 32 = 496, shown as 400, gives 96. The Width slider's end has moved to 496 / 2 = 248.
    QCOMPARE(p.ClipRight, 192);
    QCOMPARE(p.ClipLeft, 32);
    QCOMPARE(p.WidthReduction, 96);
    QCOMPARE(d->text(ClipSlider::Left)->text(), QString("32"));
    QCOMPARE(d->slider(ClipSlider::Width)->maximum(), 248);
    // The picture is drawn again at once, at the new output size.
    QTRY_COMPARE(w_->picture()->image().size(), QSize(400, 480));

    d->slider(ClipSlider::Top)->setValue(100);     // 200 lines: 280 left
    d->slider(ClipSlider::Bottom)->setValue(100);  // would leave 80: refused
    d->slider(ClipSlider::Height)->setValue(15);   // 120 lines: refused
    d->slider(ClipSlider::Height)->setValue(20);   // 160
    QCOMPARE(p.ClipTop, 200);
    QCOMPARE(p.ClipBottom, 0);
    QCOMPARE(d->slider(ClipSlider::Bottom)->value(), 0);
    QCOMPARE(p.HeightReduction, 120);
    QCOMPARE(d->text(ClipSlider::Height)->text(), QString("160"));
    QTRY_COMPARE(w_->picture()->image().size(), QSize(400, 160));

    // Reset, then the presets through the list: a 4:3 source as Cinema 2.35:1, and a
    // 16:9 one as TV 4:3.
    d->findChild<QPushButton*>("reset")->click();
    QCOMPARE(e_->aspect_preset, 0);
    QCOMPARE(p.ClipLeft + p.ClipRight + p.ClipTop + p.ClipBottom + p.WidthReduction + p.HeightReduction, 0);
    QCOMPARE(d->text(ClipSlider::Width)->text(), QString("720"));
    Choose(d->aspectList(), 3);
    // Clipping 96 lines at the top and bottom leaves 288, and the reduction of 16 makes that 272.
    // The Top slider shows 96 / 2 = 48.
    QCOMPARE(p.ClipTop, 96);
    QCOMPARE(p.ClipBottom, 96);
    QCOMPARE(p.HeightReduction, 16);
    QCOMPARE(d->text(ClipSlider::Height)->text(), QString("272"));
    QCOMPARE(d->slider(ClipSlider::Top)->value(), 48);
    QVERIFY(!d->slider(ClipSlider::Bottom)->isEnabled());
    d->findChild<QPushButton*>("reset")->click();
    // The aspect code is changed in the engine itself, so no second source is needed. The preset
    // now takes 120 of the 480 lines and shows 360. The code goes back to 2 once that is checked.
    e_->seq.aspect_ratio_information = 3;
    Choose(d->aspectList(), 1);
    QCOMPARE(p.ClipTop, 0);
    QCOMPARE(p.HeightReduction, 120);
    QCOMPARE(d->text(ClipSlider::Height)->text(), QString("360"));
    e_->seq.aspect_ratio_information = 2;
    Choose(d->filterList(), 2);
    QCOMPARE(e_->settings.Resize_Function, 2);

    // Values beyond the sliders' ranges, as an edited file may hold: shown, clamped.
    d->close();
    // The window may drop its pointer later than close() returns. Opening again before that could
    // act on the old dialog.
    QTRY_VERIFY(!w_->clipResizeDialog());
    // The order is top, bottom, left, right, then the two reductions. Top's -6 shows as slider
    // position 0. Left's 1000 stops the slider at 32, while the text still says 1000.
    e_->settings.Picture_Size = {-6, 4000, 1000, 8, 5000, -3};
    d = OpenClipResize();
    QCOMPARE(d->slider(ClipSlider::Left)->value(), 32);
    QCOMPARE(d->text(ClipSlider::Left)->text(), QString("1000"));
    QCOMPARE(d->slider(ClipSlider::Top)->value(), 0);
    d->findChild<QPushButton*>("reset")->click();
    QCOMPARE(e_->settings.Picture_Size.ClipBottom, 0);
    // The running state closes it (a preview played to the end at once).
    w_->action(kCmdFullSpeedPreview)->trigger();
    Key(Qt::Key_F5);
    QTRY_VERIFY(!w_->clipResizeDialog());
    QVERIFY(WaitPicture());
  }

  // The same cut is made twice, once through the window and once by the command line with equal
  // settings, and the two AVI files must match byte for byte. This shows that what the dialogs
  // change reaches the writing run and not just the picture on screen.
  void changesAfterAPausedPreviewRedrawAndReachSaveAvi() {
    Drop(kSamples + "VTS_01_1.VOB");
    QVERIFY(WaitPicture());
    Key(Qt::Key_F5);
    QTRY_VERIFY(!w_->videoMenu()->isEnabled());  // the preview has started (a loaded machine may take a while)
    Key(Qt::Key_Space);  // paused: the Video menu stays greyed until the run ends
    QVERIFY(!w_->videoMenu()->isEnabled());
    Key(Qt::Key_Escape);
    QVERIFY(WaitPicture());
    Key(Qt::Key_BracketRight);  // the range: the start to the picture shown
    // Copied now, since the command line further down has to be given exactly this range.
    const Location l = e_->range.location;

    ClipResizeDialog* c = OpenClipResize();
    Choose(c->aspectList(), 0);
    // Two steps of 8 pixels clip 16 on each side and leave 688. Width at 320 means 640, a
    // reduction of 48. These are the 16,16,48 handed to the command line below.
    c->slider(ClipSlider::Left)->setValue(2);
    c->slider(ClipSlider::Right)->setValue(2);
    c->slider(ClipSlider::Width)->setValue(320);  // 640 wide
    QTRY_COMPARE(w_->picture()->image().size(), QSize(640, 480));
    c->close();

    LuminanceDialog* d = OpenLuminance();
    QVERIFY(d && !d->isModal());
    // This image is compared with the later one, to see that the filter alone causes a redraw: the
    // picture's size does not change here.
    const QImage before = w_->picture()->image();
    d->gain()->setValue(200);
    d->offset()->setValue(236);
    QCOMPARE(d->gainText()->text(), QString("72"));
    QCOMPARE(d->offsetText()->text(), QString("-20"));
    // The two values are kept differently. Gain is stored as the slider's position, 200, and shown
    // less 128 as 72. Offset is stored signed, 236 - 256 = -20, just as it is shown.
    QCOMPARE(e_->settings.Luminance.gain, 200);
    QCOMPARE(e_->settings.Luminance.offset, -20);
    QTRY_VERIFY(w_->picture()->image() != before);

    SetFileDialogAnswer([this](FileKind) { return Path("gui").toStdString(); });
    Act(kCmdSaveAvi)->trigger();
    QTRY_VERIFY(!w_->luminanceDialog());  // closed by the running state
    QVERIFY(WaitPicture());
    // File numbers are written in decimal and sectors in upper-case hexadecimal. File 0, sector 0
    // to file 0, sector 26 becomes "0,0,0,1A".
    const QString range = QString("%1,%2,%3,%4").arg(l.start_file).arg(l.start_sector, 0, 16).toUpper()
                              .arg(l.end_file).arg(l.end_sector, 0, 16).toUpper();
    // Both files are named here although one was dropped: the window adds the second part of the
    // title by itself, and the range may reach into it.
    QCOMPARE(Cli({"avi", "--quiet", "--range", range, "--set", "Picture_Size=0,0,16,16,48,0", "--set",
                  "Luminance=200,-20", "-o", Path("cli"), kSamples + "VTS_01_1.VOB", kSamples + "VTS_01_2.VOB"}),
             0);
    const QByteArray avi = ReadFile(Path("gui.01.avi"));
    // The size comes first, so that two equal but nearly empty files cannot pass the comparison.
    QVERIFY(avi.size() > 100000);
    QVERIFY(avi == ReadFile(Path("cli.01.avi")));
  }

  void luminanceTextsResetAndASessionLoaded() {
    Drop(kFixtures + "vts_multi_1.vob");
    QVERIFY(WaitPicture());
    LuminanceDialog* d = OpenLuminance();
    QCOMPARE(d->windowTitle(), QString("Luminance Filter"));
    QCOMPARE(d->gain()->maximum(), 256);
    QCOMPARE(d->offset()->maximum(), 512);
    QCOMPARE(d->gain()->tickInterval(), 128);
    QCOMPARE(d->offset()->tickInterval(), 256);
    // The texts are the positions less the middle of each slider, 128 and 256. Position 100 gives
    // -28, and position 300 gives 44.
    const struct { int gain, offset; const char *gain_text, *offset_text; } cases[] = {
        {128, 256, "0", "0"}, {0, 0, "-128", "-256"}, {256, 512, "128", "256"}, {100, 300, "-28", "44"}};
    for (const auto& c : cases) {
      d->gain()->setValue(c.gain);
      d->offset()->setValue(c.offset);
      QCOMPARE(d->gainText()->text(), QString(c.gain_text));
      QCOMPARE(d->offsetText()->text(), QString(c.offset_text));
    }
    d->findChild<QPushButton*>("reset")->click();
    // Reset stores the neutral values, gain 128 and offset 0, which put both sliders in the middle
    // and both texts at 0.
    QCOMPARE(e_->settings.Luminance.gain, 128);
    QCOMPARE(e_->settings.Luminance.offset, 0);
    QCOMPARE(d->gain()->value(), 128);
    QCOMPARE(d->offset()->value(), 256);
    QCOMPARE(d->offsetText()->text(), QString("0"));

    // A session that brings other values: the open dialogs are made again and show them.
    ClipResizeDialog* c = OpenClipResize();
    QVERIFY(c);
    // The session is written by the command line, so its values cannot have come from this
    // window's dialogs. The third Picture_Size value is the left clip, and gain 60 will be shown
    // as 60 - 128 = -68.
    QCOMPARE(Cli({"save-session", "--set", "Luminance=60,10", "--set", "Picture_Size=8,8,16,0,0,0", "-o",
                  Path("s"), kFixtures + "vts_multi_1.vob"}),
             0);
    Drop(Path("s.tsn"));
    QVERIFY(WaitPicture());
    auto* again = qobject_cast<LuminanceDialog*>(w_->luminanceDialog());
    // Loading replaces the dialogs, so `d` and `c` must not be used through their old pointers
    // from here on. The address of `d` is merely compared.
    QVERIFY(again && again != d);
    QCOMPARE(again->gainText()->text(), QString("-68"));
    QCOMPARE(again->offsetText()->text(), QString("10"));
    auto* c2 = qobject_cast<ClipResizeDialog*>(w_->clipResizeDialog());
    QVERIFY(c2);
    QCOMPARE(c2->text(ClipSlider::Left)->text(), QString("16"));
    // The list says Free and Left is still 16, so the 4:3 preset has not been applied over the
    // sizes the session brought.
    QCOMPARE(c2->aspectList()->currentText(), QString("Free"));
    // Out of range from a file: the sliders stop at their ends, the texts say what is set.
    again->close();
    QTRY_VERIFY(!w_->luminanceDialog());
    // The gain text is worked out from the setting, 999 - 128 = 871, and not from the slider,
    // which stops at 256.
    e_->settings.Luminance = {999, -999};
    d = OpenLuminance();
    QCOMPARE(d->gain()->value(), 256);
    QCOMPARE(d->gainText()->text(), QString("871"));
    QCOMPARE(d->offsetText()->text(), QString("-999"));
  }

  void normalizationMovesTheMenuCheck() {
    // No source needed: Process WAV uses it.
    QVERIFY(w_->audioMenu()->isEnabled());
    e_->settings.norm_volume = 80;
    Act(kCmdNormalization)->trigger();
    auto* d = qobject_cast<NormalizationDialog*>(w_->normalizationDialog());
    QVERIFY(d && !d->isModal());
    QCOMPARE(d->windowTitle(), QString("Normalization"));
    QCOMPARE(d->volume()->maximum(), 100);
    QCOMPARE(d->volume()->tickInterval(), 50);
    QCOMPARE(d->volumeText()->text(), QString("80"));
    QVERIFY(!d->apply()->isChecked() && !Act(kCmdNormalization)->isChecked());
    // The volume is stored as soon as the slider moves, even while the check box is off.
    d->volume()->setValue(55);
    QCOMPARE(e_->settings.norm_volume, 55);
    QCOMPARE(d->volumeText()->text(), QString("55"));
    d->apply()->click();
    QVERIFY(e_->settings.norm_enabled && Act(kCmdNormalization)->isChecked());
    // Volume and flag travel in one number: 55 with normalization on is encoded as 155.
    QCOMPARE(EncodeNormRatio(e_->settings), 155);
    Act(kCmdNormalization)->trigger();  // closes it; the check mark still reports the flag
    QTRY_VERIFY(!w_->normalizationDialog());
    QVERIFY(Act(kCmdNormalization)->isChecked());
    Act(kCmdNormalization)->trigger();
    // Fetched again, because the dialog `d` pointed to has been closed. The new one has to take
    // its check box from the setting.
    d = qobject_cast<NormalizationDialog*>(w_->normalizationDialog());
    QVERIFY(d->apply()->isChecked());
    d->apply()->click();
    QVERIFY(!e_->settings.norm_enabled && !Act(kCmdNormalization)->isChecked());
  }

  void processWavThroughTheFileList() {
    const QString wav = kFixtures + "wav/";
    // The number of names left tells the handler below which file a dialog belongs to: 4 during
    // the first ADD, 3 for sox_44k, 2 and 1 for the mono and 8-bit files, 0 for the last one.
    // Changing this list means changing those numbers.
    QStringList opens = {wav + "sox_48k.wav", wav + "sox_44k.wav", wav + "sox_mono.wav", wav + "sox_8bit.wav",
                         wav + "sox_48k.wav"};
    // Three names serve five files: the two refused ones must not ask for an output. The second
    // has an extension of its own, which the finished name drops.
    QStringList bases = {Path("a"), Path("b.WAV"), Path("c")};
    Answer([&](FileKind k) {
      if (k == FileKind::OpenWav) return opens.isEmpty() ? QString() : opens.takeFirst();
      return k == FileKind::SaveWav && !bases.isEmpty() ? bases.takeFirst() : QString();
    });
    QStringList refused;
    int listed = -1;
    ModalAnswer answer([&](QWidget* w) {
      if (w->windowTitle() == "Unsupported WAV Format") {
        refused << w->findChild<QLabel*>("text")->text();
        QTest::keyClick(w, Qt::Key_Escape);
        return true;
      }
      // This branch fits once the first ADD has put its line in the list. As soon as the clicks
      // below take more names, the size is no longer 4 and the branch is not entered again.
      auto* list = qobject_cast<WavFileListDialog*>(w);
      if (list && list->list()->count() == 1 && opens.size() == 4) {
        // From the dialog's own loop, so that the dialogs each ADD opens are answered.
        QTimer::singleShot(0, list, [&, list] {
          QListWidget* lines = list->list();
          // Each click returns after the dialogs of that ADD have been answered, so the lines can
          // be counted straight away.
          for (int i = 0; i < 4; ++i) list->findChild<QPushButton*>("add")->click();
          // sox_44k, the two refused ones, sox_48k once more with its delay as text
          QCOMPARE(lines->count(), 3);
          lines->clearSelection();
          list->findChild<QPushButton*>("del")->click();  // nothing selected: nothing
          QCOMPARE(lines->count(), 3);
          // The line deleted is the repeated sox_48k, so its output "c" is never made. The current
          // row moves up to the last line left.
          lines->setCurrentRow(2);
          list->findChild<QPushButton*>("del")->click();
          listed = lines->count();
          QCOMPARE(lines->currentRow(), 1);
          QCOMPARE(lines->item(0)->text(), wav + "sox_48k.wav -10ms");
          QCOMPARE(lines->item(1)->text(), wav + "sox_44k.wav 100ms");
          list->findChild<QPushButton*>("ok")->click();
        });
        return true;
      }
      const int remaining = int(opens.size());
      if (remaining == 4) return TypeDelay(w, "-10");
      // The plus sign is accepted, and the line reads 100ms.
      if (remaining == 3) return TypeDelay(w, "+100", Qt::Key_Escape);  // Escape takes the field too
      if (remaining == 0) return TypeDelay(w, "soon");
      return false;
    });
    QVERIFY(Act(kCmdProcessWav)->isEnabled());
    Act(kCmdProcessWav)->trigger();  // ADD runs at once
    QCOMPARE(listed, 2);
    QCOMPARE(refused, QStringList({"Support 16-bit 48/44.1KHz Stereo LPCM Only !",
                                   "Support 16-bit 48/44.1KHz Stereo LPCM Only !"}));
    QVERIFY(w_->statistics() != nullptr);
    QVERIFY(WaitIdle());
    // A delay of -10 ms takes 48000 * 4 / 100 = 1920 bytes off the 9600 of sound. One of 100 ms
    // adds 44100 * 4 / 10 = 17640 to the other file's 8820. The 44 is the header.
    QCOMPARE(QFileInfo(Path("a 48KHz DELAY -10ms compensated.wav")).size(), qint64(44 + 9600 - 1920));
    QCOMPARE(QFileInfo(Path("b 44.1KHz DELAY 100ms compensated.wav")).size(), qint64(44 + 17640 + 8820));
    QCOMPARE(Stat(StatItem::Remaining), QString("FINISH"));
    QCOMPARE(Stat(StatItem::Info), QString("1.00"));
    // One beep for the whole job, although it wrote two files.
    QCOMPARE(w_->beeps(), 1);
    QCOMPARE(w_->trackbar()->value(), 500);
    for (int c : {kCmdOpen, kCmdProcessWav, kCmdLoadProject, kCmdLoadSession}) QVERIFY(Act(c)->isEnabled());
    QVERIFY(!Act(kCmdStop)->isEnabled() && w_->audioMenu()->isEnabled());
  }

  void droppedWavGreysTheMenusUntilStopped() {
    // Ten minutes: the threaded converter takes a 60 s file in well under the time
    // the checks below need, and the job must still be running when Esc comes.
    const QString wav = MakeWav("long.wav", 600);
    // With this precision set, the 48 kHz WAV is converted, so the output's name below says
    // 44.1KHz.
    e_->settings.SRC_Precision = 4;
    Answer([&](FileKind k) { return k == FileKind::SaveWav ? Path("long") : QString(); });
    ModalAnswer answer([](QWidget* w) { return TypeDelay(w, "0"); });
    Drop(wav);
    QTRY_VERIFY(Act(kCmdStop)->isEnabled());
    for (int c : {kCmdOpen, kCmdProcessWav, kCmdLoadProject, kCmdLoadSession}) QVERIFY(!Act(c)->isEnabled());
    QVERIFY(!w_->audioMenu()->isEnabled());
    QTRY_VERIFY(!w_->acceptDrops());  // posted by the job apart from the menus
    QTRY_VERIFY(w_->trackbar()->value() > 0);
    QTRY_VERIFY(!Stat(StatItem::Elapsed).isEmpty());
    Key(Qt::Key_Escape);
    QVERIFY(WaitIdle());
    for (int c : {kCmdOpen, kCmdProcessWav, kCmdLoadProject, kCmdLoadSession}) QVERIFY(Act(c)->isEnabled());
    QVERIFY(w_->audioMenu()->isEnabled() && w_->acceptDrops());
    QVERIFY(Stat(StatItem::Remaining) != "FINISH");
    QCOMPARE(w_->beeps(), 0);
    // Stopped part way: a whole header for what was written.
    const QByteArray out = ReadFile(Path("long 44.1KHz DELAY 0ms compensated.wav"));
    // The whole output would hold 600 * 176400 bytes of sound. Anything smaller shows that Esc
    // stopped the job before its end.
    QVERIFY(out.size() > 44 && out.size() < 600 * 176400);
    // Bytes 4 to 7 hold the size, lowest first. The quint8 casts keep a negative char from filling
    // the higher bits, and the top byte is widened before its shift so that it cannot run into an
    // int's sign bit.
    const quint32 riff = quint8(out[4]) | quint8(out[5]) << 8 | quint8(out[6]) << 16 | quint32(quint8(out[7])) << 24;
    QCOMPARE(qint64(riff), qint64(out.size()) - 8);
  }

  void processWavAfterTheListWasEmptied() {
    // Every source deleted in the File List: Process WAV and a dropped WAV work again.
    Drop(kSamples + "VTS_01_1.VOB");
    QVERIFY(WaitPicture());
    ModalAnswer empty([](QWidget* w) {
      auto* d = qobject_cast<FileListDialog*>(w);
      if (!d) return false;
      // Row 0 is selected anew each time round, so the loop does not depend on where the selection
      // goes after a deletion.
      while (d->list()->count() > 0) {
        d->list()->setCurrentRow(0);
        d->findChild<QPushButton*>("del")->click();
      }
      d->findChild<QPushButton*>("ok")->click();
      return true;
    });
    Act(kCmdOpen)->trigger();
    QVERIFY(WaitIdle());
    QCOMPARE(e_->sources.count(), 0);
    QVERIFY(Act(kCmdProcessWav)->isEnabled());
    const QString wav = MakeWav("after.wav", 1);
    Answer([&](FileKind k) { return k == FileKind::SaveWav ? Path("after-out") : QString(); });
    ModalAnswer delay([](QWidget* w) { return TypeDelay(w, "0"); });
    Drop(wav);
    // A pattern is used because the job adds the rate and the delay to the chosen name.
    auto written = [&] { return QDir(dir_->path()).entryList({"after-out*.wav"}).size() == 1; };
    // The file is waited for before the idle state: just after the drop the job may not have
    // started yet, and the window would already count as idle.
    QVERIFY(QTest::qWaitFor(written, 5000));
    QVERIFY(WaitIdle());
  }

  // Process WAV, Save AVI, Save Project and Save Session ask before they replace
  // a file they would write; "No" leaves it byte for byte and starts nothing.
  void everyReplacingCommandAsksFirst() {
    int asked = 0;
    bool replace = false;
    QString listed;
    // One handler serves every part of the test. It types the delay when the WAV asks for it,
    // counts the questions, keeps the text of the last one and answers as `replace` says at that
    // moment.
    ModalAnswer answer([&](QWidget* w) {
      if (TypeDelay(w, "0")) return true;
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || box->objectName() != "replaceQuestion") return false;
      ++asked;
      listed = box->text();
      box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
      return true;
    });
    auto write = [&](const QString& name) {
      QFile f(Path(name));
      // A check that fails in a lambda marks the test as failed but returns from the lambda alone.
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old " + name.toUtf8()) > 0);
    };
    // The old content carries the file's own name, so a file overwritten with another one's
    // content is noticed as well.
    auto unchanged = [&](const QString& name) { return ReadFile(Path(name)) == "old " + name.toUtf8(); };

    const QString out = "w-out 48KHz DELAY 0ms compensated.wav";
    write(out);
    Answer([&](FileKind k) { return k == FileKind::SaveWav ? Path("w-out") : QString(); });
    Drop(MakeWav("w.wav", 1));
    QTRY_COMPARE(asked, 1);
    QVERIFY(WaitIdle());
    QVERIFY(unchanged(out));
    QVERIFY(listed.contains(Path(out)));

    Drop(kSamples + "VTS_01_1.VOB");
    QVERIFY(WaitPicture());
    struct Case {
      FileKind kind;
      int command;
      const char* existing;
    };
    // For Save AVI it is the second part that exists. The question has to come although s.01.avi
    // does not, and after "No" not even that first part may have been started.
    for (const Case& c : {Case{FileKind::SaveAvi, kCmdSaveAvi, "s.02.avi"}, Case{FileKind::SaveProject, kCmdSaveProject, "s.tpj"},
                          Case{FileKind::SaveSession, kCmdSaveSession, "s.tsn"}}) {
      write(c.existing);
      // Other kinds of file dialog get an empty answer, so a command that asked for the wrong kind
      // would be cancelled and the count below would not rise.
      Answer([&](FileKind k) { return k == c.kind ? Path("s") : QString(); });
      const int before = asked;
      Act(c.command)->trigger();
      QCOMPARE(asked, before + 1);
      QVERIFY(!w_->runActive() && !Act(kCmdStop)->isEnabled());
      QVERIFY2(unchanged(c.existing), c.existing);
      QVERIFY(listed.contains(Path(c.existing)));
      QVERIFY(!QFile::exists(Path("s.01.avi")));
    }
    // "Yes" replaces.
    write("s.01.avi");
    replace = true;
    Answer([&](FileKind k) { return k == FileKind::SaveAvi ? Path("s") : QString(); });
    Act(kCmdSaveAvi)->trigger();
    QVERIFY(WaitPicture());
    // s.02.avi is still there from the first case, so the one question has to list both parts.
    QVERIFY(listed.contains(Path("s.01.avi")) && listed.contains(Path("s.02.avi")));
    QVERIFY(ReadFile(Path("s.01.avi")).startsWith("RIFF"));
  }

  void toolsWaitForEveryRun() {
    // The tool dialogs and the Video menu change what the worker reads: during a step
    // as during a preview they take no input, and between runs they do.
    Drop(kSamples + "VTS_01_1.VOB");
    QVERIFY(WaitPicture());
    ClipResizeDialog* c = OpenClipResize();
    LuminanceDialog* l = OpenLuminance();
    QVERIFY(c && l && c->isEnabled() && l->isEnabled() && w_->videoMenu()->isEnabled());
    QTest::mouseClick(w_->button(kCmdStepForward), Qt::LeftButton);
    // Checked directly after the click, without waiting: the tools have to be locked before
    // control returns to the event loop, or input could change settings the worker is reading.
    QVERIFY(!c->isEnabled() && !l->isEnabled() && !w_->videoMenu()->isEnabled());
    QVERIFY(WaitPicture());
    QTRY_VERIFY(c->isEnabled() && l->isEnabled() && w_->videoMenu()->isEnabled());
    QCOMPARE(w_->clipResizeDialog(), c);  // kept open
  }

  void wavJobClosesTheToolsAndExitWaitsForIt() {
    const QString wav = MakeWav("exit.wav", 600);  // still running when Exit comes
    e_->settings.SRC_Precision = 4;
    Act(kCmdNormalization)->trigger();
    QVERIFY(w_->normalizationDialog());
    Answer([&](FileKind k) { return k == FileKind::SaveWav ? Path("exit") : QString(); });
    ModalAnswer answer([](QWidget* w) { return TypeDelay(w, "0"); });
    Drop(wav);
    QTRY_VERIFY(Act(kCmdStop)->isEnabled());
    QTRY_VERIFY(!w_->normalizationDialog());  // its settings are the job's
    Act(kCmdExit)->trigger();
    // Exit asked for during a job must not close the window at once; the job is ended first. The
    // header check at the end shows that its file was still completed.
    QVERIFY(w_->isVisible());
    // Once the job has ended, the window closes (the exit timer looks once a second).
    QTRY_VERIFY_WITH_TIMEOUT(!w_->isVisible(), 10000);
    QVERIFY(!w_->runActive());
    const QByteArray out = ReadFile(Path("exit 44.1KHz DELAY 0ms compensated.wav"));
    QVERIFY(out.size() > 44);
    const quint32 riff = quint8(out[4]) | quint8(out[5]) << 8 | quint8(out[6]) << 16 | quint32(quint8(out[7])) << 24;
    QCOMPARE(qint64(riff), qint64(out.size()) - 8);
  }

  void wavListLimitAndAVanishedFile() {
    // 257 additions (each to an output of its own): the 257th does nothing.
    int outputs = 0;
    Answer([&](FileKind k) {
      // The counter gives each addition a new name, so no two entries share an output.
      return k == FileKind::OpenWav ? kFixtures + "wav/sox_48k.wav" : Path(QString("many%1").arg(outputs++));
    });
    {
      // The braces end this handler and the list before the second part sets up its own.
      ModalAnswer answer([](QWidget* w) { return TypeDelay(w, "20000000"); });
      WavJob job;
      WavFileListDialog list(job, w_.get());
      for (int i = 0; i < 257; ++i) list.Add();
      QCOMPARE(list.list()->count(), 256);
      QCOMPARE(job.entries.size(), size_t(256));
      QCOMPARE(job.entries.back().delay_ms, 0);  // above 10000000: 0
    }
    // A file gone between ADD and OK: the job says so and ends, the menus come back.
    QFile::copy(kFixtures + "wav/sox_48k.wav", Path("gone.wav"));
    Answer([&](FileKind k) { return k == FileKind::OpenWav ? Path("gone.wav") : Path("gone-out"); });
    ModalAnswer answer([&](QWidget* w) {
      if (TypeDelay(w, "0")) return true;
      auto* list = qobject_cast<WavFileListDialog*>(w);
      // A count of 1 means that ADD has accepted the file. Removing it earlier would test the
      // refusal in ADD and not the failure of the job.
      if (!list || list->list()->count() != 1) return false;
      QFile::remove(Path("gone.wav"));
      list->findChild<QPushButton*>("ok")->click();
      return true;
    });
    Act(kCmdProcessWav)->trigger();
    QVERIFY(WaitIdle());
    QCOMPARE(int(w_->messages().size()), 1);
    QVERIFY(QString::fromStdString(w_->messages()[0]).startsWith("Error: "));
    QVERIFY(Act(kCmdOpen)->isEnabled() && !Act(kCmdStop)->isEnabled());
    QVERIFY(Stat(StatItem::Remaining) != "FINISH");
  }

  void compressorChoiceControlsCancelAndMemory() {
    const std::vector<CompressorInfo> all = ListCompressors();
    BitmapInfoHeader input{};
    input.biWidth = 720;
    input.biHeight = 480;
    input.biBitCount = 16;
    {
      // An empty choice selects the first line, the uncompressed frames, which offer none of the
      // three options.
      CompressorDialog d(input, CompressorChoice{}, nullptr);
      QCOMPARE(d.list()->count(), int(all.size()));
      QCOMPARE(d.list()->item(0)->text(), QString("Full Frames (Uncompressed)"));
      QCOMPARE(d.list()->currentRow(), 0);
      QVERIFY(!d.keyFramesOn()->isEnabled() && !d.dataRateOn()->isEnabled() && !d.qualityOn()->isEnabled());
      for (size_t i = 0; i < all.size(); ++i) {
        d.list()->setCurrentRow(int(i));
        QCOMPARE(d.qualityOn()->isEnabled(), !all[i].lossless);
        QCOMPARE(d.dataRateOn()->isEnabled(), !all[i].lossless);
        QCOMPARE(d.configureButton()->isEnabled(), all[i].presets);
        if (all[i].presets) {
          CompressorChoice c;
          // The page is filled and applied without being shown. Apply writes its values into `c`,
          // which is where they are checked.
          CompressorOptionsDialog page(all[i], c, &d);
          QCOMPARE(page.preset()->currentText(), QString("medium"));  // the encoder's default
          page.preset()->setCurrentText("veryfast");
          page.threads()->setValue(2);
          page.Apply(c);
          QCOMPARE(c.preset, std::string("veryfast"));
          QCOMPARE(c.threads, 2);
        }
        if (all[i].lossless) continue;
        d.qualityOn()->setChecked(true);
        d.quality()->setValue(5000);
        d.keyFramesOn()->setChecked(true);
        d.keyFrames()->setValue(25);
        const CompressorChoice c = d.choice();
        QCOMPARE(QString::fromStdString(c.name), QString::fromStdString(all[i].name));
        QCOMPARE(c.quality, 5000);
        QCOMPARE(c.key_frame_every, 25);
        // The rate stays 0 because its box was left unchecked, while the quality and key frame
        // values were set through theirs.
        QCOMPARE(c.data_rate, 0);
      }
    }
    Drop(kFixtures + "vts_multi_1.vob");
    QVERIFY(WaitPicture());
    SetFileDialogAnswer([this](FileKind) { return Path("c").toStdString(); });
    // Puts the real compressor dialog in place, so that the handler below has something to answer.
    SetCompressorDialogAnswer(RunCompressorDialog);
    int shown = 0;
    bool cancel = true;
    QString selected;
    ModalAnswer answer([&](QWidget* w) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "replaceQuestion") {
        box->button(QMessageBox::Yes)->click();  // c.01.avi of the run before
        return true;
      }
      auto* d = qobject_cast<CompressorDialog*>(w);
      if (!d) return false;
      ++shown;
      // Read before the row is changed, so it holds the line the dialog opened with. The last
      // check of the test relies on that.
      selected = d->list()->currentItem()->text();
      if (cancel) {
        QTest::keyClick(d, Qt::Key_Escape);
        return true;
      }
      d->list()->setCurrentRow(1);  // the first after the uncompressed frames
      d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      return true;
    });
    Act(kCmdSaveAvi)->trigger();
    QVERIFY(WaitPicture());
    QCOMPARE(shown, 1);
    QVERIFY(!QFile::exists(Path("c.01.avi")));  // cancelled: the run ended, nothing written
    QVERIFY(Act(kCmdSaveAvi)->isEnabled());
    // A cancelled choice must not be remembered, so the stored one is still the uncompressed
    // default.
    QCOMPARE(LastCompressorChoice().name, std::string("uncompressed"));

    cancel = false;
    Act(kCmdSaveAvi)->trigger();
    QVERIFY(WaitPicture());
    QCOMPARE(shown, 2);
    QCOMPARE(LastCompressorChoice().name, all[1].name);  // remembered beside the ini
    const QByteArray avi = ReadFile(Path("c.01.avi"));
    // The compressor's four-byte code has to appear in the file, which proves that the chosen one
    // wrote it and not the default.
    const uint32_t h = all[1].handler;
    QVERIFY(avi.contains(QByteArray(reinterpret_cast<const char*>(&h), 4)));
    Act(kCmdSaveAvi)->trigger();
    QVERIFY(WaitPicture());
    QCOMPARE(selected, QString::fromStdString(all[1].description));  // the last choice first
  }

  // Exit (what SIGINT, SIGTERM and SIGHUP trigger) while the compressor choice is
  // open: the choice is cancelled, the run ends without a file, the window closes.
  void exitCancelsTheOpenCompressorChoice() {
    Drop(kFixtures + "vts_multi_1.vob");
    QVERIFY(WaitPicture());
    SetFileDialogAnswer([this](FileKind) { return Path("term").toStdString(); });
    SetCompressorDialogAnswer(RunCompressorDialog);
    bool shown = false;
    ModalAnswer answer([&](QWidget* w) {
      if (!qobject_cast<CompressorDialog*>(w)) return false;
      shown = true;
      // Exit is triggered from within the open dialog, and the handler does not close that dialog
      // itself. If Exit failed to cancel the choice, the Save AVI call below would not come back.
      Act(kCmdExit)->trigger();
      return true;
    });
    Act(kCmdSaveAvi)->trigger();
    QTRY_VERIFY(shown);
    QVERIFY(QTest::qWaitFor([&] { return !w_->isVisible(); }, 5000));
    QVERIFY(!w_->runActive());
    QVERIFY(QDir(dir_->path()).entryList({"term*"}).isEmpty());
    SetCompressorDialogAnswer({});
  }

  void aboutNamesTheLibrariesAndTheirLicences() {
    AboutDialog d(w_.get());
    QCOMPARE(d.windowTitle(), QString("About Tessaly"));
    QVERIFY(d.findChild<QLabel*>("name")->text().contains("Tessaly"));
    const QString credits = d.findChild<QLabel*>("credits")->text();
    for (const char* t : {"Qt", "LGPLv3", "libavcodec", "libavformat", "LGPL 2.1 or later"})
      QVERIFY2(credits.contains(t), t);
    // The library must be named exactly when this build has the h264 compressor: leaving it out or
    // naming it wrongly both fail.
    QCOMPARE(credits.contains("libx264"), FindCompressor("h264") != nullptr);
    QVERIFY(QString(kHomepageUrl).startsWith("https://"));
  }
};

int main(int argc, char** argv) { return RunOffscreen<DialogsTest>(argc, argv); }

#include "dialogs_test.moc"
