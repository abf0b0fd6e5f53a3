// The desktop program's habits of a Linux desktop, driven offscreen as a person uses
// them: the compressor choice by file type and messages in the window's words.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "platform/compressor.h"
#include "run/engine.h"
#include "shell/dialogs/compressor_dialog.h"
#include "shell/file_dialogs.h"
#include "shell/main_window.h"
#include "shell/tool_dialogs.h"
#include "tests/gui/gui_test_support.h"

using namespace tessaly;
using namespace tessaly::gui_test;

class DesktopHabitsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<Engine> e_;
  std::unique_ptr<MainWindow> w_;

  QString Path(const QString& name) const { return dir_->filePath(name); }
  QAction* Act(int command) const { return w_->action(command); }
  bool WaitPicture() { return gui_test::WaitIdle(*w_) && w_->trackbar()->isEnabled(); }
  void OpenSample() {
    DropFiles(w_.get(), {kSamples + "VTS_01_1.VOB"});
    QVERIFY(WaitPicture());
  }

 private slots:
  void init() { QVERIFY(StartFreshWindow(dir_, e_, w_)); }
  void cleanup() {
    SetFileDialogAnswer({});
    SetCompressorDialogAnswer({});
    w_.reset();
    e_.reset();
    dir_.reset();
  }

  // MP4 takes H.264 and MPEG-4 only: the choice lists those, and a choice the file
  // cannot take, or an audio codec it cannot code, is refused in the window's words.
  void compressorChoiceFollowsTheFileType() {
    BitmapInfoHeader input{};
    input.biWidth = 720;
    input.biHeight = 480;
    input.biBitCount = 16;
    QStringList mp4;
    for (const CompressorInfo& c : ListCompressors())
      if (c.name == "mpeg4" || c.name == "h264") mp4 << QString::fromStdString(c.description);
    CompressorChoice ffv1;
    ffv1.name = "ffv1";
    for (int container : {0, 1, 2}) {
      CompressorDialog d(input, ffv1, nullptr, container);
      QStringList listed;
      for (int i = 0; i < d.list()->count(); ++i) listed << d.list()->item(i)->text();
      if (container == 2) {
        QCOMPARE(listed, mp4);
        QCOMPARE(d.list()->currentRow(), 0);  // the last choice is not listed
      } else {
        QCOMPARE(listed.size(), int(ListCompressors().size()));
        QCOMPARE(listed[d.list()->currentRow()], QString("FFV1 (lossless)"));
      }
    }

    OpenSample();
    // Through the window: the MP4 file's choice shows MPEG-4 first, and writes it.
    SetFileDialogAnswer([this](FileKind) { return Path("movie.mp4").toStdString(); });
    SetCompressorDialogAnswer(RunCompressorDialog);
    QStringList shown;
    ModalAnswer answer([&](QWidget* w) {
      auto* d = qobject_cast<CompressorDialog*>(w);
      if (!d) return false;
      for (int i = 0; i < d->list()->count(); ++i) shown << d->list()->item(i)->text();
      d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      return true;
    });
    Act(kCmdSaveAvi)->trigger();
    QVERIFY(WaitPicture());
    QCOMPARE(shown, mp4);
    QCOMPARE(ReadFile(Path("movie.mp4")).mid(4, 4), QByteArray("ftyp"));

    // A choice the file type does not take (as an unattended run's last choice may
    // be): the window's words, and nothing written.
    SetFileDialogAnswer([this](FileKind) { return Path("refused.mp4").toStdString(); });
    SetCompressorDialogAnswer([](QWidget*, const BitmapInfoHeader&, CompressorChoice& c, int) {
      c.name = "ffv1";
      return true;
    });
    Act(kCmdSaveAvi)->trigger();
    QVERIFY(WaitPicture());
    QVERIFY(!QFile::exists(Path("refused.mp4")));
    const QString video = QString::fromStdString(w_->messages().back());
    QVERIFY2(video.startsWith("Error: MP4 File (*.mp4) takes no \"FFV1 (lossless)\" video: choose \"MPEG-4 Part 2\""),
             qPrintable(video));
    QVERIFY(video.contains("Video Compression") && !video.contains("--"));

    // AC-3 "Decode/Encode" to Opus at 44.1 kHz: said before anything is asked.
    SetCompressorDialogAnswer({});
    e_->settings.AC3 = kAc3DecodeEncode;
    e_->settings.Track_Number = 0;
    e_->settings.Container_Audio = 3;  // Opus
    e_->settings.SRC_Precision = kSrcLow;
    SetFileDialogAnswer([this](FileKind) { return Path("opus.mkv").toStdString(); });
    const size_t before = w_->messages().size();
    Act(kCmdSaveAvi)->trigger();
    QVERIFY(WaitPicture());
    QCOMPARE(w_->messages().size(), before + 1);
    const QString audio = QString::fromStdString(w_->messages().back());
    QVERIFY2(audio.startsWith("Error: Audio / Dolby Digital / \"Decode/Encode\" codes the track as Opus"),
             qPrintable(audio));
    QVERIFY(!audio.contains("SRC_Precision") && !audio.contains("--"));
    QVERIFY(QDir(dir_->path()).entryList({"opus*"}).isEmpty());
  }
};

int main(int argc, char** argv) { return RunOffscreen<DesktopHabitsTest>(argc, argv); }

#include "desktop_habits_test.moc"
