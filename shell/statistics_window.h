// The Statistics window: what the running conversion reads and writes, every
// field a text set through the window services (the bit rate a bar 0..10000).
#pragma once
#include <QDialog>
#include <map>
#include <string>

#include "run/window_services.h"

class QLabel;
class QProgressBar;

namespace tessaly {

class StatisticsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit StatisticsWindow(QWidget* parent);
  void SetText(StatItem item, const std::string& text);
  QString text(StatItem item) const;  // the bar: its position; Info: the whole text
  int bitrateBar() const;

 signals:
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  std::map<StatItem, QLabel*> fields_;
  QProgressBar* bitrate_ = nullptr;
  QString info_;  // Info's whole text (the field may show it cut)
};

}  // namespace tessaly
