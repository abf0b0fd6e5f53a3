// The desktop program's own stored values, kept between uses of the program in
// "Tessaly.conf" beside the ini (the program directory, $XDG_CONFIG_HOME/tessaly/):
// the last compressor choice of Save AVI, the recent files, the last folder of each
// dialog. A "Tessaly/Tessaly.conf" of the configuration folder (where earlier
// versions kept these values) is moved there when the program directory has none.
#pragma once
#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/compressor.h"

namespace tessaly {

// The store, opened afresh (it follows XDG_CONFIG_HOME as it stands now).
std::unique_ptr<QSettings> OpenStore();
// Its file: ProgramDirectory() + "Tessaly.conf"; empty without a program directory.
QString StoreFile();

// "Full Frames (Uncompressed)" when nothing was stored.
CompressorChoice LastCompressorChoice();
void RememberCompressorChoice(const CompressorChoice& choice);

// The recent files (sources, projects, sessions, DVD folders), newest first, at most
// kRecentFiles.
constexpr int kRecentFiles = 8;
QStringList RecentFiles();
void AddRecentFile(const QString& path);
void RemoveRecentFile(const QString& path);

// The folder a dialog of this kind (a name of the caller's) last chose; empty when
// none was stored or it is gone.
QString LastFolder(const QString& kind);
void RememberFolder(const QString& kind, const QString& folder);

}  // namespace tessaly
