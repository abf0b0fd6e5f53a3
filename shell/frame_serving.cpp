/*
 * Stores the plug-in's absolute path in the settings and counts it as registered once sync() has
 * run and status() shows no error; a null item is allowed.
 */
#include "shell/frame_serving.h"

#include <QAction>
#include <QFileInfo>
#include <QSettings>


namespace tessaly {

bool RegisterFrameServing(QAction* item) {
  const QFileInfo plugin(QStringLiteral("Tessaly.vfp"));
  if (!plugin.isFile()) return false;
  QSettings store(QStringLiteral("VFPlugin"), QStringLiteral("VFPlugin"));
  if (!store.isWritable()) return false;
  store.setValue(QStringLiteral("Tessaly"), plugin.absoluteFilePath());
  store.sync();
  if (store.status() != QSettings::NoError) return false;
  if (item) item->setChecked(true);
  return true;
}

}  // namespace tessaly
