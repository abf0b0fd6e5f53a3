// A DVD folder opened in the main window as a person does it, offscreen: File /
// Open DVD... (the folder chosen in the folder dialog) and a dropped VIDEO_TS
// folder show the titles in the Open DVD dialog; the chosen title opens as its VOB
// files and range would (what `tessaly-cli save-session --title N` stores), its
// first picture shown and its chapters as trackbar ticks, each tick showing its
// chapter's first frame. The folder is the one tools/dvd-fixtures authors into
// the build tree (the dvd_folder test fixture).
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <cstring>
#include <memory>

#include "run/engine.h"
#include "shell/dialogs/dvd_title_dialog.h"
#include "shell/file_dialogs.h"
#include "shell/file_list_dialog.h"
#include "shell/main_window.h"
#include "shell/qt_window_services.h"
#include "shell/trackbar.h"
#include "tests/gui/gui_test_support.h"

using namespace tessaly;
using namespace tessaly::gui_test;

namespace {

const QString kDvd = QStringLiteral(TESSALY_DVD_FOLDER);

// The frames of a y4m file (4:2:0), luma planes only.
struct Y4mFrames {
  int width = 0, height = 0;
  std::vector<QByteArray> luma;
};

Y4mFrames ReadY4m(const QByteArray& data) {
  Y4mFrames out;
  const qsizetype eol = data.indexOf('\n');
  for (const QByteArray& token : data.left(eol).split(' ')) {
    if (token.startsWith('W')) out.width = token.mid(1).toInt();
    if (token.startsWith('H')) out.height = token.mid(1).toInt();
  }
  const qsizetype luma = qsizetype(out.width) * out.height;
  for (qsizetype pos = eol + 1; luma > 0 && data.mid(pos, 6) == "FRAME\n" && pos + 6 + luma * 3 / 2 <= data.size();
       pos += 6 + luma * 3 / 2)
    out.luma.push_back(data.mid(pos + 6, luma));
  return out;
}

// The lines of a session file that say what is open: the sources, the range, the title.
QStringList OpenedLines(const QByteArray& session) {
  QStringList out;
  for (const QByteArray& line : session.split('\n'))
    if (line.startsWith("AddFile=") || line.startsWith("Location=") || line.startsWith("DVD_Title="))
      out << QString::fromUtf8(line.trimmed());
  return out;
}

}  // namespace

class DvdOpenTest : public QObject, WindowFixture {
  Q_OBJECT

 private:
  bool WaitPicture() { return WaitIdle(*w_) && w_->trackbar()->isEnabled(); }

  // Index of the frame shown now among `frames` (exact luma), -1 when none is it.
  int ShownFrame(const Y4mFrames& frames) {
    FrameCopy& shown = w_->services().frame();
    std::lock_guard<std::mutex> lock(shown.mutex);
    if (shown.store_flag != 2 || shown.width != frames.width || shown.height != frames.height) return -2;
    for (size_t n = 0; n < frames.luma.size(); ++n) {
      bool same = true;
      for (qsizetype i = 0; same && i < frames.luma[n].size(); ++i)
        same = shown.pixels[size_t(2 * i)] == uint8_t(frames.luma[n][i]);
      if (same) return int(n);
    }
    return -1;
  }

  // The title's frames as tessaly-cli decodes them (checked against ffmpeg by the
  // dvd.titles test).
  Y4mFrames CliFrames(int title) {
    const QString out = Path(QString("title%1.y4m").arg(title));
    if (Cli({"frames", "--raw", "--quiet", "--title", QString::number(title), "-o", out, kDvd}) != 0) return {};
    return ReadY4m(ReadFile(out));
  }

  // What Save Session writes for the window's sources, against what tessaly-cli
  // stores for the same title.
  void CompareWithCliSession(int title) {
    SetFileDialogAnswer([this](FileKind k) { return k == FileKind::SaveSession ? Path("gui").toStdString() : ""; });
    Act(kCmdSaveSession)->trigger();
    SetFileDialogAnswer({});
    QVERIFY(Cli({"save-session", "--title", QString::number(title), "-o", Path("cli"), kDvd}) == 0);
    const QStringList gui = OpenedLines(ReadFile(Path("gui.tsn")));
    QCOMPARE(gui, OpenedLines(ReadFile(Path("cli.tsn"))));
    QVERIFY(gui.contains(QString("DVD_Title=%1").arg(title)));
  }

  // Each chapter tick, the trackbar dragged to it, shows the chapter's first frame.
  void ChecksChapterTicks(const Y4mFrames& frames, const std::vector<int>& chapter_frames) {
    const std::vector<int> ticks = w_->trackbar()->ticks();
    QCOMPARE(ticks.size(), chapter_frames.size());
    QCOMPARE(ticks.front(), w_->trackbar()->selectionStart());
    for (size_t c = 0; c < ticks.size(); ++c) {
      QVERIFY(ticks[c] <= w_->trackbar()->selectionEnd());
      if (c) QVERIFY(ticks[c] > ticks[c - 1]);
      w_->trackbar()->setSliderPosition(ticks[c]);
      w_->trackbar()->triggerAction(QSlider::SliderMove);
      QTest::qWait(50);
      QVERIFY(WaitPicture());
      QCOMPARE(ShownFrame(frames), chapter_frames[c]);
    }
  }

  // The Open DVD dialog's rows, as a person reads them.
  static QList<QStringList> Rows(DvdTitleDialog* d) {
    QList<QStringList> rows;
    for (int i = 0; i < d->list()->topLevelItemCount(); ++i) {
      QStringList row;
      for (int c = 0; c < d->list()->columnCount(); ++c) row << d->list()->topLevelItem(i)->text(c);
      rows << row;
    }
    return rows;
  }

  static const QList<QStringList>& AuthoredRows() {
    static const QList<QStringList> rows = {{"1", "0:00:04.000", "2", "en ac3, fr mpa", "en, de"},
                                            {"2", "0:00:02.000", "1", "en ac3, fr mpa", "en, de"},
                                            {"3", "0:00:03.000", "3", "de ac3", "-"}};
    return rows;
  }

 private slots:
  void initTestCase() {
    if (!QFileInfo::exists(kDvd + "/VIDEO_TS/VIDEO_TS.IFO"))
      QSKIP("no DVD folder (tools/dvd-fixtures needs ffmpeg, dvdauthor, spumux and ImageMagick)");
  }

  void init() { QVERIFY(Start()); }

  void cleanup() { Finish(); }

  // File / Open DVD...: the folder typed into the folder dialog, the third title
  // chosen with the mouse, OK.
  void opensTheChosenTitleFromTheMenu() {
    const Y4mFrames frames = CliFrames(3);
    QCOMPARE(frames.luma.size(), size_t(75));
    QList<QStringList> rows;
    int preselected = 0;
    auto answer = std::make_unique<ModalAnswer>([&](QWidget* modal) {
      if (auto* folder = qobject_cast<QFileDialog*>(modal)) {
        auto* name = folder->findChild<QLineEdit*>("fileNameEdit");
        if (!name) return false;
        name->setText(kDvd);
        QTest::keyClick(name, Qt::Key_Return);
        return true;
      }
      auto* d = qobject_cast<DvdTitleDialog*>(modal);
      if (!d) return false;
      rows = Rows(d);
      preselected = d->chosenTitle();
      QTreeWidgetItem* third = d->list()->topLevelItem(2);
      const QRect at = d->list()->visualItemRect(third);
      QTest::mouseClick(d->list()->viewport(), Qt::LeftButton, {}, at.center());
      d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      return true;
    });
    Act(kCmdOpenDvd)->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !rows.isEmpty(); }, 10000));
    answer.reset();
    QCOMPARE(rows, AuthoredRows());
    QCOMPARE(preselected, 1);  // the longest
    QVERIFY(WaitPicture());

    // Title set 2's VOB files in the File List, title 3's range and first picture.
    QCOMPARE(e_->sources.count(), 1);
    QCOMPARE(QFileInfo(QString::fromStdString(e_->sources.names[0])).fileName(), QString("VTS_02_1.VOB"));
    QVERIFY(w_->windowTitle().contains("VTS_02_1.VOB"));
    QCOMPARE(ShownFrame(frames), 0);
    CompareWithCliSession(3);
    ChecksChapterTicks(frames, {0, 20, 50});

    // Sources opened afterwards through the File List are files again: no title,
    // no chapter ticks, no title in the session.
    QStringList listed;
    ModalAnswer list([&](QWidget* modal) {
      auto* d = qobject_cast<FileListDialog*>(modal);
      if (!d) return false;
      for (int i = 0; i < d->list()->count(); ++i) listed << QFileInfo(d->list()->item(i)->text()).fileName();
      d->findChild<QPushButton*>("ok")->click();
      return true;
    });
    Act(kCmdOpen)->trigger();
    QCOMPARE(listed, QStringList{"VTS_02_1.VOB"});
    QVERIFY(WaitPicture());
    QVERIFY(w_->trackbar()->ticks().empty());
    QCOMPARE(e_->dvd.title, 0);
    SetFileDialogAnswer([this](FileKind) { return Path("files").toStdString(); });
    Act(kCmdSaveSession)->trigger();
    QVERIFY(!ReadFile(Path("files.tsn")).contains("DVD_Title="));
    QVERIFY(ReadFile(Path("files.tsn")).contains("AddFile="));
  }

  // A VIDEO_TS folder dropped on the window: the dialog with the longest title
  // chosen, Enter opens it. Dropped again and cancelled, it changes nothing; a
  // damaged copy is refused with the reason and changes nothing either.
  void opensADroppedFolder() {
    const Y4mFrames frames = CliFrames(1);
    QCOMPARE(frames.luma.size(), size_t(100));
    QList<QStringList> rows;
    auto enter = std::make_unique<ModalAnswer>([&](QWidget* modal) {
      auto* d = qobject_cast<DvdTitleDialog*>(modal);
      if (!d) return false;
      rows = Rows(d);
      QTest::keyClick(d->list(), Qt::Key_Return);
      return true;
    });
    DropFiles(w_.get(), {kDvd + "/VIDEO_TS"});
    QVERIFY(QTest::qWaitFor([&] { return !rows.isEmpty(); }, 10000));
    enter.reset();
    QCOMPARE(rows, AuthoredRows());
    QVERIFY(WaitPicture());
    QCOMPARE(e_->sources.count(), 1);
    QCOMPARE(QFileInfo(QString::fromStdString(e_->sources.names[0])).fileName(), QString("VTS_01_1.VOB"));
    QCOMPARE(ShownFrame(frames), 0);
    CompareWithCliSession(1);
    ChecksChapterTicks(frames, {0, 50});

    const std::vector<int> ticks = w_->trackbar()->ticks();
    const Location range = e_->range.location;
    auto unchanged = [&] {
      return e_->dvd.title == 1 && w_->trackbar()->ticks() == ticks && e_->range.location.start_sector == range.start_sector &&
             e_->range.location.end_sector == range.end_sector && e_->sources.count() == 1;
    };
    bool cancelled = false;
    ModalAnswer cancel([&](QWidget* modal) {
      auto* d = qobject_cast<DvdTitleDialog*>(modal);
      if (!d) return false;
      d->reject();
      cancelled = true;
      return true;
    });
    DropFiles(w_.get(), {kDvd});
    QVERIFY(QTest::qWaitFor([&] { return cancelled; }, 10000));
    QVERIFY(WaitIdle(*w_));
    QVERIFY(unchanged());

    // A copy whose first title set's IFO and its backup are cut short.
    QDir().mkpath(Path("bad/VIDEO_TS"));
    for (const QString& name : QDir(kDvd + "/VIDEO_TS").entryList(QDir::Files)) {
      QByteArray data = ReadFile(kDvd + "/VIDEO_TS/" + name);
      if (name.startsWith("VTS_01_0.")) data.truncate(300);
      QFile f(Path("bad/VIDEO_TS/" + name));
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
    }
    const size_t said = w_->messages().size();
    DropFiles(w_.get(), {Path("bad/VIDEO_TS")});
    QVERIFY(QTest::qWaitFor([&] { return w_->messages().size() > said; }, 10000));
    QVERIFY2(QString::fromStdString(w_->messages().back()).contains("damaged DVD structure"),
             w_->messages().back().c_str());
    QVERIFY(WaitIdle(*w_));
    QVERIFY(unchanged());
  }
};

int main(int argc, char** argv) { return RunOffscreen<DvdOpenTest>(argc, argv); }

#include "dvd_open_test.moc"
