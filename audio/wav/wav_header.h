// The 44-byte PCM WAV header every WAV output starts with, and the two patches
// that complete it: the 44.1 kHz rate and the sizes once the data is known.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>

namespace tessaly {

constexpr int kWavHeaderSize = 44;

// The largest data size the header can declare in whole 4-byte sample frames (the
// RIFF size, data size + 36, is 32-bit).
constexpr int64_t kWavMaxData = (0xFFFFFFFFll - 36) / 4 * 4;

// 16-bit stereo PCM at 48000 Hz with both sizes 0.
std::array<uint8_t, kWavHeaderSize> WavHeader();

// Sample rate 44100 and byte rate 176400 (offsets 24..29); leaves the file
// position at 44. False when the file could not be written.
bool PatchWavRate44k(std::FILE* f);

// Data size at offset 40 and data size + 36 at offset 4 (little-endian, as
// unsigned 32-bit values). False when the file could not be written.
bool PatchWavSizes(std::FILE* f, uint32_t data_size);

// Writes n zero bytes (silence) at the file position, in pieces of 64 KiB; with
// `stop`, a stop request ends it after the current piece. Returns the bytes
// written, or -1 when a write failed.
int64_t WriteWavSilence(std::FILE* f, int64_t n, const std::atomic<int>* stop = nullptr);

// Completes the header for the data that reached the file (flushing first): whole
// sample frames, at most kWavMaxData and at most `written`; a partial frame or
// anything past that is cut off. Returns the data size declared, or -1 when the
// file could not be examined or patched.
int64_t PatchWavToData(std::FILE* f, int64_t written);

}  // namespace tessaly
