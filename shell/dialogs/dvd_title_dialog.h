// Open DVD: the titles of a DVD folder (duration, chapters, audio and subtitle
// languages), the longest chosen first; OK opens the chosen one.
#pragma once
#include <QDialog>

#include "input/dvd_structure.h"

class QTreeWidget;

namespace tessaly {

class DvdTitleDialog : public QDialog {
  Q_OBJECT
 public:
  DvdTitleDialog(const DvdStructure& dvd, QWidget* parent);
  // The chosen title's number (the longest until the user chooses another).
  int chosenTitle() const;
  QTreeWidget* list() const { return list_; }

 private:
  QTreeWidget* list_;
};

// The row of a title as the dialog shows it: number, duration, chapters, audio
// and subtitle languages ("en ac3, fr mpa"; "-" for none).
QStringList DvdTitleRow(const DvdStructure& dvd, const DvdTitle& t);

}  // namespace tessaly
