/*
 * Reads and writes two settings in the store that OpenStore() gives, checking the processor cap
 * when it is read, not when it is written.
 */
#include "shell/preferences.h"

#include "platform/cpu.h"
#include "shell/stored_settings.h"

namespace tessaly {

bool FullSpeedPreview() { return OpenStore()->value("Preview/full_speed", false).toBool(); }

void SetFullSpeedPreview(bool on) { OpenStore()->setValue("Preview/full_speed", on); }

std::string StoredCpuCap() {
  const std::string tier = OpenStore()->value("Processor/cap", QString()).toString().toStdString();
  CpuTier t;
  return ParseCpuTier(tier, &t) ? tier : std::string();  // an edited value of no tier: no cap
}

void SetStoredCpuCap(const std::string& tier) {
  const auto s = OpenStore();
  // No cap is stored as a missing key, which reads back as an empty string.
  if (tier.empty()) s->remove("Processor/cap");
  else s->setValue("Processor/cap", QString::fromStdString(tier));
}

}  // namespace tessaly
