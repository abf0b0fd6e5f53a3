// The project file: the source list, the decoding settings and one line per group
// of pictures with the file and sector of its I picture and the field flags of
// every picture in display order.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tessaly {

struct Engine;
struct PictureInfo;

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
// At the end of the run: the value of the reference frame still held for display.
void WriteProjectHeld(Engine& e, const PictureInfo& info);
void WriteProjectEnd(Engine& e);
// Closes the file and renames it into place when its header was written and all of
// it reached the disk; false when anything written was lost (the earlier file at
// that name is then kept).
bool CloseProjectFile(Engine& e);

struct LoadProjectResult {
  bool opened = false;        // the project file could be read
  bool is_project = false;    // its first line is the magic line
  bool sources_opened = false;
  bool location_read = false; // the Location line was there (else the whole list)
  std::string missing_source; // the source that could not be opened
  std::string error;
};

// One group line: the file and sector of the group's I picture, and where its
// field-flag values start in ProjectGroups::values.
struct ProjectGroupLine {
  int file = 0;
  int64_t sector = 0;
  int64_t first_value = 0;
  int count = 0;
};

// The group lines of a project, for a reader that serves its frames.
struct ProjectGroups {
  std::vector<ProjectGroupLine> lines;
  std::vector<uint8_t> values;  // every field-flags value (0..3), in file order
  std::string completion;       // "FINISHED" or "INTERRUPTED"
  std::string error;            // empty when the lines and the end marker read well
};

// Restores the source list, the settings and the marked range, and prepares a
// FirstPicture run (the caller starts it when sources_opened is true). With
// `groups`, the group lines after the Location line are read into it as well.
LoadProjectResult LoadProject(Engine& e, const std::string& path, ProjectGroups* groups = nullptr);

}  // namespace tessaly
