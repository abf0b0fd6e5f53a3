/*
 * Puts a list and an OK/Cancel pair into a caller's dialog and reads the selection back later.
 * Each row's number is stored on its item, so callers get their own key back, not a row position.
 */
#include "shell/dialogs/choice_list.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tessaly {

QTreeWidget* AddChoiceList(QDialog* dialog, QVBoxLayout* layout, const QStringList& headers, const ChoiceRows& rows,
                           int current) {
  auto* list = new QTreeWidget(dialog);
  list->setRootIsDecorated(false);
  list->setHeaderLabels(headers);
  for (const auto& [texts, number] : rows) {
    auto* item = new QTreeWidgetItem(list, texts);
    item->setData(0, Qt::UserRole, number);
    // Without a match no row is selected here; among rows that share the number, the last one
    // wins.
    if (number == current) list->setCurrentItem(item);
  }
  list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(list, &QTreeWidget::itemDoubleClicked, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  return list;
}

int ChosenNumber(const QTreeWidget* list, int none) {
  const QTreeWidgetItem* item = list->currentItem();
  // There is no current item in an empty list, for example.
  return item ? item->data(0, Qt::UserRole).toInt() : none;
}

}  // namespace tessaly
