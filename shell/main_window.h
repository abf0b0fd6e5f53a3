// The main window: the picture area at the output size, the 30-pixel strip with
// the trackbar and the buttons "[", "<", ">", "]", the menus and their commands.
// Commands only prepare the engine and start runs; what a run does is the engine's.
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "output/snapshot.h"
#include "run/window_services.h"
#include "shell/qt_window_services.h"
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
class TrackBar;

// Command ids of the menu items and buttons.
enum Command : int {
  kCmdOpen = 32771, kCmdSaveAvi = 32776, kCmdSaveAvi2Pass = 32848, kCmdProcessWav = 32796,
  kCmdLoadProject = 32774, kCmdSaveProject = 32772, kCmdLoadSession = 32846, kCmdSaveSession = 32847,
  kCmdStop = 32778, kCmdExit = 104,
  kCmdIdctMmx = 32789, kCmdIdctSseMmx = 32836, kCmdIdctSse2Mmx = 32849, kCmdIdctFloat = 32790,
  kCmdIdctReference = 32791,
  kCmdFieldNone = 32826, kCmdForcedFilm = 32785, kCmdSwapFields = 32827,
  kCmdRgb = 32783, kCmdYuv = 32784, kCmdPcScale = 32822, kCmdTvScale = 32821,
  kCmdLuminance = 32824, kCmdClipResize = 32834,
  kCmdNoAudio = 32803, kCmdTrack1 = 32804,  // .. 32811 "Track 8"
  kCmdChannelAuto = 32815, kCmdChannelDolby = 32812, kCmdChannelMpeg = 32813, kCmdChannelPcm = 32814,
  kCmdAc3Demux = 32817, kCmdAc3DemuxAll = 32818, kCmdAc3Decode = 32816, kCmdAc3BeSweet = 32850,
  kCmdDrcOff = 32828,  // .. 32831 "Heavy"
  kCmdDownmix = 32825, kCmdPreScale = 32835,
  kCmdMpaDemux = 32819, kCmdMpaDemuxAll = 32820,
  kCmdSrcOff = 32797,  // .. 32801 "UltraHigh"
  kCmdNormalization = 32802,
  kCmdPriorityHigh = 32780, kCmdPriorityNormal = 32781, kCmdPriorityLow = 32782,
  kCmdPause = 32777, kCmdPreview = 32775, kCmdStatistics = 32786, kCmdDisplay = 32779, kCmdSaveBmp = 32823,
  kCmdOverlay = 32787, kCmdVfapi = 32788, kCmdAbout = 103, kCmdHomepage = 32795,
  kCmdMarkStart = 1, kCmdStepBack = 2, kCmdStepForward = 3, kCmdMarkEnd = 4,
  // This program's own: the picture's size.
  kCmdViewActual = 40001, kCmdViewFit = 40002, kCmdViewHalf = 40003,
};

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
  QMenu* videoMenu() const { return video_menu_; }
  QMenu* audioMenu() const { return audio_menu_; }
  QDialog* clipResizeDialog() const { return clip_resize_; }
  QDialog* luminanceDialog() const { return luminance_; }
  QDialog* normalizationDialog() const { return normalization_; }
  QtWindowServices& services() { return services_; }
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
  void SetToolsEnabled(bool on);  // the tool dialogs and the Video menu
  void BuildMenus();
  QAction* AddCommand(QMenu* menu, const QString& text, int command, std::function<void()> effect,
                      const QList<QKeySequence>& keys = {});
  QAction* AddRadio(QMenu* menu, QActionGroup* group, const QString& text, int command, int* field, int value,
                    std::function<void()> after = {});
  void Execute(int command);

  // Runs `command` now when no worker runs, else as soon as it has ended (a
  // command never blocks the window thread on the worker).
  void WhenIdle(std::function<void()> command);
  void StartRunNow();
  // Preview, Save AVI, Save Project, Pre-Scale Decision, a session's run: the
  // running state, the Statistics window, a FullRange run.
  void StartFullRange(int display);
  void PollWorker();
  void EnterRunningState();
  void ShowStatistics();  // afresh when already open
  void CloseStatistics();
  void PlaceStatistics();
  void CloseToolDialogs();
  void OpenToolDialog(QPointer<QDialog>& dialog);  // one of the three members below
  // After a session or project was loaded: open ones show the new values.
  void RecreateToolDialogs();
  // Process WAV through its dialogs (for a dropped file, or from the File List),
  // then its worker.
  void ProcessWav(const std::string& wav);
  void UpdateIdleState();

  // A new source list (File List, drop): per-source state reset, window back to
  // 320 x 240, then a FirstPicture run when it is not empty.
  void StartOpenedSources();
  void ResetForNewSources(bool reset_picture_settings);
  void OpenSourceSeries(const std::string& first);

  // Commands.
  void Open();
  void SaveAvi();
  void SaveProject();
  void LoadProjectFile(const std::string& path);
  void LoadSessionFile(const std::string& path);
  void SaveSessionFile();
  void Preview();
  void PreScale();
  void Exit();
  void Step(int mode);
  void Mark(bool start);
  void SeekTo(int position);
  void SaveBmp();
  void SetColorSpace(int store_flag);
  void SetPriority(int value);

  Engine& e_;
  QtWindowServices services_;
  SnapshotCopy snapshot_;

  PictureView* picture_ = nullptr;
  TrackBar* trackbar_ = nullptr;
  QPushButton* buttons_[4] = {};
  QWidget* strip_ = nullptr;
  QSize picture_pixels_{320, 240};  // the output size last laid out for
  double picture_aspect_ = 0;
  QMenu* video_menu_ = nullptr;
  QMenu* audio_menu_ = nullptr;
  std::map<int, QAction*> actions_;
  QPointer<StatisticsWindow> statistics_;
  QPointer<QDialog> clip_resize_, luminance_, normalization_;

  QTimer exit_timer_;
  QTimer poll_timer_;
  std::function<void()> pending_;
  bool running_state_ = false;
  bool exit_requested_ = false;  // Exit was chosen: close once no worker runs
  bool closing_ = false;
  int beeps_ = 0;
  std::vector<std::string> messages_;
  CompressorChoice last_choice_;
};

}  // namespace tessaly
