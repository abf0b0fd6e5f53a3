// The codec library's log, for the programs that want it handled. Without a
// handler the library prints its messages on standard error; InstallCodecLog()
// drops them, except the errors of a compressor's start, which become part of
// that start's message. The front ends call it once at start-up; a program that
// embeds the engine keeps whatever handler it has.
#pragma once

namespace tessaly {

void InstallCodecLog();

}  // namespace tessaly
