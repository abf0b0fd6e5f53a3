// The project file: the source list, the decoding settings and one line per group
// of pictures with the file and sector of its I picture and the field flags of
// every picture in display order.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace tessaly {

struct Engine;

// The file is written under a temporary name beside `path` and renamed to it when
// the run ends, so that a run that fails before the header leaves an existing
// project as it was. The lock on `path` keeps a second run off it meanwhile.
struct ProjectWriter {
  std::FILE* file = nullptr;
  std::string path;
  std::string temp_path;
  int lock_fd = -1;
  bool created_path = false;  // `path` did not exist: made empty to hold the lock
  bool header_written = false;
  bool count_only = false;   // walk as if writing, keep only the counts
  int64_t groups = 0;        // "7" lines written
  int64_t values = 0;        // field-flag values written
  bool write_failed = false;
};

// Creates "<base>.tpj" ("w+", replacing an existing file when the run has written
// its header). Empty string on success.
std::string CreateProjectFile(Engine& e, const std::string& base);
void WriteProjectHeader(Engine& e);
void WriteProjectPicture(Engine& e);
void WriteProjectEnd(Engine& e);
// Closes the file and renames it into place when its header was written and all of
// it reached the disk; false when anything written was lost (the earlier file at
// that name is then kept).
bool CloseProjectFile(Engine& e);

struct LoadProjectResult {
  bool opened = false;        // the project file could be read
  bool sources_opened = false;
  std::string error;
};

// Restores the source list, the settings and the marked range, and prepares a
// FirstPicture run (the caller starts it when sources_opened is true).
LoadProjectResult LoadProject(Engine& e, const std::string& path);

}  // namespace tessaly
