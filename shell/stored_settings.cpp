#include "shell/stored_settings.h"

#include <mutex>
#include <unistd.h>

#include "run/engine.h"

namespace tessaly {

namespace {
std::mutex g_choice_mutex;
CompressorChoice g_choice;
}  // namespace

const std::string& ProgramDirectory() {
  static const std::string directory = [] {
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer)) return std::string();
    std::string d = buffer;
    if (d.empty() || d.back() != '/') d += '/';
    return d;
  }();
  return directory;
}

void LoadStoredSettings(Engine&) {}
void SaveStoredSettings(Engine&, int, int) {}

bool LoadSessionFile(Engine&, const std::string&, std::string*) { return false; }
bool SaveSessionFile(Engine&, const std::string&) { return false; }

CompressorChoice LastCompressorChoice() {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  return g_choice;
}

void RememberCompressorChoice(const CompressorChoice& choice) {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  g_choice = choice;
}

}  // namespace tessaly
