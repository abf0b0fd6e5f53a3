/*
 * Builds the shared list window and routes its buttons and the Delete key to the virtual Add and
 * Delete of the derived dialog. Those are pure here, so the constructor only connects them, and
 * AddAtOnce is first asked when the window shows.
 */
#include "shell/list_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tessaly {

ListDialog::ListDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("File List"));
  list_ = new QListWidget(this);
  list_->setObjectName("files");
  list_->setMinimumSize(460, 160);
  auto* add = new QPushButton(tr("ADD"), this);
  auto* del = new QPushButton(tr("DEL"), this);
  auto* ok = new QPushButton(tr("OK"), this);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName("cancel");
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  add->setObjectName("add");
  del->setObjectName("del");
  ok->setObjectName("ok");
  // Dialog buttons are auto-default unless told otherwise; without this, Enter on a focused ADD or
  // DEL would press it instead of OK.
  for (QPushButton* b : {add, del}) b->setAutoDefault(false);
  ok->setDefault(true);
  connect(add, &QPushButton::clicked, this, [this] { Add(); });
  connect(del, &QPushButton::clicked, this, [this] { Delete(); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(del);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
}

void ListDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The zero timer lets the show event finish first, so Add's own dialogs open from the event
  // loop.
  if (first_show_ && AddAtOnce()) QTimer::singleShot(0, this, [this] { Add(); });
  // Cleared even when Add was not started, so showing the dialog again does not start it.
  first_show_ = false;
}

void ListDialog::keyPressEvent(QKeyEvent* event) {
  // Delete with a modifier, such as Shift, goes on to QDialog.
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    Delete();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace tessaly
