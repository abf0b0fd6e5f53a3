// Every Audio and Video menu setting changed while a run works: a step, a preview
// and a Save AVI give what the settings they started with give, and the front end's
// settings hold the changes for the next run. Built with ThreadSanitizer, this is
// also the check that no menu reaches a running worker.
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <mutex>
#include <vector>

#include "run/engine.h"
#include "shell/file_dialogs.h"
#include "shell/main_window.h"
#include "shell/picture_view.h"
#include "shell/tool_dialogs.h"
#include "tests/gui/gui_test_support.h"

using namespace tessaly;
using namespace tessaly::gui_test;

class RunSettingsTest : public QObject, WindowFixture {
  Q_OBJECT

 private:
  bool Idle() { return WaitIdle(*w_) && w_->trackbar()->isEnabled(); }

  // Every item of the Video and Audio menus that sets a setting, each one chosen
  // (a radio group ends on its last item), and the tool dialogs' values written as
  // the dialogs write them. Returns whether a worker still ran at the end.
  bool ChangeEverySetting() {
    for (int c = kCmdIdctMmx; c <= kCmdSrcUltraHigh; ++c) {
      if (c == kCmdLuminance || c == kCmdClipResize || c == kCmdPreScale) continue;  // dialogs, a run
      if (QAction* a = w_->action(c)) a->trigger();
    }
    Settings& s = e_->settings;
    s.Luminance = {200, 20};
    s.Picture_Size = {8, 8, 16, 16, 0, 0};
    s.Resize_Function = 2;
    s.norm_enabled = !s.norm_enabled;
    s.norm_volume = 50;
    return w_->runActive();
  }

  // The settings as they were, on the menus too.
  void Restore(const Settings& s) {
    e_->settings = s;
    w_->ShowSettings();
  }

  QByteArray ShownFrame() {
    FrameCopy& f = w_->services().frame();
    std::lock_guard<std::mutex> lock(f.mutex);
    return QByteArray(reinterpret_cast<const char*>(f.pixels.data()), qsizetype(f.pixels.size()));
  }

  void Open() {
    DropFiles(w_.get(), {kSamples + "VTS_01_1.VOB"});
    QVERIFY(Idle());
    // An audio track decoded to WAV beside the AVI, so that the audio settings count.
    e_->settings.Track_Number = 0;
    e_->settings.AC3 = kAc3Decode;
    w_->ShowSettings();
  }

 private slots:
  void init() { QVERIFY(Start()); }

  void cleanup() { Finish(); }

  void saveAviWritesWhatItsStartingSettingsGive() {
    Open();
    const Settings start = e_->settings;
    SetFileDialogAnswer([this](FileKind) { return Path("before.avi").toStdString(); });
    w_->action(kCmdSaveAvi)->trigger();
    QVERIFY(Idle());
    // The changes made while the worker waits for the compressor choice, its first
    // question: the run has begun with its copy.
    bool during = false;
    SetCompressorDialogAnswer([&](QWidget*, const BitmapInfoHeader&, CompressorChoice&, int) {
      during = ChangeEverySetting();
      return true;
    });
    SetFileDialogAnswer([this](FileKind) { return Path("during.avi").toStdString(); });
    w_->action(kCmdSaveAvi)->trigger();
    QVERIFY(Idle());
    QVERIFY(during);
    QVERIFY(!(e_->settings == start));  // the menus changed the settings of the next run
    QVERIFY(e_->run_settings == start);
    const QByteArray before = ReadFile(Path("before.01.avi"));
    QVERIFY(before.size() > 1000000);
    QVERIFY(before == ReadFile(Path("during.01.avi")));
    const QStringList wavs = QDir(dir_->path()).entryList({"before*.wav"});
    QCOMPARE(wavs.size(), 1);
    const QByteArray wav = ReadFile(Path(wavs[0]));
    QVERIFY(wav.size() > 44);
    QVERIFY(wav == ReadFile(Path(QString(wavs[0]).replace("before", "during"))));
  }

  void previewShowsWhatItsStartingSettingsGive() {
    Open();
    const Settings start = e_->settings;
    w_->action(kCmdFullSpeedPreview)->trigger();  // to the end at once
    w_->action(kCmdPreview)->trigger();
    QVERIFY(Idle());
    const QByteArray last = ShownFrame();
    QVERIFY(!last.isEmpty());

    w_->action(kCmdPreview)->trigger();
    QVERIFY(QTest::qWaitFor([&] { return w_->trackbar()->value() > 2 || !w_->runActive(); }, 10000));
    QVERIFY(ChangeEverySetting());
    QVERIFY(Idle());
    QVERIFY(e_->run_settings == start);
    QVERIFY(ShownFrame() == last);  // the last frame of the range, as the settings of the start give it
  }

  void stepsShowWhatTheirStartingSettingsGive() {
    Open();
    const Settings start = e_->settings;
    std::vector<QByteArray> pictures;
    for (int i = 0; i < 4; ++i) {
      QTest::mouseClick(w_->button(kCmdStepForward), Qt::LeftButton);
      QVERIFY(Idle());
      pictures.push_back(ShownFrame());
    }
    DropFiles(w_.get(), {kSamples + "VTS_01_1.VOB"});
    QVERIFY(Idle());
    Restore(start);
    int overlapped = 0;
    for (int i = 0; i < 4; ++i) {
      QTest::mouseClick(w_->button(kCmdStepForward), Qt::LeftButton);
      const bool during = ChangeEverySetting();
      QVERIFY(Idle());
      QVERIFY(e_->run_settings == start);
      // A change made after the step had ended redraws the picture with it.
      if (during) {
        ++overlapped;
        QVERIFY(ShownFrame() == pictures[size_t(i)]);
      }
      Restore(start);
    }
    qInfo("%d of 4 steps still ran while the settings changed", overlapped);
  }
};

int main(int argc, char** argv) { return RunOffscreen<RunSettingsTest>(argc, argv); }

#include "run_settings_test.moc"
