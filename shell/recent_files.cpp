// The File menu's recent files: sources, projects, sessions and DVD folders that
// opened, newest first, kept in the desktop program's store.
#include <QAction>
#include <QFileInfo>
#include <QMenu>

#include "run/engine.h"
#include "shell/main_window.h"
#include "shell/source_names.h"
#include "shell/stored_settings.h"

namespace tessaly {

void MainWindow::RefreshRecentMenu() {
  if (!recent_menu_) return;
  recent_menu_->clear();
  const QStringList files = RecentFiles();
  int n = 0;
  for (const QString& path : files) {
    ++n;
    QString shown = path;
    shown.replace('&', "&&");
    QAction* a = recent_menu_->addAction(n < 10 ? QString("&%1 %2").arg(n).arg(shown) : shown);
    a->setData(path);
    connect(a, &QAction::triggered, this, [this, path] { OpenRecent(path); });
  }
  if (files.isEmpty()) {
    recent_menu_->addAction(tr("No Recent Files"))->setEnabled(false);
    return;
  }
  recent_menu_->addSeparator();
  connect(recent_menu_->addAction(tr("&Clear Recent Files")), &QAction::triggered, this, [this] {
    for (const QString& path : RecentFiles()) RemoveRecentFile(path);
    RefreshRecentMenu();
  });
}

void MainWindow::OpenRecent(const QString& path) {
  if (running_state_) return;
  if (!QFileInfo::exists(path)) {
    // Moved or deleted since: said, and no longer offered.
    ShowMessage(CannotOpenMessage(path.toStdString(), "it is no longer there"), "Error", MessageIcon::Error);
    RemoveRecentFile(path);
    RefreshRecentMenu();
    return;
  }
  OpenDroppedFile(path.toStdString());
}

}  // namespace tessaly
