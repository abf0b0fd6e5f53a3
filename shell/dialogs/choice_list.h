// The list a dialog chooses one row from (a DVD title, a programme): the rows with
// their column texts and a number each, the row of `current` chosen first, OK and
// Cancel under it, a double click is OK.
#pragma once
#include <QStringList>
#include <utility>
#include <vector>

class QDialog;
class QTreeWidget;
class QVBoxLayout;

namespace tessaly {

using ChoiceRows = std::vector<std::pair<QStringList, int>>;  // texts, number

QTreeWidget* AddChoiceList(QDialog* dialog, QVBoxLayout* layout, const QStringList& headers, const ChoiceRows& rows,
                           int current);
// The number of the chosen row (`none` without one).
int ChosenNumber(const QTreeWidget* list, int none);

}  // namespace tessaly
