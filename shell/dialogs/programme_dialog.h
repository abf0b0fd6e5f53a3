// The programmes of a transport stream whose PIDs carry no video, from its
// program tables: one row per programme with MPEG-2 video (its number, the video
// PID, the audio PIDs with format and language); OK opens the chosen one.
#pragma once
#include <QDialog>
#include <vector>

#include "input/ts_tables.h"

class QTreeWidget;

namespace tessaly {

class ProgrammeDialog : public QDialog {
  Q_OBJECT
 public:
  // `why`: what the PIDs given lacked, shown above the list.
  ProgrammeDialog(const std::vector<TsProgramChoice>& choices, const QString& why, QWidget* parent);
  int chosen() const;  // index into the choices (the first until another is chosen)
  QTreeWidget* list() const { return list_; }

 private:
  QTreeWidget* list_;
};

}  // namespace tessaly
