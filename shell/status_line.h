// The status line under the strip: how the last run ended (its outputs, "Stopped",
// the failure) or the last snapshot on the left, the shown picture's frame number
// and time and the marked range on the right.
#pragma once
#include <QStatusBar>

class QLabel;

namespace tessaly {

class StatusLine : public QStatusBar {
  Q_OBJECT
 public:
  explicit StatusLine(QWidget* parent);
  void SetPosition(const QString& text);
  QString position() const;
  // Stays until the next report.
  void Report(const QString& text);
  QString report() const { return currentMessage(); }

 private:
  QLabel* position_ = nullptr;
};

}  // namespace tessaly
