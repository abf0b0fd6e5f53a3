/*
 * Shows the Markdown help text built into the program in a text browser with a Close button.
 */
#include "shell/dialogs/help_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

// The text is in this library's resources: named here, they are linked in.
static void InitHelpResource() { Q_INIT_RESOURCE(help); }

namespace tessaly {

// Returns an empty string when the resource cannot be opened. The resource is initialised through
// a function at global scope because Q_INIT_RESOURCE does not work inside a namespace.
QString HelpText() {
  InitHelpResource();
  QFile f(QStringLiteral(":/help.md"));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Tessaly Help"));
  browser_ = new QTextBrowser(this);
  browser_->setObjectName("help");
  browser_->setOpenExternalLinks(true);
  browser_->setMarkdown(HelpText());
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close has the reject role, so the button box emits rejected, not accepted.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(browser_);
  layout->addWidget(buttons);
  resize(640, 480);
}

}  // namespace tessaly
