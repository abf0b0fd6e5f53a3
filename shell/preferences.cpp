#include "shell/preferences.h"

#include <QSettings>

#include "platform/cpu.h"

namespace tessaly {

namespace {

QSettings Store() { return QSettings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly")); }

}  // namespace

bool FullSpeedPreview() { return Store().value("Preview/full_speed", false).toBool(); }

void SetFullSpeedPreview(bool on) { Store().setValue("Preview/full_speed", on); }

std::string StoredCpuCap() {
  const std::string tier = Store().value("Processor/cap", QString()).toString().toStdString();
  CpuTier t;
  return ParseCpuTier(tier, &t) ? tier : std::string();  // an edited value of no tier: no cap
}

void SetStoredCpuCap(const std::string& tier) {
  QSettings s = Store();
  if (tier.empty()) s.remove("Processor/cap");
  else s.setValue("Processor/cap", QString::fromStdString(tier));
}

}  // namespace tessaly
