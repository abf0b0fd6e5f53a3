// A run over one DVD title: which title it is, and where its cells began in the
// frames of the run (for the chapters).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/dvd_structure.h"

namespace tessaly {

struct Engine;

// The first I picture of a cell that the run passed: the navigation packs' ids
// and the frame at which the cell's first group starts (frames decoded before it).
struct DvdCellMark {
  int vob_id = 0;
  int cell_id = 0;
  int64_t frame = 0;
};

struct DvdRunState {
  int title = 0;  // the title being run, 0 when the sources are no DVD title
  std::shared_ptr<const DvdStructure> structure;
  std::vector<DvdCellMark> cell_marks;  // in the order passed; reset at every run start
};

// Replaces the source list by a title of the DVD in `path` (a folder or its
// VIDEO_TS.IFO; title 0: the longest): the title set's VOB files, the Location
// over exactly the title's sectors. False with `error` (and the list empty) when
// it cannot (no DVD, damaged IFO files, a title that is not one range).
bool OpenDvdTitle(Engine& e, const std::string& path, int title, std::string* error);
bool OpenDvdTitle(Engine& e, std::shared_ptr<const DvdStructure> dvd, int title, std::string* error);

// After OpenDvdTitle, for a first-picture run: the range and the trackbar marks
// of the title (PrepareOpenedSources for its range).
void PrepareOpenedDvdTitle(Engine& e);
// The trackbar values (0..kTrackbarRange) of the title's chapters: where their first cells
// start in the source list.
std::vector<int> DvdChapterTicks(const Engine& e);

// A session or project that names a DVD title over its sources (the title set's
// VOB files): the structure is read again from their folder, for the chapters
// and the streams. Nothing when it cannot be read or does not fit the sources.
void AttachDvdTitle(Engine& e, int title);

// The language (as the IFO gives it, ISO 639-1) of the run's title's audio stream
// with this id (0x80 + n AC-3, 0xC0 + n MPEG audio, 0xA0 + n LPCM); "" when none.
std::string DvdAudioLanguage(const DvdRunState& dvd, int stream_id);

// Called at every I picture: a new cell (by the ids of the last navigation pack)
// gets its mark.
void NoteCellAtIPicture(Engine& e);

// The frame at which each chapter of the run's title starts; -1 for a chapter
// whose first cell the run did not pass.
struct DvdChapterStart {
  int number = 0;
  int64_t frame = -1;
};
std::vector<DvdChapterStart> ChapterStarts(const DvdRunState& dvd);

// The chapters as BASE.chapters.txt holds them: "NUMBER FRAME H:MM:SS.mmm" per
// chapter the run passed.
std::string ChaptersText(const std::vector<DvdChapterStart>& chapters, double frame_rate);

}  // namespace tessaly
