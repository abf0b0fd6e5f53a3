/*
 * Shows a modal warning box before files are replaced, and returns true without asking when there
 * are none. The box names up to eight files; with more, it counts the others and puts the full
 * list in its details.
 */
#include "shell/overwrite_question.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace tessaly {

bool ConfirmReplace(QWidget* parent, const std::vector<std::string>& existing) {
  if (existing.empty()) return true;
  constexpr size_t kShown = 8;  // the rest under "Show Details..."
  QString list;
  for (size_t i = 0; i < existing.size() && i < kShown; ++i) list += "\n" + QString::fromStdString(existing[i]);
  if (existing.size() > kShown)
    list += "\n" + QCoreApplication::translate("Tessaly", "... and %n more", nullptr, int(existing.size() - kShown));
  QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("Tessaly", "Replace Files"),
                  QCoreApplication::translate("Tessaly", "%n file(s) of this name exist already:", nullptr,
                                              int(existing.size())) +
                      "\n" + list + "\n\n" + QCoreApplication::translate("Tessaly", "Replace them?"),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  box.setObjectName("replaceQuestion");
  // With 11 names the text shows eight and "... and 3 more", and the details hold all 11; with
  // exactly eight neither is added.
  if (existing.size() > kShown) {
    QString all;
    for (const std::string& n : existing) all += QString::fromStdString(n) + "\n";
    box.setDetailedText(all);
  }
  // Escape counts as No here, so only Yes gives true.
  return box.exec() == QMessageBox::Yes;
}

}  // namespace tessaly
