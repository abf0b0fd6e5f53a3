// The open and save dialogs: eight kinds, each with its filter and "All Files (*.*)".
#pragma once
#include <functional>
#include <string>

class QWidget;

namespace tessaly {

enum class FileKind { SaveAvi, SaveProject, SaveWav, SaveSession, OpenProject, OpenSources, OpenWav, OpenSession };

// The chosen name, empty when cancelled. Save kinds return it without the kind's
// own extension when the user typed it (the caller appends it). SaveAvi offers
// "AVI File (*.avi)", "Matroska File (*.mkv)" and "MP4 File (*.mp4)": `*filter`
// (Output_Container: 0, 1, 2) is the one shown first and becomes the one chosen
// (a name typed with one of the three extensions chooses that one).
// The dialog opens in the folder its kind last chose (kept in the program's store);
// a save dialog given `source` (the first source's or input's full name) suggests
// its name with the kind's extension, in that folder or else the source's own.
std::string AskFileName(QWidget* parent, FileKind kind, int* filter = nullptr, const std::string& source = {});

// Where the last dialog opened, or would have opened when an answer was set: its
// folder and, for a suggestion, the file name ("/videos/VTS_01_1.avi").
std::string FileDialogStart();

// Answers the dialogs instead of the user (tests): the name as typed, or empty to
// cancel. An empty function restores the dialogs.
void SetFileDialogAnswer(std::function<std::string(FileKind)> answer);

}  // namespace tessaly
