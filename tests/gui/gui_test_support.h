// What the offscreen window tests share: files, tessaly-cli, the main window idle
// again, drops.
#pragma once
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include "shell/main_window.h"
#include "shell/trackbar.h"

namespace tessaly::gui_test {

inline const QString kSamples = QStringLiteral(TESSALY_SOURCE_DIR "/samples/");
inline const QString kFixtures = QStringLiteral(TESSALY_SOURCE_DIR "/tests/fixtures/");

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// tessaly-cli with these arguments; its exit status.
inline int Cli(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(TESSALY_CLI), args);
  p.waitForFinished(60000);
  if (p.exitCode() != 0) qWarning() << p.readAllStandardError();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Idle again after a run: the worker has ended and its last updates are shown.
inline bool WaitIdle(MainWindow& w, int ms = 20000) {
  return QTest::qWaitFor([&] { return !w.runActive() && !w.action(kCmdStop)->isEnabled(); }, ms) &&
         QTest::qWaitFor([&] { QCoreApplication::processEvents(); return !w.runActive(); }, 100);
}

// Files dropped on the window, as a person drags them there.
inline void DropFiles(QWidget* w, const QStringList& paths) {
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &drop);
}

}  // namespace tessaly::gui_test
