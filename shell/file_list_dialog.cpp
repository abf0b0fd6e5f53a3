#include "shell/file_list_dialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <sys/stat.h>

#include "input/source_list.h"
#include "shell/file_dialogs.h"
#include "shell/source_names.h"

namespace tessaly {

FileListDialog::FileListDialog(SourceList& sources, QWidget* parent) : QDialog(parent), sources_(sources) {
  setWindowTitle("File List");
  list_ = new QListWidget(this);
  list_->setObjectName("files");
  list_->setMinimumSize(460, 160);
  auto* add = new QPushButton("ADD", this);
  auto* del = new QPushButton("DEL", this);
  auto* ok = new QPushButton("OK", this);
  add->setObjectName("add");
  del->setObjectName("del");
  ok->setObjectName("ok");
  ok->setDefault(true);
  connect(add, &QPushButton::clicked, this, &FileListDialog::Add);
  connect(del, &QPushButton::clicked, this, &FileListDialog::Delete);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(del);
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
  Refill();
}

void FileListDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // An empty list asks for a file at once.
  if (first_show_ && sources_.count() == 0) QTimer::singleShot(0, this, &FileListDialog::Add);
  first_show_ = false;
}

void FileListDialog::Refill() {
  list_->clear();
  for (const std::string& name : sources_.names) list_->addItem(QString::fromStdString(name));
}

void FileListDialog::Add() {
  const std::string name = AskFileName(this, FileKind::OpenSources);
  if (name.empty()) return;
  auto exists = [](const std::string& n) {
    struct stat st;
    return ::stat(n.c_str(), &st) == 0;
  };
  const size_t room = kMaxSources - std::min<size_t>(kMaxSources, size_t(sources_.count()));
  for (const std::string& n : NumberedSeries(name, SuccessorRule::Add, exists, room))
    if (!AddSource(sources_, n)) break;  // one that cannot be opened is not added
  Refill();
  list_->setCurrentRow(list_->count() - 1);
}

void FileListDialog::Delete() {
  const int row = list_->currentRow();
  if (row < 0 || row >= sources_.count()) return;
  RemoveSource(sources_, row);
  Refill();
  list_->setCurrentRow(std::min(row, list_->count() - 1));
}

}  // namespace tessaly
