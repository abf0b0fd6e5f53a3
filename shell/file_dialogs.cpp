/*
 * Turns a file kind into a name, either from a Qt dialog or from an answer function that stands in
 * for it. AskFileName looks up the kind's traits, works out folder and suggestion, records them as
 * the start, and only then asks. Both ways of asking join again afterwards, where the folder is
 * remembered and the extension cut. The answer function and the last start are kept in function
 * statics shared by all calls.
 */
#include "shell/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#include "shell/source_names.h"
#include "shell/stored_settings.h"

namespace tessaly {

namespace {

// Holds the function that replaces the dialogs; while it is empty, AskFileName shows the real
// ones.
std::function<std::string(FileKind)>& Answer() {
  static std::function<std::string(FileKind)> answer;
  return answer;
}

struct Kind {
  bool save;
  const char* filter;
  const char* extension;  // what a save dialog cuts
  const char* store;      // the name its last folder is kept under
};

// Written before the name is asked for, so an answer function can already read the start of its
// own call.
std::string& Start() {
  static std::string start;
  return start;
}

// The `store` names differ for each kind, so opening and saving the same type remember separate
// folders.
Kind KindOf(FileKind kind) {
  static const char* const kMpeg = "MPEG-2 Files (*.vob; *.m2p; *.m2v; *.mpv; *.trp; *.ts; *.tp)";
  static const char* const kProject = "Tessaly Project File (*.tpj)";
  static const char* const kWav = "WAV File (*.wav)";
  static const char* const kSession = "Tessaly Session File (*.tsn)";
  switch (kind) {
    case FileKind::SaveAvi: return {true, "AVI File (*.avi)", ".avi", "SaveAvi"};
    case FileKind::SaveProject: return {true, kProject, ".tpj", "SaveProject"};
    case FileKind::SaveWav: return {true, kWav, ".wav", "SaveWav"};
    case FileKind::SaveSession: return {true, kSession, ".tsn", "SaveSession"};
    case FileKind::OpenProject: return {false, kProject, nullptr, "OpenProject"};
    case FileKind::OpenSources: return {false, kMpeg, nullptr, "OpenSources"};
    case FileKind::OpenWav: return {false, kWav, nullptr, "OpenWav"};
    case FileKind::OpenSession: return {false, kSession, nullptr, "OpenSession"};
  }
  return {false, kMpeg, nullptr, "OpenSources"};
}

// Save AVI's files: the same order as Output_Container.
const char* const kVideoFilters[] = {"AVI File (*.avi)", "Matroska File (*.mkv)", "MP4 File (*.mp4)"};
// Indexed together with kVideoFilters by the container number, so both tables must keep the same
// order and length.
const char* const kVideoExtensions[] = {".avi", ".mkv", ".mp4"};

// Qt's filters separate patterns with spaces; the texts shown keep their "; ".
QString QtFilter(const char* filter) {
  // "MPEG-2 Files (*.vob; *.ts)" becomes "MPEG-2 Files (*.vob *.ts);;All Files (*)", which the
  // caller splits at ";;" into two filters.
  QString f = QString::fromLatin1(filter);
  f.replace("; ", " ");
  return f + ";;All Files (*)";
}

}  // namespace

void SetFileDialogAnswer(std::function<std::string(FileKind)> answer) { Answer() = std::move(answer); }

std::string FileDialogStart() { return Start(); }

std::string AskFileName(QWidget* parent, FileKind kind, int* filter, const std::string& source) {
  const Kind k = KindOf(kind);
  // Without `filter`, SaveAvi is handled like the other save kinds, with ".avi" as its only
  // extension.
  const bool video = kind == FileKind::SaveAvi && filter;
  // Clamped because it indexes the three-entry tables: a stored 7 would select 2.
  int chosen = video ? std::clamp(*filter, 0, 2) : 0;
  // The folder this kind chose last, else the source's; the source's name for a save.
  const QFileInfo from(QString::fromStdString(source));
  QString folder = LastFolder(k.store);
  if (folder.isEmpty() && !source.empty()) folder = from.absolutePath();
  QString suggestion;
  if (k.save && !source.empty())
    suggestion = from.completeBaseName() + (video ? kVideoExtensions[chosen] : k.extension);
  // With no remembered folder, source "/videos/VTS_01_1.vob" and container 1 give
  // "/videos/VTS_01_1.mkv". Without a suggestion the start is the folder alone.
  Start() = (suggestion.isEmpty() ? folder : QDir(folder).filePath(suggestion)).toStdString();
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
    // The folder is set first, because the suggestion is a bare file name that is selected within
    // it.
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    if (!suggestion.isEmpty()) dialog.selectFile(suggestion);
    if (video)  // another file type: the suggested name follows it
      QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& type) {
        const QStringList typed = dialog.selectedFiles();
        if (typed.isEmpty()) return;
        const QFileInfo f(typed.first());
        const std::string name = f.fileName().toStdString();
        bool video_name = false;
        // Only a name that already ends in one of the three extensions is changed: "clip.avi"
        // becomes "clip.mp4" when the MP4 type is picked, while "clip" stays as typed.
        for (const char* ext : kVideoExtensions) video_name = video_name || HasExtension(name, ext);
        for (int i = 0; i < 3; ++i)
          if (video_name && type == kVideoFilters[i]) dialog.selectFile(f.completeBaseName() + kVideoExtensions[i]);
      });
    // Cancelling returns before the folder is remembered or `*filter` is written, so both keep
    // their values.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    name = dialog.selectedFiles().first().toStdString();
    // "All Files (*)" matches none of the three, so the container shown first stays chosen.
    if (video)
      for (int i = 0; i < 3; ++i)
        if (dialog.selectedNameFilter() == kVideoFilters[i]) chosen = i;
  }
  // An overlong name counts as cancelled and leaves no trace in the stored folder.
  if (name.size() > 4096) return {};
  if (!name.empty()) RememberFolder(k.store, QFileInfo(QString::fromStdString(name)).absolutePath());
  if (video) {
    // A typed extension overrules the selected type: "clip.mp4" under the Matroska filter sets
    // `chosen` to 2 and returns "clip".
    for (int i = 0; i < 3; ++i)
      if (HasExtension(name, kVideoExtensions[i])) chosen = i;
    *filter = chosen;
    return WithoutExtension(name, kVideoExtensions[chosen]);
  }
  if (k.save && k.extension) name = WithoutExtension(name, k.extension);
  return name;
}

}  // namespace tessaly
