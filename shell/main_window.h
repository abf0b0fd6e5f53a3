// The main window: the picture area at the output size, the 30-pixel strip with
// the trackbar and the buttons "[", "<", ">", "]", the menus and their commands.
// Commands change the front end's settings or build a run request for the run
// controller; what a run does is the engine's. The window itself is in
// main_window.cpp, the menu table in menus.cpp, the commands in window_commands.cpp.
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <span>
#include <map>
#include <string>
#include <vector>

#include "output/snapshot.h"
#include "run/window_services.h"
#include "shell/qt_window_services.h"
#include "shell/run_controller.h"
#include "shell/statistics_window.h"
#include "shell/window_fit.h"

class QAction;
class QActionGroup;
class QMenu;
class QPushButton;
class QDialog;

namespace tessaly {

struct Engine;
class PictureView;
class StatisticsWindow;
class StatusLine;
class TrackBar;

// The commands of the menu items and the buttons. The numbered items follow one
// another (kCmdTrack1 + i is "Track i+1", kCmdDrcOff + i and kCmdSrcOff + i the
// i-th of their lists); the four buttons come first, in their order on the strip.
enum Command : int {
  kCmdMarkStart, kCmdStepBack, kCmdStepForward, kCmdMarkEnd,
  kCmdOpen, kCmdLoadProject, kCmdSaveProject, kCmdLoadSession, kCmdSaveSession, kCmdSaveAvi, kCmdSaveAvi2Pass,
  kCmdProcessWav, kCmdSaveBmp, kCmdStop, kCmdExit,
  kCmdIdctMmx, kCmdIdctSseMmx, kCmdIdctSse2Mmx, kCmdIdctFloat, kCmdIdctReference,
  kCmdFieldNone, kCmdForcedFilm, kCmdSwapFields,
  kCmdRgb, kCmdYuv, kCmdPcScale, kCmdTvScale,
  kCmdLuminance, kCmdClipResize,
  kCmdNoAudio, kCmdTrack1, kCmdTrack8 = kCmdTrack1 + 7,
  kCmdChannelAuto, kCmdChannelDolby, kCmdChannelMpeg, kCmdChannelPcm,
  kCmdAc3Demux, kCmdAc3DemuxAll, kCmdAc3Decode, kCmdAc3BeSweet,
  kCmdDrcOff, kCmdDrcHeavy = kCmdDrcOff + 3,
  kCmdDownmix, kCmdPreScale,
  kCmdMpaDemux, kCmdMpaDemuxAll,
  kCmdSrcOff, kCmdSrcUltraHigh = kCmdSrcOff + 4,
  kCmdNormalization,
  kCmdPreview, kCmdPause, kCmdDisplay, kCmdStatistics,
  kCmdPriorityHigh, kCmdPriorityNormal, kCmdPriorityLow,
  kCmdHomepage, kCmdAbout,
  kCmdViewActual, kCmdViewFit, kCmdViewHalf,  // the picture's size
  kCmdOpenDvd,
  kCmdFullSpeedPreview,  // Preview as fast as the pictures decode (a stored choice)
  kCmdGoToFirst, kCmdGoToLast, kCmdGoToTime,
  kCmdCpuBest, kCmdCpuAvx2, kCmdCpuSse2, kCmdCpuPlain,  // the kernels' instruction-set cap
  kCmdHelp,
};

// Gives every item of `menu` and its submenus a mnemonic of its own where the text
// has none (the menu table's texts are the items' names); an action with the
// property "information" (a line to read) gets none.
void AssignMnemonics(QMenu* menu);

struct MenuEntry;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(Engine& engine);
  ~MainWindow() override;

  // Every check mark as the settings say, the process priority following them
  // (the window side of ApplySettingsToMenus).
  void ShowSettings();
  // "/preview" or "/saveavi" with a session file; false when it opened no source.
  bool RunSession(const std::string& session, bool preview, bool save_avi);

  // Replaces the sources by a dropped file (and its successors), or loads a
  // dropped project or session file.
  void OpenDroppedFile(const std::string& path);

  QAction* action(int command) const;
  QPushButton* button(int command) const;  // kCmdMarkStart .. kCmdMarkEnd
  TrackBar* trackbar() const { return trackbar_; }
  PictureView* picture() const { return picture_; }
  StatisticsWindow* statistics() const { return statistics_; }
  StatusLine* statusLine() const { return status_; }
  QMenu* videoMenu() const { return video_menu_; }
  QMenu* audioMenu() const { return audio_menu_; }
  QMenu* recentMenu() const { return recent_menu_; }
  QDialog* clipResizeDialog() const { return clip_resize_; }
  QDialog* luminanceDialog() const { return luminance_; }
  QDialog* normalizationDialog() const { return normalization_; }
  QtWindowServices& services() { return services_; }
  RunController& runs() { return runs_; }
  Engine& engine() { return e_; }
  bool runActive() const;
  // Messages shown (or, offscreen, printed) so far, "Caption: text".
  const std::vector<std::string>& messages() const { return messages_; }
  int beeps() const { return beeps_; }

  // Window-thread ends of the window services.
  void OnTrackbarPosition(int position);
  void OnTrackbarSelection(int start, int end);
  void OnStatText(StatItem item, const std::string& text);
  void OnTitle(const std::string& title);
  // The window for an output picture of width x height with this display aspect
  // (0: square pixels): its pixels when they fit the screen, else scaled.
  void LayoutForPicture(int width, int height, double aspect = 0);
  void SetViewScale(ViewScale scale);
  void OnRunEnded();
  void OnWavJobMenus(bool running);
  void OnBeep();
  void OnFrame();
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon);
  bool ChooseCompressor(const BitmapInfoHeader& input, CompressorChoice& choice);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  friend std::span<const MenuEntry> MenuTable();
  void SetToolsEnabled(bool on);  // the tool dialogs and the Video menu
  void BuildMenus();              // from the table of menus.cpp, with mnemonics
  void BuildMenuItems();
  void Execute(int command);
  void OnRunControllerEnded();

  // Preview, Save AVI, Save Project, Pre-Scale Decision, a session's run: the
  // running state, the Statistics window, a FullRange run of `request`.
  void StartFullRange(RunRequest request);
  // A run of the request with the tool dialogs and the Video menu off until it ends
  // (they show what the next run takes).
  void StartRun(const RunRequest& request);
  void EnterRunningState();
  void ShowStatistics();  // afresh when already open
  void CloseStatistics();
  void ToggleStatistics(int = 0);
  void PlaceStatistics(bool make_room = false);
  void CloseToolDialogs();
  void OpenToolDialog(QPointer<QDialog>& dialog);  // one of the three members below
  void ToggleToolDialog(QPointer<QDialog>& dialog);
  // After a session or project was loaded: open ones show the new values.
  void RecreateToolDialogs();
  // Process WAV through its dialogs (for a dropped file, or from the File List),
  // then its worker.
  void ProcessWav(const std::string& wav);
  void UpdateIdleState();
  // A transport stream whose PIDs carried no video: the programmes of its tables
  // offered; the chosen one's PIDs become MPEG2_Transport_PID and the sources open
  // again. `ProgrammeChoiceFollows` says a message is the one the choice answers.
  void OfferProgrammes();
  bool ProgrammeChoiceFollows(const std::string& message) const;
  // The Track Number items say what the first seconds of the sources hold (after
  // a first picture), or only their numbers (no sources).
  void ShowAudioTracks(bool described);

  // A new source list (File List, drop): per-source state reset, window back to
  // 320 x 240, then a FirstPicture run when it is not empty.
  void StartOpenedSources();
  void ResetForNewSources(bool reset_picture_settings);
  void OpenSourceSeries(const std::string& first);
  std::string FirstSource() const;  // empty without sources: the save dialogs' suggestion

  // Commands (the effects of the menu table; `value` is the item's, where it has one).
  void Open(int = 0);
  // File / Open DVD...: a DVD folder's titles in a dialog, the chosen one opened
  // (its VOB files and its range); a dropped DVD folder or VIDEO_TS.IFO too.
  void OpenDvd(int = 0);
  void OpenDvdFolder(const std::string& folder);
  void SaveAvi(int = 0);
  void SaveProject(int = 0);
  void AskLoadProject(int = 0);
  void AskLoadSession(int = 0);
  void LoadProjectFile(const std::string& path);
  void LoadSessionFile(const std::string& path);
  void SaveSessionFile(int = 0);
  void StartProcessWav(int = 0);
  void Preview(int = 0);
  void PreScale(int = 0);
  void Stop(int = 0);
  void Pause(int = 0);
  void FlipDisplay(int = 0);
  void Exit(int = 0);
  void Step(int mode);
  void Mark(bool start);
  void SeekTo(int position);
  void SaveBmp(int = 0);
  void SetColorSpace(int store_flag);
  void SetPriority(int value);
  void ClearInfo(int = 0);
  void Redraw(int = 0);
  void ToggleLuminance(int = 0);
  void ToggleClipResize(int = 0);
  void ToggleNormalization(int = 0);
  void ShowHomepage(int = 0);
  void ShowAbout(int = 0);
  void ShowHelp(int = 0);  // the README's section on the desktop program

  // Recent files (recent_files.cpp): what a source, project, session or DVD folder
  // was opened from is remembered once its first picture is shown.
  void RefreshRecentMenu();
  void OpenRecent(const QString& path);
  void RememberOpened(const std::string& path) { pending_recent_ = QString::fromStdString(path); }
  void ViewScaleCommand(int scale) { SetViewScale(static_cast<ViewScale>(scale)); }
  void ToggleFullSpeedPreview(int = 0);
  void GoToFirst(int = 0);
  void GoToLast(int = 0);
  void GoToTime(int = 0);
  void CapKernels(int command);
  // The Instruction Set items: the stored cap checked, the tiers above the processor's off.
  void ShowInstructionSets();
  // The keys that step, mark and go to the ends work wherever the main window's
  // commands apply: in the main window and in the Statistics window.
  void AddNavigationKeys();

  Engine& e_;
  QtWindowServices services_;
  RunController runs_;
  SnapshotCopy snapshot_;

  PictureView* picture_ = nullptr;
  TrackBar* trackbar_ = nullptr;
  QPushButton* buttons_[4] = {};
  QWidget* strip_ = nullptr;
  StatusLine* status_ = nullptr;
  QSize picture_pixels_{320, 240};  // the output size last laid out for
  double picture_aspect_ = 0;
  QMenu* video_menu_ = nullptr;
  QMenu* audio_menu_ = nullptr;
  QMenu* recent_menu_ = nullptr;
  QString pending_recent_;  // opened, its first picture not yet shown
  QPointer<QDialog> help_;
  std::map<int, QAction*> actions_;
  QPointer<StatisticsWindow> statistics_;
  QPointer<QDialog> clip_resize_, luminance_, normalization_;

  bool running_state_ = false;
  bool closing_ = false;
  // A colour space changed while a worker ran: the next run builds its resizers afresh.
  bool resizers_stale_ = false;
  int beeps_ = 0;
  std::vector<std::string> messages_;
  CompressorChoice last_choice_;
  bool full_speed_preview_ = false;
  std::vector<QAction*> navigation_keys_;  // added to the Statistics window too
};

}  // namespace tessaly
