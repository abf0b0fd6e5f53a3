// The About dialog (the icon, name, version and credits) and the home page.
#pragma once
#include <QDialog>

namespace tessaly {

inline constexpr char kHomepageUrl[] = "https://tessaly.org/";

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent);
};

// The credits: the libraries the program uses and their licences.
QString CreditsText();

// Opens kHomepageUrl in the default web browser; false when none could be started.
bool OpenHomepage();

}  // namespace tessaly
