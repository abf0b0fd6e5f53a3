/*
 * Shows two texts that do not disturb each other: a report is a message without a timeout, the
 * position a permanent label that messages do not cover.
 */
#include "shell/status_line.h"

#include <QLabel>

namespace tessaly {

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent) {
  setObjectName("statusLine");
  setSizeGripEnabled(true);
  position_ = new QLabel(this);
  position_->setObjectName("position");
  addPermanentWidget(position_);
}

void StatusLine::SetPosition(const QString& text) { position_->setText(text); }
QString StatusLine::position() const { return position_->text(); }
void StatusLine::Report(const QString& text) { showMessage(text); }

}  // namespace tessaly
