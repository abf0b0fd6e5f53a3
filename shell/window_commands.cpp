// The main window's commands: what each menu item, button and drop does. A command
// changes the front end's settings or the source list, or builds a run request and
// hands it to the run controller; none waits for the worker.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

#include "input/audio_scan.h"
#include "output/frame_output.h"
#include "output/resize/resize.h"
#include "platform/priority.h"
#include "project/ini_file.h"
#include "project/session_file.h"
#include "run/commands.h"
#include "run/engine.h"
#include "run/output_names.h"
#include "shell/container_choices.h"
#include "shell/dialogs/about_dialog.h"
#include "shell/dialogs/clip_resize_dialog.h"
#include "shell/dialogs/dvd_title_dialog.h"
#include "shell/dialogs/help_dialog.h"
#include "shell/dialogs/go_to_dialog.h"
#include "shell/dialogs/programme_dialog.h"
#include "shell/dialogs/normalization_dialog.h"
#include "shell/file_dialogs.h"
#include "shell/file_list_dialog.h"
#include "shell/main_window.h"
#include "shell/overwrite_question.h"
#include "shell/picture_view.h"
#include "shell/preferences.h"
#include "shell/source_names.h"
#include "shell/status_line.h"
#include "shell/stored_settings.h"
#include "shell/tool_dialogs.h"
#include "shell/trackbar.h"

namespace tessaly {

namespace {

// True for whatever stat() can reach, folders included. A failure of any kind counts as absent, so
// a dangling symbolic link does too.
bool FileExists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

// Where snapshots go, with a trailing "/": the user's pictures folder (as
// xdg-user-dir PICTURES names it), else ~/Pictures, else the home folder.
std::string PicturesFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::home().filePath("Pictures");
  if (!QFileInfo(folder).isDir()) folder = QDir::homePath();
  const std::string path = QDir(folder).absolutePath().toStdString();
  // Only a root folder already ends in "/": "/" stays as it is, while "/home/a" becomes
  // "/home/a/".
  return path.ends_with('/') ? path : path + "/";
}

}  // namespace

std::string MainWindow::FirstSource() const { return e_.sources.names.empty() ? std::string() : e_.sources.names[0]; }

// ---- runs

void MainWindow::StartRun(const RunRequest& request) {
  // The tool dialogs and the Video menu show what the next run takes: they wait
  // for the end of every run, a first picture or a step included.
  SetToolsEnabled(false);
  // Copied so that a pending resizers_stale_ can be added. Clearing the flag makes this one run do
  // the discard that SetColorSpace() had to put off; later runs discard only if their own request
  // says so.
  RunRequest r = request;
  r.discard_resizers = r.discard_resizers || resizers_stale_;
  resizers_stale_ = false;
  runs_.Start(r);
}

// Common start of the runs that lock the window, such as Save AVI, Preview and the pre-scale run.
// The lock comes before the start, so no other command can slip in between; OnRunEnded() lifts it.
void MainWindow::StartFullRange(RunRequest request) {
  request.mode = kFullRange;
  request.discard_resizers = true;
  EnterRunningState();
  ShowStatistics();
  StartRun(request);
}

void MainWindow::OnRunControllerEnded() {
  if (!running_state_) SetToolsEnabled(true);  // a full range's end restores them itself
  // The worker has been joined: what it left is read here.
  status_->SetPosition(QString::fromStdString(PositionText(e_)));
  // Other runs leave the track texts as they are; ResetForNewSources() takes the descriptions away
  // again.
  if (e_.run.run_mode == kFirstPicture && e_.run.first_i) ShowAudioTracks(true);
  if (!e_.run.end_report.empty()) {
    status_->Report(QString::fromStdString(e_.run.end_report));
    // Cleared once shown, so the end of a later run does not repeat it.
    e_.run.end_report.clear();
  }
}

// A dialog that does not exist is a null QPointer and is skipped. The Video menu needs an open
// source as well, so `on` alone does not enable it.
void MainWindow::SetToolsEnabled(bool on) {
  for (QPointer<QDialog>* d : {&clip_resize_, &luminance_, &normalization_})
    if (*d) (*d)->setEnabled(on);
  video_menu_->setEnabled(on && e_.run.source_open != 0 && e_.sources.count() > 0);
}

// Locks the window for a full range. The disabled trackbar doubles as a flag: Preview(),
// PreScale(), Step(), the Go To commands and SeekTo() test it and start nothing while it is off.
// UpdateIdleState() sets the menus, buttons and trackbar again.
void MainWindow::EnterRunningState() {
  running_state_ = true;
  for (int c : {kCmdOpen, kCmdOpenDvd, kCmdSaveAvi, kCmdLoadProject, kCmdSaveProject, kCmdLoadSession, kCmdSaveSession,
                kCmdProcessWav})
    action(c)->setEnabled(false);
  action(kCmdStop)->setEnabled(true);
  setAcceptDrops(false);
  trackbar_->setEnabled(false);
  for (QPushButton* b : buttons_) b->setEnabled(false);
  video_menu_->setEnabled(false);
  audio_menu_->setEnabled(false);
  CloseToolDialogs();
}

void MainWindow::UpdateIdleState() {
  // Both tests count: after a failed open the list is empty, and the commands that need a picture
  // go grey whatever source_open says.
  const bool open = e_.run.source_open != 0 && e_.sources.count() > 0;
  for (int c : {kCmdOpen, kCmdOpenDvd, kCmdLoadProject, kCmdLoadSession}) action(c)->setEnabled(true);
  for (int c : {kCmdSaveAvi, kCmdSaveProject, kCmdSaveSession}) action(c)->setEnabled(open);
  action(kCmdProcessWav)->setEnabled(e_.sources.count() == 0);
  // SaveBmp() does nothing for another Store_Flag, so the item follows it here and in
  // SetColorSpace().
  action(kCmdSaveBmp)->setEnabled(open && e_.settings.Store_Flag == kStoreRgb);
  action(kCmdStop)->setEnabled(false);
  video_menu_->setEnabled(open);
  // Without sources the Audio menu holds what Process WAV uses (48 -> 44.1KHz, Normalization).
  audio_menu_->setEnabled(open || e_.sources.count() == 0);
  trackbar_->setEnabled(open);
  for (QPushButton* b : buttons_) b->setEnabled(open);
}

// Unlocks the window, then settles what was being opened. The name in pending_recent_ enters the
// recent files only if the first picture run reports no failure; it is cleared either way, so a
// later open cannot inherit it.
void MainWindow::OnRunEnded() {
  running_state_ = false;
  UpdateIdleState();
  if (e_.run.run_mode == kFirstPicture) {
    const std::string why = OpenFailure(e_);
    if (!why.empty()) ShowMessage(why, "Error", MessageIcon::Error);
    else if (!pending_recent_.isEmpty()) AddRecentFile(pending_recent_);
    pending_recent_.clear();
    RefreshRecentMenu();
    // Put off until idle, because accepting a programme starts another run.
    if (e_.stream_type == kTransport && !e_.run.first_i) runs_.WhenIdle([this] { OfferProgrammes(); });
  }
  // PreScale() unchecked the item when it was chosen; the result the run left is shown now.
  action(kCmdPreScale)->setChecked(e_.audio.pre_scale_checked);
}

// ---- sources

bool MainWindow::ProgrammeChoiceFollows(const std::string& message) const {
  // Read while the worker waits for the message to be answered.
  return e_.stream_type == kTransport && !e_.run.unattended && !ProgramChoices(e_.ts_tables).empty() &&
         message == NoVideoMessage(e_.ts_tables, e_.demux.ts_video_pid);
}

// Tests its conditions again, since the sources may have changed while the call waited for idle.
// An accepted programme fixes the video and audio PIDs, turns the automatic choice off and takes
// the same sources through their first picture once more.
void MainWindow::OfferProgrammes() {
  if (e_.stream_type != kTransport || e_.run.first_i || e_.run.unattended || e_.sources.count() == 0) return;
  const std::vector<TsProgramChoice> choices = ProgramChoices(e_.ts_tables);
  if (choices.empty()) return;
  ProgrammeDialog dialog(choices, QString::fromStdString(e_.run.fatal_error), this);
  if (dialog.exec() != QDialog::Accepted) return;
  const TsProgramChoice& c = choices[size_t(dialog.chosen())];
  e_.settings.MPEG2_Transport_PID[0] = c.video_pid;
  e_.settings.MPEG2_Transport_PID[1] = c.audio_pid;
  e_.settings.transport_pid_auto = false;
  StartOpenedSources();
}

// Brings the window back to its state without a picture, after a failed open as well as before a
// new first picture. Projects and sessions pass false: they are loaded before this call, and a
// reset would overwrite the luminance, picture size and aspect values as loading left them.
void MainWindow::ResetForNewSources(bool reset_picture_settings) {
  if (reset_picture_settings) {
    e_.settings.Luminance = LuminanceValues{};
    e_.settings.Picture_Size = PictureSize{};
    e_.aspect_preset = kAspectAutomatic;
  }
  e_.audio.pre_scale_gain = 1.0;
  e_.audio.pre_scale_checked = false;
  action(kCmdPreScale)->setChecked(false);
  DiscardResizers(e_.frame_output.resizers);
  {
    // The extra block releases the lock right after the clear, before the widgets are touched.
    std::lock_guard<std::mutex> lock(snapshot_.mutex);
    snapshot_.pixels.clear();
  }
  picture_->Clear();
  setWindowTitle(tr("Tessaly"));
  trackbar_->setValue(0);
  trackbar_->SetSelection(0, 0);
  trackbar_->SetTicks({});
  LayoutForPicture(320, 240);
  ShowAudioTracks(false);
  UpdateIdleState();
}

void MainWindow::ShowAudioTracks(bool described) {
  const AudioTrackTexts texts = described ? DescribeAudioTracks(e_) : AudioTrackTexts{};
  for (int t = 0; t < 8; ++t) {
    // Needs eight consecutive command ids: t = 2 is kCmdTrack1 + 2, shown as "Track 3". The
    // description is filled in by the last arg(), so a "%1" inside it stays as it is.
    QAction* item = action(kCmdTrack1 + t);
    if (!described) item->setText(tr("Track %1").arg(t + 1));
    else if (texts[size_t(t)].empty()) item->setText(tr("Track %1 (none in the first seconds)").arg(t + 1));
    else item->setText(tr("Track %1: %2").arg(t + 1).arg(QString::fromStdString(texts[size_t(t)])));
  }
}

// Takes the sources in the list to their first picture. The list is rebuilt before the reset,
// because the reset enables commands by its count. An empty list ends here with the window
// cleared.
void MainWindow::StartOpenedSources() {
  RebuildSourceList(e_);
  ResetForNewSources(true);
  if (e_.sources.count() == 0) return;
  // A name that OpenSourceSeries() has already noted stays; otherwise the first source stands for
  // the whole list.
  if (pending_recent_.isEmpty()) RememberOpened(e_.sources.names[0]);
  PrepareOpenedSources(e_);
  RunRequest r = runs_.Request(kFirstPicture);
  r.outputs.display = true;
  StartRun(r);
}

// Replaces the sources with a numbered series that begins at `first`. Adding stops at the first
// file refused: if the third of five fails, the first two are opened without a message. Only when
// not even one could be added is the reason shown.
void MainWindow::OpenSourceSeries(const std::string& first) {
  CloseSources(e_.sources);
  std::string why;
  for (const std::string& n : NumberedSeries(first, SuccessorRule::Drop, FileExists, kMaxSources))
    if (!AddSource(e_.sources, n, &why)) break;
  if (e_.sources.count() == 0) {
    RebuildSourceList(e_);
    ResetForNewSources(true);
    ShowMessage(CannotOpenMessage(first, why), "Error", MessageIcon::Error);
    return;
  }
  RememberOpened(first);
  StartOpenedSources();
}

void MainWindow::Open(int) {
  runs_.WhenIdle([this] {
    // The dialog works on the engine's own source list, which is why it opens only once no run is
    // active.
    FileListDialog dialog(e_.sources, this);
    connect(&dialog, &FileListDialog::openFailed, this,
            [this](const QString& why) { ShowMessage(why.toStdString(), "Error", MessageIcon::Error); });
    if (dialog.exec() == QDialog::Accepted) StartOpenedSources();
  });
}

void MainWindow::OpenDvd(int) {
  // It opens where the last DVD was chosen (the folder holding it).
  const QString folder = QFileDialog::getExistingDirectory(this, tr("Open DVD"), LastFolder("OpenDvd"));
  // absolutePath() drops the last part: choosing /films/one stores /films. A cancelled dialog
  // returns an empty string and changes nothing.
  if (!folder.isEmpty()) RememberFolder("OpenDvd", QFileInfo(folder).absolutePath());
  if (!folder.isEmpty()) runs_.WhenIdle([this, folder] { OpenDvdFolder(folder.toStdString()); });
}

void MainWindow::OpenDvdFolder(const std::string& folder) {
  auto dvd = std::make_shared<DvdStructure>();
  std::string error;
  // Reading the structure and choosing a title come before anything is opened, so an error or a
  // cancel up to there leaves the present sources and window alone.
  if (!ReadDvdStructure(folder, dvd.get(), &error)) {
    ShowMessage(error, "Error", MessageIcon::Error);
    return;
  }
  DvdTitleDialog dialog(*dvd, this);
  if (dialog.exec() != QDialog::Accepted || dialog.chosenTitle() == 0) return;
  const bool opened = OpenDvdTitle(e_, dvd, dialog.chosenTitle(), &error);
  // Reset even when the title failed to open, so the window does not go on showing the previous
  // source.
  ResetForNewSources(true);
  if (!opened) {
    ShowMessage(error, "Error", MessageIcon::Error);
    return;
  }
  PrepareOpenedDvdTitle(e_);
  RememberOpened(folder);
  // Has to follow ResetForNewSources(), which removes the ticks.
  trackbar_->SetTicks(DvdChapterTicks(e_));
  RunRequest r = runs_.Request(kFirstPicture);
  r.outputs.display = true;
  StartRun(r);
}

void MainWindow::OpenDroppedFile(const std::string& path) {
  // The path is captured by value, as the task may run after this call has returned.
  runs_.WhenIdle([this, path] {
    if (HasExtension(path, ".tpj")) {
      LoadProjectFile(path);
      if (e_.sources.count() > 0) return;
    } else if (HasExtension(path, ".tsn")) {
      LoadSessionFile(path);
      if (e_.sources.count() > 0) return;
    } else if (HasExtension(path, ".wav")) {
      // A WAV file goes no further than this: with a source open the drop is ignored, and it is
      // not tried as a video source.
      if (!e_.run.source_open) ProcessWav(path);
      return;
    } else if (!DvdFolderOf(path).empty()) {
      OpenDvdFolder(path);
      return;
    }
    OpenSourceSeries(path);
  });
}

// ---- files

void MainWindow::SaveAvi(int) {
  if (runs_.active() || !e_.run.source_open) return;
  int container = e_.settings.Output_Container;  // AVI, Matroska or MP4: the dialog's filter
  const std::string base = AskFileName(this, FileKind::SaveAvi, &container, FirstSource());
  if (base.empty()) return;
  // The new container is tried on a copy, so declining to replace files leaves the settings
  // unchanged. A refusal over the audio does keep the container, and the user can then change the
  // audio choice to suit it.
  Settings chosen = e_.settings;
  chosen.Output_Container = container;
  if (const std::string refused = AudioChoiceRefusal(chosen, true); !refused.empty()) {
    e_.settings.Output_Container = container;
    ShowMessage(refused, "Error", MessageIcon::Error);
    return;
  }
  // Checked with the copy, because the names to look for are those of the container just chosen.
  if (!ConfirmReplace(this, ExistingRunOutputs(chosen, base, false))) return;
  runs_.WhenIdle([this, base, container] {
    e_.settings.Output_Container = container;  // kept by the ini and sessions
    RunRequest r = runs_.Request(kFullRange);
    r.outputs.avi_output = true;
    r.avi_base = r.audio_base = base;
    StartFullRange(r);
  });
}

void MainWindow::SaveProject(int) {
  if (runs_.active() || !e_.run.source_open) return;
  // Unlike in SaveAvi(), the file dialog cannot change the container here, so a refusal can be
  // given before a name is asked for.
  if (const std::string refused = AudioChoiceRefusal(e_.settings, false); !refused.empty()) {
    ShowMessage(refused, "Error", MessageIcon::Error);
    return;
  }
  const std::string base = AskFileName(this, FileKind::SaveProject, nullptr, FirstSource());
  if (base.empty() || !ConfirmReplace(this, ExistingRunOutputs(e_.settings, base, true))) return;
  runs_.WhenIdle([this, base] {
    // The project file is made before the run; if that fails, the error is shown and no run
    // starts.
    if (std::string error = CreateProjectFile(e_, base); !error.empty()) {
      ShowMessage(error, "Error", MessageIcon::Error);
      return;
    }
    RunRequest r = runs_.Request(kFullRange);
    r.outputs.project_writing = true;  // the audio is named after the project file
    StartFullRange(r);
  });
}

void MainWindow::AskLoadProject(int) {
  const std::string name = AskFileName(this, FileKind::OpenProject);
  if (!name.empty()) LoadProjectFile(name);
}

void MainWindow::LoadProjectFile(const std::string& path) {
  runs_.WhenIdle([this, path] {
    // Loading comes first, then the window follows: the reset keeps the picture settings, open
    // tool dialogs are made anew and the menus take the loaded values.
    const LoadProjectResult r = LoadProject(e_, path);
    ResetForNewSources(false);
    RecreateToolDialogs();
    ApplySettingsToMenus(e_);
    if (!r.error.empty()) ShowMessage(r.error, "Error", MessageIcon::Error);
    // An error and opened sources do not exclude each other: the message may be shown and the
    // first picture still run.
    if (!r.sources_opened) return;
    RememberOpened(path);
    RunRequest request = runs_.Request(kFirstPicture);
    request.outputs.display = true;
    StartRun(request);
  });
}

void MainWindow::AskLoadSession(int) {
  const std::string name = AskFileName(this, FileKind::OpenSession);
  if (!name.empty()) LoadSessionFile(name);
}

void MainWindow::LoadSessionFile(const std::string& path) {
  runs_.WhenIdle([this, path] {
    // Noted before the run starts, because the run's end reads pending_recent_. If the session
    // starts no run, the name is dropped again.
    RememberOpened(path);
    if (!RunSession(path, false, false)) pending_recent_.clear();
  });
}

// Loads the session and starts the run it asks for; false means that it asked for none. Both kinds
// of run use the request the session prepared, but only a full range locks the window.
bool MainWindow::RunSession(const std::string& session, bool preview, bool save_avi) {
  const LoadSessionResult r = LoadSession(e_, session, preview, save_avi);
  ResetForNewSources(false);
  RecreateToolDialogs();
  if (r.run == SessionRun::None) return false;
  // The request as the session prepared it (its mode, display and AVI output).
  RunRequest request = CurrentRequest(e_);
  // Only a preview takes its pace from the menu; otherwise the session's own value stands.
  if (preview) request.outputs.paced = !full_speed_preview_;
  if (r.run == SessionRun::FirstPicture) StartRun(request);
  else StartFullRange(request);
  return true;
}

void MainWindow::SaveSessionFile(int) {
  if (runs_.active()) return;
  const std::string base = AskFileName(this, FileKind::SaveSession, nullptr, FirstSource());
  if (base.empty()) return;
  if (FileExists(base + ".tsn") && !ConfirmReplace(this, {base + ".tsn"})) return;
  if (std::string error = SaveSession(e_, base + ".tsn"); !error.empty()) ShowMessage(error, "Error", MessageIcon::Error);
}

void MainWindow::StartProcessWav(int) {
  if (!e_.run.source_open && !runs_.active()) ProcessWav({});
}

// An empty name, as the menu passes it, leads to the File List; a dropped file asks about that
// file alone. An empty job or a declined replacement ends here, before the Statistics window is
// shown.
void MainWindow::ProcessWav(const std::string& wav) {
  WavJob job = AskProcessWav(this, wav, e_.settings);
  if (job.entries.empty() || !ConfirmReplace(this, ExistingWavJobOutputs(job))) return;
  ShowStatistics();
  // The job is moved into the task and out of it again, which needs `mutable`: a lambda's captures
  // are const otherwise.
  runs_.WhenIdle([this, job = std::move(job)]() mutable {
    CloseToolDialogs();  // Normalization's settings are the job's
    runs_.StartWavJob(std::move(job));
  });
}

// Locks and unlocks for a WAV job with one flag: Stop is available exactly while the other items
// listed here are not.
void MainWindow::OnWavJobMenus(bool running) {
  for (int c : {kCmdOpen, kCmdOpenDvd, kCmdProcessWav, kCmdLoadProject, kCmdLoadSession})
    action(c)->setEnabled(!running);
  action(kCmdStop)->setEnabled(running);
  audio_menu_->setEnabled(!running);
}

void MainWindow::SaveBmp(int) {
  if (e_.settings.Store_Flag != kStoreRgb) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own struct, where localtime() would return a buffer shared by the whole
  // process.
  localtime_r(&now, &local);
  const std::string name = SnapshotName(PicturesFolder(), local);
  if (FileExists(name) && !ConfirmReplace(this, {name})) return;
  // Said in the status line either way (a failure writes nothing).
  if (SaveSnapshot(snapshot_, name)) status_->Report(tr("Saved %1").arg(QString::fromStdString(name)));
  else status_->Report(tr("Snapshot not saved: %1 cannot be written").arg(QString::fromStdString(name)));
}

// ---- runs from the menus and the strip

void MainWindow::Preview(int) {
  // A step still showing its picture is waited for.
  if (trackbar_->isEnabled()) runs_.WhenIdle([this] {
      // The trackbar was tested before the wait, so a preview asked for during a full range is
      // dropped, while one asked for during a step follows it.
      RunRequest r = runs_.Request(kFullRange);
      r.outputs.display = true;
      r.outputs.paced = !full_speed_preview_;
      StartFullRange(r);
    });
}

void MainWindow::ToggleFullSpeedPreview(int) {
  // A preview running keeps its pace; the next one takes the choice.
  full_speed_preview_ = action(kCmdFullSpeedPreview)->isChecked();
  SetFullSpeedPreview(full_speed_preview_);
}

void MainWindow::PreScale(int) {
  QAction* item = action(kCmdPreScale);
  item->setChecked(false);  // the decision at the end of the run checks it
  // Chosen at gain 1.0, the command starts a run to find a gain; at another gain, say 1.5, it only
  // goes back to 1.0, unchecked.
  if (e_.audio.pre_scale_gain == 1.0 && e_.run.source_open && trackbar_->isEnabled()) {
    runs_.WhenIdle([this] {
      RunRequest r = runs_.Request(kFullRange);
      r.outputs.pre_scale = true;
      StartFullRange(r);
    });
    return;
  }
  e_.audio.pre_scale_gain = 1.0;
  e_.audio.pre_scale_checked = false;
}

void MainWindow::Stop(int) { runs_.Stop(); }
void MainWindow::Pause(int) { runs_.Pause(); }
void MainWindow::FlipDisplay(int) { e_.run.display = e_.run.display ? 0 : 1; }
void MainWindow::Exit(int) {
  // Open modal dialogs (a file dialog, the compressor choice a run waits for, a
  // question) answer "cancel" first: what they were asked for does not happen.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isModal() && d->isVisible()) d->reject();
  runs_.Exit();
}

// `mode` must be a RunMode value. A step during a run is dropped, not queued, so repeated keys do
// not pile up pictures still to be shown.
void MainWindow::Step(int mode) {
  if (runs_.active() || !trackbar_->isEnabled()) return;
  RunRequest r = runs_.Request(static_cast<RunMode>(mode));
  r.outputs.display = true;
  StartRun(r);
}

void MainWindow::Mark(bool start) {
  // The first button stands for all of them, as they are enabled and disabled together.
  if (runs_.active() || !buttons_[0]->isEnabled()) return;
  if (start ? MarkStart(e_) : MarkEnd(e_)) trackbar_->SetSelection(e_.range.mark_start, e_.range.mark_end);
  status_->SetPosition(QString::fromStdString(PositionText(e_)));
}

void MainWindow::GoToFirst(int) {
  if (runs_.active() || !trackbar_->isEnabled()) return;
  // Moves the handle itself; SeekTo() only starts the run for the position it is given.
  trackbar_->setValue(0);
  SeekTo(0);
}

void MainWindow::GoToLast(int) {
  if (runs_.active() || !trackbar_->isEnabled()) return;
  trackbar_->setValue(trackbar_->maximum());
  SeekTo(trackbar_->maximum());
}

void MainWindow::GoToTime(int) {
  if (runs_.active() || !trackbar_->isEnabled()) return;
  const RunRange& r = e_.range;
  if (r.first_time_code < 0) {
    ShowMessage("The video of this source has no time codes: Go to Time cannot find a picture by its time or number",
                "Go to Time", MessageIcon::Information);
    return;
  }
  // Counted from the source's first picture: with a first time code of 100 and 350 shown, the
  // dialog gets 250. It gets -1 when no shown time code is known.
  const int64_t shown = r.shown_time_code >= 0 ? r.shown_time_code - r.first_time_code : -1;
  GoToDialog dialog(e_.seq.frame_rate, shown, this);
  if (dialog.exec() != QDialog::Accepted || dialog.frame() < 0) return;
  const int64_t frame = dialog.frame();
  runs_.WhenIdle([this, frame] {
    // Tested again, because the window may have been locked or its sources closed while the task
    // waited.
    if (!trackbar_->isEnabled()) return;
    PrepareGoTo(e_, frame);
    RunRequest request = runs_.Request(kSeek);
    request.outputs.display = true;
    StartRun(request);
  });
}

void MainWindow::SeekTo(int position) {
  // Without a started worker there has been no first picture, so a seek does nothing.
  if (!e_.run.worker_started || runs_.active() || !trackbar_->isEnabled()) return;
  PrepareSeek(e_, position);
  RunRequest r = runs_.Request(kSeek);
  r.outputs.display = true;
  StartRun(r);
}

// ---- settings with more to them than their value

void MainWindow::SetColorSpace(int store_flag) {
  // Choosing the present value again must not throw the resizers away or redraw.
  if (e_.settings.Store_Flag == store_flag) return;
  e_.settings.Store_Flag = store_flag;
  action(kCmdSaveBmp)->setEnabled(store_flag == kStoreRgb && e_.run.source_open);
  // The resizers belong to the worker while it runs: the next run discards them.
  if (runs_.active()) {
    // StartRun() picks the flag up. Without a run the resizers are discarded at once and the shown
    // picture is drawn anew.
    resizers_stale_ = true;
    return;
  }
  DiscardResizers(e_.frame_output.resizers);
  RedrawFrame(e_);
}

void MainWindow::SetPriority(int value) {
  // The setting changes only if the system accepts the priority. After a refusal the lines below
  // check the item of the priority still held, not the one just clicked.
  if (SetProcessPriority(value)) e_.settings.Process_Priority = value;
  else services_.SetStatText(StatItem::Info, value == kPriorityHigh ? "High priority refused" : "Priority refused");
  // Indexed by distance from kPriorityHigh, so the three priority values must follow one another
  // in this order: kPriorityHigh gives 0, the next value 1.
  const int commands[] = {kCmdPriorityHigh, kCmdPriorityNormal, kCmdPriorityLow};
  const int p = e_.settings.Process_Priority;
  if (p >= kPriorityHigh && p <= kPriorityLow) action(commands[p - kPriorityHigh])->setChecked(true);
}

void MainWindow::ClearInfo(int) { services_.SetStatText(StatItem::Info, ""); }
void MainWindow::Redraw(int) { RedrawFrame(e_); }

// ---- tool dialogs

void MainWindow::ToggleToolDialog(QPointer<QDialog>& dialog) {
  // Decided by whether the dialog exists, not by whether it can be seen; the QPointer turns null
  // by itself once the dialog is deleted.
  if (dialog) dialog->close();
  else OpenToolDialog(dialog);
}

void MainWindow::ToggleLuminance(int) { ToggleToolDialog(luminance_); }
void MainWindow::ToggleClipResize(int) { ToggleToolDialog(clip_resize_); }
void MainWindow::ToggleNormalization(int) {
  // The click has flipped the check mark, but the mark shows whether normalization is on, not
  // whether its dialog is open, so it is put back.
  action(kCmdNormalization)->setChecked(e_.settings.norm_enabled);
  ToggleToolDialog(normalization_);
}

void MainWindow::OpenToolDialog(QPointer<QDialog>& dialog) {
  // The dialog is told apart by the address of its member, so callers must pass the member itself
  // and not a copy. Any other pointer gets the Normalization dialog.
  if (&dialog == &clip_resize_) {
    auto* d = new ClipResizeDialog(e_, this);
    connect(d, &ClipResizeDialog::changed, this, [this] { PlaceStatistics(); });
    dialog = d;
  } else if (&dialog == &luminance_) {
    dialog = CreateLuminanceDialog(this, e_);
  } else {
    auto* d = new NormalizationDialog(e_.settings, this);
    connect(d, &NormalizationDialog::enabledChanged, action(kCmdNormalization), &QAction::setChecked);
    dialog = d;
  }
  // A dialog opened during a run starts disabled, and SetToolsEnabled() enables it at the end.
  dialog->setEnabled(!runs_.active());
  dialog->show();
  KeepOnScreen(dialog);
}

void MainWindow::RecreateToolDialogs() {
  for (QPointer<QDialog>* d : {&clip_resize_, &luminance_, &normalization_}) {
    if (!*d) continue;
    // Read before the delete and applied after the new dialog is shown, so the replacement stands
    // where the old one was.
    const QPoint at = (*d)->pos();
    delete d->data();
    OpenToolDialog(*d);
    (*d)->move(at);
  }
}

void MainWindow::CloseToolDialogs() {
  // close() on one dialog may clear its QPointer, so each is tested just before its use.
  for (QPointer<QDialog>* d : {&clip_resize_, &luminance_, &normalization_})
    if (*d) (*d)->close();
}

void MainWindow::ShowHomepage(int) { OpenHomepage(); }
void MainWindow::ShowAbout(int) { ShowAboutDialog(this); }

void MainWindow::ShowHelp(int) {
  // A help window that is already open is brought to the front, not made a second time.
  if (!help_) {
    help_ = new HelpDialog(this);
    help_->setAttribute(Qt::WA_DeleteOnClose);
  }
  help_->show();
  help_->raise();
  KeepOnScreen(help_);
}

}  // namespace tessaly
