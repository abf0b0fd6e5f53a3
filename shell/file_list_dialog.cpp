/*
 * Edits a second source list with its own open files, so Cancel has nothing to undo. ADD and DEL
 * change that working list and then rebuild the rows from it, which keeps row numbers equal to
 * source indexes. OK moves it into the caller's list, and the destructor closes whatever the
 * working list still holds.
 */
#include "shell/file_list_dialog.h"

#include <QListWidget>
#include <sys/stat.h>

#include "input/source_list.h"
#include "shell/file_dialogs.h"
#include "shell/source_names.h"

namespace tessaly {

FileListDialog::FileListDialog(SourceList& sources, QWidget* parent) : ListDialog(parent), sources_(sources) {
  for (const std::string& name : sources_.names) AddSource(work_, name);  // one gone since is left out
  Refill();
}

FileListDialog::~FileListDialog() { CloseSources(work_); }

void FileListDialog::accept() {
  CloseSources(sources_);
  sources_ = std::move(work_);
  // An empty list is put back so that the destructor does not close the sources just handed over.
  work_ = SourceList{};
  ListDialog::accept();
}

bool FileListDialog::AddAtOnce() const { return work_.count() == 0; }

void FileListDialog::Refill() {
  list()->clear();
  for (const std::string& name : work_.names) list()->addItem(QString::fromStdString(name));
}

void FileListDialog::Add() {
  const std::string name = AskFileName(this, FileKind::OpenSources);
  if (name.empty()) return;
  auto exists = [](const std::string& n) {
    struct stat st;
    return ::stat(n.c_str(), &st) == 0;
  };
  // Capping the count first keeps this unsigned subtraction from wrapping; a full list gives 0.
  const size_t room = kMaxSources - std::min<size_t>(kMaxSources, size_t(work_.count()));
  for (const std::string& n : NumberedSeries(name, SuccessorRule::Add, exists, room)) {
    std::string why;
    if (!AddSource(work_, n, &why)) {  // one that cannot be opened is not added
      emit openFailed(QString::fromStdString(CannotOpenMessage(n, why)));
      // The first failure ends the series, but the files added before it stay.
      break;
    }
  }
  Refill();
  list()->setCurrentRow(list()->count() - 1);
}

void FileListDialog::Delete() {
  const int row = list()->currentRow();
  if (row < 0 || row >= work_.count()) return;
  RemoveSource(work_, row);
  Refill();
  list()->setCurrentRow(std::min(row, list()->count() - 1));
}

}  // namespace tessaly
