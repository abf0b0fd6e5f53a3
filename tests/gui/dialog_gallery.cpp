// Shows one dialog of the desktop program as a person meets it, for the
// screenshots of tools/screenshots: dialog_gallery NAME [SOURCE]. The tool dialogs
// open over the main window with SOURCE open; the modal ones are shown without
// their modality so that nothing waits for an answer.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSlider>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "run/engine.h"
#include "shell/dialog_rules.h"
#include "shell/dialogs/about_dialog.h"
#include "shell/dialogs/clip_resize_dialog.h"
#include "shell/dialogs/compressor_dialog.h"
#include "shell/dialogs/go_to_dialog.h"
#include "shell/dialogs/programme_dialog.h"
#include "shell/dialogs/luminance_dialog.h"
#include "shell/dialogs/normalization_dialog.h"
#include "shell/dialogs/wav_dialogs.h"
#include "shell/file_dialogs.h"
#include "shell/main_window.h"

using namespace tessaly;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: dialog_gallery clip|luminance|normalization|compressor|configure|about|wavlist|unsupported|delay|goto|programme|tracks|instructions [SOURCE]\n");
    return 2;
  }
  const QString name = argv[1];
  Engine e;
  MainWindow w(e);
  w.show();
  SetFileDialogAnswer([](FileKind) { return std::string(); });
  if (argc > 2) w.OpenDroppedFile(argv[2]);
  WavJob job;
  std::unique_ptr<QDialog> d;
  auto show = [&] {
    if (name == "clip") {
      auto* c = new ClipResizeDialog(e, &w);
      c->slider(ClipSlider::Left)->setValue(1);
      c->slider(ClipSlider::Right)->setValue(1);
      d.reset(c);
    } else if (name == "luminance") {
      e.settings.Luminance = {150, -12};
      d.reset(new LuminanceDialog(e, &w));
    } else if (name == "normalization") {
      e.settings.norm_volume = 95;
      e.settings.norm_enabled = true;
      d.reset(new NormalizationDialog(e.settings, &w));
    } else if (name == "compressor") {
      BitmapInfoHeader input{};
      input.biWidth = 720;
      input.biHeight = 480;
      input.biBitCount = 16;
      CompressorChoice last;
      last.name = ListCompressors().size() > 1 ? ListCompressors()[1].name : last.name;
      d.reset(new CompressorDialog(input, last, &w));
    } else if (name == "configure") {
      CompressorChoice last;
      last.preset = "veryfast";
      for (const CompressorInfo& c : ListCompressors())
        if (c.presets) d.reset(new CompressorOptionsDialog(c, last, &w));
      if (!d) {
        std::fprintf(stderr, "dialog_gallery: no compressor with presets in this build\n");
        QApplication::exit(2);
        return;
      }
    } else if (name == "about") {
      d.reset(new AboutDialog(&w));
    } else if (name == "wavlist") {
      auto* l = new WavFileListDialog(job, &w);
      l->list()->addItem(QString::fromStdString(WavJobListLine({"/home/user/audio/VTS_01_1 T01 DELAY -80ms.wav", "", -80})));
      l->list()->addItem(QString::fromStdString(WavJobListLine({"/home/user/audio/interview 48KHz.wav", "", 0})));
      l->list()->setCurrentRow(1);
      d.reset(l);
    } else if (name == "unsupported") {
      d.reset(new UnsupportedWavDialog(&w));
    } else if (name == "delay") {
      auto* delay = new DelayDialog(&w);
      delay->field()->setText("-80");
      d.reset(delay);
    } else if (name == "goto") {
      d.reset(new GoToDialog(30000.0 / 1001, 150, &w));
    } else if (name == "programme") {
      std::vector<TsProgramChoice> choices(2);
      choices[0] = {5, 0x200, 0x201, {"PID 201 (AC-3, eng)", "PID 202 (MPEG audio, deu)"}};
      choices[1] = {9, 0x300, 0x301, {"PID 301 (AC-3 3/2+LFE, fra)"}};
      d.reset(new ProgrammeDialog(choices, "No video on PID 11; this stream carries MPEG-2 video on PID 200 "
                                           "(program 5), PID 300 (program 9)", &w));
    } else if (name == "tracks" || name == "instructions") {
      // A submenu of the main window, opened beside it (the screen is captured).
      const QString title = name == "tracks" ? "Track Number" : "Instruction Set";
      for (QMenu* m : w.findChildren<QMenu*>())
        if (QString(m->title()).remove('&') == title) {  // the titles carry their mnemonics
          // A popup closes when the window is not active (no window manager here): as
          // a plain window instead.
          m->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
          m->move(w.frameGeometry().topRight() + QPoint(20, 40));
          m->show();
        }
      return;
    } else {
      std::fprintf(stderr, "dialog_gallery: no dialog %s\n", qPrintable(name));
      QApplication::exit(2);
      return;
    }
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    d->move(w.frameGeometry().right() + 20, w.frameGeometry().top());
    d->show();
  };
  // Once the first picture is shown, when a source was given.
  QTimer::singleShot(argc > 2 ? 1500 : 100, show);
  return app.exec();
}
