// "Tessaly Help" (F1): the README's section on the desktop program, as it was when
// the program was built.
#pragma once
#include <QDialog>

class QTextBrowser;

namespace tessaly {

class HelpDialog : public QDialog {
  Q_OBJECT
 public:
  explicit HelpDialog(QWidget* parent);
  QTextBrowser* browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

// The section's text (Markdown).
QString HelpText();

}  // namespace tessaly
