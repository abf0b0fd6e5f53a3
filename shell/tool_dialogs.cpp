#include "shell/tool_dialogs.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "tessaly_version.h"

namespace tessaly {

namespace {

QDialog* StandIn(QWidget* parent, const char* title) {
  auto* d = new QDialog(parent);
  d->setWindowTitle(title);
  d->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(d);
  layout->addWidget(new QLabel(QString("%1: not available in this version.").arg(title), d));
  return d;
}

}  // namespace

QDialog* CreateClipResizeDialog(QWidget* parent, Engine&) { return StandIn(parent, "Clip & Resize"); }
QDialog* CreateLuminanceDialog(QWidget* parent, Engine&) { return StandIn(parent, "Luminance Filter"); }
QDialog* CreateNormalizationDialog(QWidget* parent, Engine&) { return StandIn(parent, "Normalization"); }

bool ChooseCompressorDialog(QWidget*, const BitmapInfoHeader&, CompressorChoice&) {
  return true;  // the last choice ("Full Frames (Uncompressed)" at first)
}

void ShowAboutDialog(QWidget* parent) {
  QMessageBox::about(parent, "About Tessaly",
                     QString("<b>Tessaly</b> ") + kTessalyVersion +
                     "<p>MPEG-2 sources to project files, AVI, Matroska and MP4 files and audio.<br>"
                     "Its own MPEG-2 and AC-3 decoders; compressors through libavcodec; Qt for the windows.</p>");
}

void StartProcessWav(QWidget* parent, Engine&, const std::string&) {
  QMessageBox::information(parent, "Process WAV", "Process WAV is not available in this version.");
}

}  // namespace tessaly
