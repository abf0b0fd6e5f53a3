#include "shell/frame_serving.h"

#include <QAction>
#include <QFileInfo>
#include <QSettings>

#include "shell/stored_settings.h"

namespace tessaly {

bool RegisterFrameServing(QAction* item) {
  if (!QFileInfo(QStringLiteral("Tessaly.vfp")).isFile()) return false;
  QSettings store(QStringLiteral("VFPlugin"), QStringLiteral("VFPlugin"));
  if (!store.isWritable()) return false;
  store.setValue(QStringLiteral("Tessaly"), QString::fromStdString(ProgramDirectory() + "Tessaly.vfp"));
  store.sync();
  if (store.status() != QSettings::NoError) return false;
  if (item) item->setChecked(true);
  return true;
}

}  // namespace tessaly
