// The frame-serving plug-in's registration: the stored value "Tessaly" of the
// organisation "VFPlugin", set to the full path of "Tessaly.vfp" when that file
// exists in the current directory.
#pragma once

class QAction;

namespace tessaly {

// Registers when the plug-in is there and checks `item` then; true when registered.
bool RegisterFrameServing(QAction* item);

}  // namespace tessaly
