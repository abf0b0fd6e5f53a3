#include "shell/file_dialogs.h"

#include <QFileDialog>
#include <QStringList>

#include <algorithm>

#include "shell/source_names.h"

namespace tessaly {

namespace {

std::function<std::string(FileKind)>& Answer() {
  static std::function<std::string(FileKind)> answer;
  return answer;
}

struct Kind {
  bool save;
  const char* filter;
  const char* extension;  // what a save dialog cuts
};

Kind KindOf(FileKind kind) {
  static const char* const kMpeg = "MPEG-2 Files (*.vob; *.m2p; *.m2v; *.mpv; *.trp; *.ts; *.tp)";
  static const char* const kProject = "Tessaly Project File (*.tpj)";
  static const char* const kWav = "WAV File (*.wav)";
  static const char* const kSession = "Tessaly Session File (*.tsn)";
  switch (kind) {
    case FileKind::SaveAvi: return {true, "AVI File (*.avi)", ".avi"};
    case FileKind::SaveProject: return {true, kProject, ".tpj"};
    case FileKind::SaveWav: return {true, kWav, ".wav"};
    case FileKind::SaveSession: return {true, kSession, ".tsn"};
    case FileKind::OpenProject: return {false, kProject, nullptr};
    case FileKind::OpenSources: return {false, kMpeg, nullptr};
    case FileKind::OpenWav: return {false, kWav, nullptr};
    case FileKind::OpenSession: return {false, kSession, nullptr};
  }
  return {false, kMpeg, nullptr};
}

// Save AVI's files: the same order as Output_Container.
const char* const kVideoFilters[] = {"AVI File (*.avi)", "Matroska File (*.mkv)", "MP4 File (*.mp4)"};
const char* const kVideoExtensions[] = {".avi", ".mkv", ".mp4"};

// Qt's filters separate patterns with spaces; the texts shown keep their "; ".
QString QtFilter(const char* filter) {
  QString f = QString::fromLatin1(filter);
  f.replace("; ", " ");
  return f + ";;All Files (*)";
}

}  // namespace

void SetFileDialogAnswer(std::function<std::string(FileKind)> answer) { Answer() = std::move(answer); }

std::string AskFileName(QWidget* parent, FileKind kind, int* filter) {
  const Kind k = KindOf(kind);
  const bool video = kind == FileKind::SaveAvi && filter;
  int chosen = video ? std::clamp(*filter, 0, 2) : 0;
  std::string name;
  if (Answer()) {
    name = Answer()(kind);
  } else {
    QFileDialog dialog(parent);
    if (video) {
      QStringList filters;
      for (const char* f : kVideoFilters) filters << f;
      filters << "All Files (*)";
      dialog.setNameFilters(filters);
      dialog.selectNameFilter(kVideoFilters[chosen]);
    } else {
      dialog.setNameFilters(QtFilter(k.filter).split(";;"));
    }
    dialog.setAcceptMode(k.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(k.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // The files a save writes are not the typed name (NAME.01.avi, its audio files):
    // the command asks about those itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    name = dialog.selectedFiles().first().toStdString();
    if (video)
      for (int i = 0; i < 3; ++i)
        if (dialog.selectedNameFilter() == kVideoFilters[i]) chosen = i;
  }
  if (name.size() > 4096) return {};
  if (video) {
    for (int i = 0; i < 3; ++i)
      if (HasExtension(name, kVideoExtensions[i])) chosen = i;
    *filter = chosen;
    return WithoutExtension(name, kVideoExtensions[chosen]);
  }
  if (k.save && k.extension) name = WithoutExtension(name, k.extension);
  return name;
}

}  // namespace tessaly
