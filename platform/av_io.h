// The codec library's I/O callbacks over an open file descriptor (the opaque
// pointer is an int*), for the container and audio files of platform/.
#pragma once
#include <cstdint>

namespace tessaly {

int AvioWriteFd(void* opaque, uint8_t* buf, int size);
int64_t AvioSeekFd(void* opaque, int64_t offset, int whence);

}  // namespace tessaly
