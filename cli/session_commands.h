// The headless driver's ini and session commands: settings, save-session, session.
#pragma once
#include <optional>

#include "cli/options.h"

namespace tessaly {

struct Engine;
class ConsoleWindow;

// tessaly-cli settings: the eighteen ini lines, Resize_Function, Luminance and
// Picture_Size of what a run would use; -o FILE also writes them as the ini.
int RunSettingsCommand(const CliOptions& o);
// tessaly-cli save-session -o BASE: BASE.tsn with the sources, the range and the settings.
int RunSaveSessionCommand(const CliOptions& o);

// tessaly-cli session FILE: loads the session into `e`. Without a run option the
// first picture is decoded and reported here, and the exit status is returned. With
// --avi, --preview or --project, `o` becomes the avi, decode or project command on the
// session's base name and nothing is returned: the driver runs it as its own.
std::optional<int> StartSession(Engine& e, ConsoleWindow& window, CliOptions& o);

}  // namespace tessaly
