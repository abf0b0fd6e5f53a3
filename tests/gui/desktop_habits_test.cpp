// The desktop program's habits of a Linux desktop, driven offscreen as a person uses
// them: the compressor choice by file type and messages in the window's words, one
// settings folder, recent files, the last folder and suggested names of the
// dialogs, keys and mnemonics, Help, the File List's Delete and Cancel.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "platform/compressor.h"
#include "run/engine.h"
#include "shell/dialogs/compressor_dialog.h"
#include "project/ini_file.h"
#include "shell/dialogs/help_dialog.h"
#include "shell/file_dialogs.h"
#include "shell/file_list_dialog.h"
#include "shell/stored_settings.h"
#include "shell/main_window.h"
#include "shell/tool_dialogs.h"
#include "tests/gui/gui_test_support.h"

using namespace tessaly;
using namespace tessaly::gui_test;

class DesktopHabitsTest : public QObject, WindowFixture {
  Q_OBJECT

 private:
  bool WaitPicture() { return gui_test::WaitIdle(*w_) && w_->trackbar()->isEnabled(); }
  void Key(QKeySequence keys) {
    QApplication::setActiveWindow(w_.get());
    QTest::keySequence(w_.get(), keys);
  }
  static void Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QStringList RecentShown() const {
    QStringList paths;
    for (QAction* a : w_->recentMenu()->actions())
      if (a->data().isValid()) paths << a->data().toString();
    return paths;
  }
  void OpenSample() {
    DropFiles(w_.get(), {kSamples + "VTS_01_1.VOB"});
    QVERIFY(WaitPicture());
  }

 private slots:
  void init() { QVERIFY(Start()); }
  void cleanup() { Finish(); }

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

  // The ini and the program's own values in one folder; the store Qt kept under
  // "Tessaly/" is read once and moved there.
  void settingsLiveInOneFolder() {
    const QString config = Path("config");
    Write(config + "/Tessaly/Tessaly.conf", "[Compressor]\nname=mpeg4\n");
    QCOMPARE(StoreFile(), config + "/tessaly/Tessaly.conf");
    QCOMPARE(LastCompressorChoice().name, std::string("mpeg4"));
    QVERIFY(!QFileInfo::exists(config + "/Tessaly"));  // moved, the emptied folder gone
    QVERIFY(ReadFile(StoreFile()).contains("name=mpeg4"));
    CompressorChoice ffv1;
    ffv1.name = "ffv1";
    RememberCompressorChoice(ffv1);
    // An old store appearing again does not replace the one in use.
    Write(config + "/Tessaly/Tessaly.conf", "[Compressor]\nname=huffyuv\n");
    QCOMPARE(LastCompressorChoice().name, std::string("ffv1"));
    QVERIFY(QFileInfo::exists(config + "/Tessaly/Tessaly.conf"));
    // Exit writes the ini beside it.
    Act(kCmdExit)->trigger();
    QTRY_VERIFY(!w_->isVisible());
    QCOMPARE(QDir(config + "/tessaly").entryList(QDir::Files), QStringList({"Tessaly.conf", "Tessaly.ini"}));
  }

  // What opened is offered again under File / Recent Files, newest first; a save
  // dialog suggests the source's name in the folder its kind chose last (else the
  // source's), with the chosen file type's extension.
  void recentFilesLastFoldersAndSuggestedNames() {
    QCOMPARE(RecentShown(), QStringList());
    QVERIFY(!w_->recentMenu()->actions().value(0)->isEnabled());  // "No Recent Files"
    const QString source = Path("films/movie_1.vob");
    Write(source, ReadFile(kSamples + "VTS_01_1.VOB"));
    DropFiles(w_.get(), {source});
    QVERIFY(WaitPicture());
    QCOMPARE(RecentShown(), QStringList({source}));
    QCOMPARE(w_->recentMenu()->actions().value(0)->text(), "&1 " + source);

    QDir().mkpath(Path("projects"));
    SetFileDialogAnswer([this](FileKind) { return Path("projects/first").toStdString(); });
    Act(kCmdSaveProject)->trigger();
    QVERIFY(WaitPicture());
    QCOMPARE(QString::fromStdString(FileDialogStart()), Path("films/movie_1.tpj"));
    SetFileDialogAnswer([](FileKind) { return std::string(); });  // cancelled: where it opens is looked at
    Act(kCmdSaveProject)->trigger();
    QCOMPARE(QString::fromStdString(FileDialogStart()), Path("projects/movie_1.tpj"));
    e_->settings.Output_Container = 1;
    Act(kCmdSaveAvi)->trigger();
    QCOMPARE(QString::fromStdString(FileDialogStart()), Path("films/movie_1.mkv"));
    Act(kCmdSaveSession)->trigger();
    QCOMPARE(QString::fromStdString(FileDialogStart()), Path("films/movie_1.tsn"));
    SetFileDialogAnswer([this](FileKind) { return Path("projects/first.tpj").toStdString(); });
    Act(kCmdLoadProject)->trigger();
    QVERIFY(WaitPicture());
    QCOMPARE(RecentShown(), QStringList({Path("projects/first.tpj"), source}));

    // A bad file that fails to open is not offered; one gone since is said and dropped.
    Write(Path("junk.vob"), QByteArray(4096, 'x'));
    DropFiles(w_.get(), {Path("junk.vob")});
    QVERIFY(gui_test::WaitIdle(*w_));
    QCOMPARE(RecentShown().size(), 2);
    QVERIFY(QFile::remove(Path("projects/first.tpj")));
    w_->recentMenu()->actions().value(0)->trigger();
    QVERIFY(QString::fromStdString(w_->messages().back()).contains(Path("projects/first.tpj")));
    QCOMPARE(RecentShown(), QStringList({source}));
    w_->recentMenu()->actions().value(0)->trigger();
    QVERIFY(WaitPicture());
    QVERIFY(w_->windowTitle().contains("movie_1.vob"));
    // Kept between uses of the program.
    w_.reset();
    w_ = std::make_unique<MainWindow>(*e_);
    QCOMPARE(RecentShown(), QStringList({source}));
  }

  // Ctrl+Q is Exit, F1 the help; every menu item has a mnemonic of its own; the
  // Windows-only items are gone.
  void keysMnemonicsAndHelp() {
    Key(Qt::Key_F1);
    auto* help = w_->findChild<HelpDialog*>();
    QVERIFY(help && help->isVisible());
    QVERIFY(help->browser()->toPlainText().startsWith("The desktop program"));
    QVERIFY(help->browser()->toPlainText().contains("Save AVI"));
    help->close();
    std::function<void(QMenu*)> check = [&](QMenu* menu) {
      QSet<QChar> seen;
      for (QAction* a : menu->actions()) {
        if (a->isSeparator() || a->property("information").toBool()) continue;
        QVERIFY2(!a->text().contains("DDraw") && !a->text().contains("VFAPI"), qPrintable(a->text()));
        const QString t = QString(a->text()).replace("&&", "");
        const int at = t.indexOf('&');
        QVERIFY2(at >= 0 && at + 1 < t.size(), qPrintable(menu->title() + " / " + a->text()));
        if (!a->data().isValid() || !a->data().toString().startsWith('/'))  // recent files: numbers
          QVERIFY2(!seen.contains(t[at + 1].toLower()), qPrintable(menu->title() + " / " + a->text()));
        seen.insert(t[at + 1].toLower());
        if (a->menu()) check(a->menu());
      }
    };
    for (QAction* top : w_->menuBar()->actions()) check(top->menu());
    Key(QKeySequence("Ctrl+Q"));
    QTRY_VERIFY(!w_->isVisible());
  }

  // Delete removes the selected entry; Cancel and Escape leave the sources as they
  // were (nothing reopened), OK takes the edited list.
  void fileListDeleteCancelAndEscape() {
    OpenSample();
    const QString title = w_->windowTitle();
    for (int way = 0; way < 3; ++way) {
      int listed = -1;
      ModalAnswer answer([&](QWidget* w) {
        auto* d = qobject_cast<FileListDialog*>(w);
        if (!d) return false;
        d->list()->setCurrentRow(0);
        QTest::keyClick(d->list(), Qt::Key_Delete);
        listed = d->list()->count();
        if (way == 0) d->findChild<QPushButton*>("cancel")->click();
        else if (way == 1) QTest::keyClick(d, Qt::Key_Escape);
        else d->findChild<QPushButton*>("ok")->click();
        return true;
      });
      Act(kCmdOpen)->trigger();
      QCOMPARE(listed, 1);
      QVERIFY(WaitPicture());
      if (way < 2) {
        QCOMPARE(e_->sources.count(), 2);
        QCOMPARE(w_->windowTitle(), title);
      }
    }
    QCOMPARE(e_->sources.count(), 1);
    QVERIFY(w_->windowTitle().contains("VTS_01_2.VOB"));
  }
};

int main(int argc, char** argv) { return RunOffscreen<DesktopHabitsTest>(argc, argv); }

#include "desktop_habits_test.moc"
