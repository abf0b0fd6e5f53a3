/*
 * Builds the About box: icon, name with version, purpose and credits above an OK button. The
 * credits are put together at run time, because one line depends on the compressors present.
 * OpenHomepage works without the dialog.
 */
#include "shell/dialogs/about_dialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/compressor.h"
#include "tessaly_version.h"

// The icon lives in the shell library's resources, which a static library must
// register itself.
static void InitIconResource() { Q_INIT_RESOURCE(tessaly); }

namespace tessaly {

// QT_VERSION_STR is the version of the Qt headers compiled against, which can differ from the
// library loaded at run time.
QString CreditsText() {
  QString text =
      "Its own MPEG-2 video and AC-3 audio decoders, resizer, colour conversion and "
      "sample-rate converter.<br><br>"
      "Built with Qt " QT_VERSION_STR " (LGPLv3), https://www.qt.io/.<br>"
      "Video compressors and AVI files through FFmpeg's libavcodec and libavformat "
      "(LGPL 2.1 or later), https://ffmpeg.org/.";
  if (FindCompressor("h264"))
    text += "<br>H.264 through the libx264 encoder (GPL 2 or later), https://www.videolan.org/developers/x264.html.";
  return text;
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("About Tessaly"));
  // Must come before the icon is looked up: until the resource is registered, the path
  // :/tessaly.png finds nothing and the label stays blank.
  InitIconResource();
  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(":/tessaly.png").pixmap(64, 64));
  icon->setAlignment(Qt::AlignTop);
  auto* name = new QLabel(QString("<b><big>Tessaly</big></b> ") + kTessalyVersion, this);
  name->setObjectName("name");
  auto* purpose = new QLabel(tr("MPEG-2 sources to project files, AVI, Matroska and MP4 files and audio."), this);
  auto* credits = new QLabel(CreditsText(), this);
  credits->setObjectName("credits");
  credits->setWordWrap(true);
  credits->setTextInteractionFlags(Qt::TextSelectableByMouse);
  credits->setMinimumWidth(420);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // text and row start without a parent; adding text to row, and row to the outer layout, hands
  // both over to the dialog.
  auto* text = new QVBoxLayout;
  text->addWidget(name);
  text->addWidget(purpose);
  text->addSpacing(8);
  text->addWidget(credits);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addSpacing(12);
  row->addLayout(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
}

// True means that the desktop accepted the request, not that the page loaded.
bool OpenHomepage() { return QDesktopServices::openUrl(QUrl(QString::fromLatin1(kHomepageUrl))); }

}  // namespace tessaly
