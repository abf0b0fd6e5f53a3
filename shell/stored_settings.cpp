/*
 * Keeps the last compressor choice in the user's QSettings. Both functions must use the same
 * organisation, application and key names, or a saved value is not found again.
 */
#include "shell/stored_settings.h"

#include <QSettings>

namespace tessaly {


CompressorChoice LastCompressorChoice() {
  CompressorChoice c;
  QSettings s(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
  const std::string name = s.value("Compressor/name", QString::fromStdString(c.name)).toString().toStdString();
  // A stored name this build does not offer falls back to uncompressed frames.
  if (FindCompressor(name)) c.name = name;
  // Stored values may have been edited: negative numbers and text that is no number become 0.
  c.key_frame_every = std::max(0, s.value("Compressor/key_frame_every", 0).toInt());
  c.data_rate = std::max(0, s.value("Compressor/data_rate", 0).toInt());
  // -1 is a permitted value and the default when nothing is stored; 20000 would become 10000.
  c.quality = std::clamp(s.value("Compressor/quality", -1).toInt(), -1, 10000);
  return c;
}

void RememberCompressorChoice(const CompressorChoice& c) {
  QSettings s(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
  s.setValue("Compressor/name", QString::fromStdString(c.name));
  s.setValue("Compressor/key_frame_every", c.key_frame_every);
  s.setValue("Compressor/data_rate", c.data_rate);
  s.setValue("Compressor/quality", c.quality);
}

}  // namespace tessaly
