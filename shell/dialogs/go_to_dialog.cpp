/*
 * Turns typed text into a frame number while the user types. Each edit runs Check(), which parses
 * the text, stores the result in frame_, switches OK and updates the explanation, so these always
 * agree.
 */
#include "shell/dialogs/go_to_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "run/commands.h"

namespace tessaly {

GoToDialog::GoToDialog(double frame_rate, int64_t current, QWidget* parent)
    : QDialog(parent), frame_rate_(frame_rate) {
  setWindowTitle(tr("Go to Time"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  field_ = new QLineEdit(this);
  field_->setPlaceholderText(tr("H:MM:SS.mmm or frame"));
  field_->setAccessibleName(tr("Time or frame"));
  // With an unknown frame the field stays empty and the placeholder shows.
  if (current >= 0) field_->setText(QString::fromStdString(FrameTimeText(current, frame_rate)));
  // Selected text is replaced by the first key typed.
  field_->selectAll();
  form->addRow(tr("&Time or frame:"), field_);
  meaning_ = new QLabel(this);
  form->addRow(QString(), meaning_);
  layout->addLayout(form);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons_);
  connect(field_, &QLineEdit::textChanged, this, &GoToDialog::Check);
  // The text was set before the connection, so the first check needs a direct call. It uses
  // meaning_ and buttons_, which must exist by now.
  Check();
  setMinimumWidth(320);
}

// frame_ falls back to -1 on unreadable text, so no earlier result lingers.
void GoToDialog::Check() {
  int64_t f = -1;
  const bool ok = ParseGoToTarget(field_->text().toStdString(), frame_rate_, &f);
  frame_ = ok ? f : -1;
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(ok);
  meaning_->setText(ok ? QString("Frame %1  %2").arg(f).arg(QString::fromStdString(FrameTimeText(f, frame_rate_)))
                       : QString("Not a time or a frame number"));
}

}  // namespace tessaly
