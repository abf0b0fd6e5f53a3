/*
 * Keeps the program's values in a QSettings ini file that is opened afresh for each read or write
 * and written out when the QSettings object goes away. Opening it first brings an earlier store
 * into place, so even the first read sees the old values. What is read back is checked before use,
 * since the file may have been edited or may name things that are gone by now.
 */
#include "shell/stored_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "project/ini_file.h"

namespace tessaly {

namespace {

// Earlier versions kept the values as Qt's organisation and application "Tessaly":
// "Tessaly/Tessaly.conf" in the configuration folder, the program directory's parent.
void MoveEarlierStore(const QString& to) {
  const QString dir = QString::fromStdString(ProgramDirectory());
  const QString from = QFileInfo(dir + "../Tessaly/Tessaly.conf").absoluteFilePath();
  // Moves only when there is an old file and nothing at the target, so an existing store is not
  // overwritten and later calls end here. The first test covers both paths naming the same file.
  if (QFileInfo(from) == QFileInfo(to) || !QFileInfo(from).isFile() || QFileInfo::exists(to)) return;
  // The rename and the copy need the target folder to exist; a non-empty result ends the move and
  // leaves the old file where it was.
  if (!MakeProgramDirectory().empty()) return;
  if (!QFile::rename(from, to)) {  // another file system: copied, then removed
    if (!QFile::copy(from, to)) return;
    QFile::remove(from);
  }
  QDir().rmdir(QFileInfo(from).absolutePath());  // only when nothing else is left there
}

}  // namespace

QString StoreFile() {
  const std::string dir = ProgramDirectory();
  return dir.empty() ? QString() : QString::fromStdString(dir) + "Tessaly.conf";
}

std::unique_ptr<QSettings> OpenStore() {
  const QString file = StoreFile();
  if (file.isEmpty()) return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "tessaly", "Tessaly");
  MoveEarlierStore(file);
  // QSettings makes the folder when it writes.
  return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

CompressorChoice LastCompressorChoice() {
  CompressorChoice c;
  const auto s = OpenStore();
  const std::string name = s->value("Compressor/name", QString::fromStdString(c.name)).toString().toStdString();
  // A stored name this build does not offer falls back to uncompressed frames.
  if (FindCompressor(name)) c.name = name;
  c.key_frame_every = std::max(0, s->value("Compressor/key_frame_every", 0).toInt());
  c.data_rate = std::max(0, s->value("Compressor/data_rate", 0).toInt());
  // Out of range values go to the nearest limit: 20000 becomes 10000, -7 becomes -1. Text that is
  // no number reads as 0.
  c.quality = std::clamp(s->value("Compressor/quality", -1).toInt(), -1, 10000);
  c.preset = s->value("Compressor/preset", QString()).toString().toStdString();
  const std::vector<std::string>& presets = CompressorPresets();
  const CompressorInfo* info = FindCompressor(c.name);
  // A preset survives only if the compressor, after the fallback above, takes presets and the list
  // still has this one.
  if (!info || !info->presets || std::find(presets.begin(), presets.end(), c.preset) == presets.end()) c.preset.clear();
  c.threads = std::clamp(s->value("Compressor/threads", 0).toInt(), 0, 64);
  return c;
}

void RememberCompressorChoice(const CompressorChoice& c) {
  const auto s = OpenStore();
  s->setValue("Compressor/name", QString::fromStdString(c.name));
  s->setValue("Compressor/key_frame_every", c.key_frame_every);
  s->setValue("Compressor/data_rate", c.data_rate);
  s->setValue("Compressor/quality", c.quality);
  s->setValue("Compressor/preset", QString::fromStdString(c.preset));
  s->setValue("Compressor/threads", c.threads);
}

QStringList RecentFiles() {
  QStringList list = OpenStore()->value("Recent/files").toStringList();
  list.removeAll(QString());
  list.removeDuplicates();
  return list.mid(0, kRecentFiles);
}

void AddRecentFile(const QString& path) {
  if (path.isEmpty()) return;
  const QString full = QFileInfo(path).absoluteFilePath();
  QStringList list = RecentFiles();
  // Removed before it is put in front, so a known file moves up: A, B, C with B added gives B, A,
  // C.
  list.removeAll(full);
  list.prepend(full);
  OpenStore()->setValue("Recent/files", list.mid(0, kRecentFiles));
}

void RemoveRecentFile(const QString& path) {
  QStringList list = RecentFiles();
  // Compared as text, so the path must be given as RecentFiles() lists it.
  list.removeAll(path);
  OpenStore()->setValue("Recent/files", list);
}

QString LastFolder(const QString& kind) {
  const QString folder = OpenStore()->value("Folders/" + kind).toString();
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void RememberFolder(const QString& kind, const QString& folder) {
  if (!folder.isEmpty()) OpenStore()->setValue("Folders/" + kind, QFileInfo(folder).absoluteFilePath());
}

}  // namespace tessaly
