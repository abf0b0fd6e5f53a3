#include "shell/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include "output/frame_output.h"
#include "output/resize/resize.h"
#include "platform/priority.h"
#include "project/ini_file.h"
#include "project/session_file.h"
#include "run/commands.h"
#include "run/engine.h"
#include "run/output_names.h"
#include "shell/file_dialogs.h"
#include "shell/file_list_dialog.h"
#include "shell/dialogs/about_dialog.h"
#include "shell/dialogs/clip_resize_dialog.h"
#include "shell/dialogs/normalization_dialog.h"
#include "shell/frame_serving.h"
#include "shell/overwrite_question.h"
#include "shell/picture_view.h"
#include "shell/source_names.h"
#include "shell/statistics_window.h"
#include "shell/stored_settings.h"
#include "shell/tool_dialogs.h"
#include "shell/trackbar.h"

namespace tessaly {

namespace {

constexpr int kStrip = 30;  // the control strip below the picture

bool Offscreen() { return QGuiApplication::platformName() == "offscreen"; }

bool FileExists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

}  // namespace

MainWindow::MainWindow(Engine& engine) : e_(engine), services_(this) {
  setWindowTitle("Tessaly");
  setWindowIcon(QIcon(":/tessaly.png"));
  e_.window = &services_;
  e_.output.snapshot = &snapshot_;
  e_.audio.pre_scale_gain = 1.0;

  // The picture over the 30-pixel strip: the trackbar, then the four buttons.
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  picture_ = new PictureView(services_.frame(), central);
  picture_->setMinimumSize(120, 60);
  strip_ = new QWidget(central);
  strip_->setFixedHeight(kStrip);
  column->addWidget(picture_, 1);
  column->addWidget(strip_);
  auto* row = new QHBoxLayout(strip_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  trackbar_ = new TrackBar(strip_);
  trackbar_->setEnabled(false);
  trackbar_->setFixedHeight(kStrip);
  row->addWidget(trackbar_, 1);
  static const char* const kLabels[] = {"[", "<", ">", "]"};
  for (int i = 0; i < 4; ++i) {
    buttons_[i] = new QPushButton(kLabels[i], strip_);
    buttons_[i]->setFixedSize(30, kStrip);
    row->addWidget(buttons_[i]);
    buttons_[i]->setFocusPolicy(Qt::NoFocus);
    buttons_[i]->setEnabled(false);
    const int command = i + 1;
    connect(buttons_[i], &QPushButton::clicked, this, [this, command] { Execute(command); });
  }
  connect(trackbar_, &QSlider::actionTriggered, this, [this](int) {
    // The value is applied after this signal: read it once it is.
    QTimer::singleShot(0, this, [this] { SeekTo(trackbar_->sliderPosition()); });
  });
  connect(trackbar_, &QSlider::sliderReleased, this, [this] { SeekTo(trackbar_->value()); });
  setCentralWidget(central);
  BuildMenus();

  auto key = [this](Qt::Key k, std::function<void()> f) {
    auto* s = new QShortcut(QKeySequence(k), this);
    connect(s, &QShortcut::activated, this, [this, f] {
      if (trackbar_->isEnabled()) f();
    });
  };
  key(Qt::Key_Left, [this] { Execute(kCmdStepBack); });
  key(Qt::Key_Right, [this] { Execute(kCmdStepForward); });
  key(Qt::Key_BracketLeft, [this] { Execute(kCmdMarkStart); });
  key(Qt::Key_BracketRight, [this] { Execute(kCmdMarkEnd); });

  setAcceptDrops(true);
  LayoutForPicture(320, 240);
  RegisterFrameServing(action(kCmdVfapi));

  poll_timer_.setInterval(20);
  connect(&poll_timer_, &QTimer::timeout, this, &MainWindow::PollWorker);
  // Closes the program once an unattended run, or any worker after Exit, has ended.
  exit_timer_.setInterval(1000);
  connect(&exit_timer_, &QTimer::timeout, this, [this] {
    if ((e_.run.auto_exit || exit_requested_) && !runActive()) {
      closing_ = true;
      close();
    }
  });
  exit_timer_.start();
  UpdateIdleState();
}

MainWindow::~MainWindow() {
  // The worker may still be waiting for an answer; it gets "cancel" and ends.
  services_.Shutdown();
  RequestStop(e_);
  WaitForWorker(e_);
  e_.window = &e_.null_window;
  e_.output.snapshot = nullptr;
}

QAction* MainWindow::action(int command) const {
  auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

QPushButton* MainWindow::button(int command) const {
  return command >= 1 && command <= 4 ? buttons_[command - 1] : nullptr;
}

bool MainWindow::runActive() const { return !WorkerEnded(e_); }

QAction* MainWindow::AddCommand(QMenu* menu, const QString& text, int command, std::function<void()> effect,
                                const QList<QKeySequence>& keys) {
  QAction* a = menu->addAction(text);
  if (!keys.isEmpty()) a->setShortcuts(keys);
  a->setShortcutContext(Qt::ApplicationShortcut);
  if (effect) connect(a, &QAction::triggered, this, [effect] { effect(); });
  actions_[command] = a;
  return a;
}

QAction* MainWindow::AddRadio(QMenu* menu, QActionGroup* group, const QString& text, int command, int* field,
                              int value, std::function<void()> after) {
  QAction* a = AddCommand(menu, text, command, [field, value, after] {
    *field = value;
    if (after) after();
  });
  a->setCheckable(true);
  a->setData(value);
  group->addAction(a);
  return a;
}

void MainWindow::BuildMenus() {
  Settings& s = e_.settings;
  QMenuBar* bar = menuBar();

  QMenu* file = bar->addMenu("&File");
  AddCommand(file, "Open", kCmdOpen, [this] { Open(); }, {QKeySequence(Qt::Key_F3), QKeySequence("Ctrl+O")});
  file->addSeparator();
  AddCommand(file, "Load Project", kCmdLoadProject, [this] {
    const std::string name = AskFileName(this, FileKind::OpenProject);
    if (!name.empty()) LoadProjectFile(name);
  });
  AddCommand(file, "Save Project", kCmdSaveProject, [this] { SaveProject(); },
             {QKeySequence(Qt::Key_F4), QKeySequence("Ctrl+S")});
  file->addSeparator();
  AddCommand(file, "Load Session", kCmdLoadSession, [this] {
    const std::string name = AskFileName(this, FileKind::OpenSession);
    if (!name.empty()) LoadSessionFile(name);
  });
  AddCommand(file, "Save Session", kCmdSaveSession, [this] { SaveSessionFile(); });
  file->addSeparator();
  AddCommand(file, "Save AVI", kCmdSaveAvi, [this] { SaveAvi(); });
  AddCommand(file, "Save AVI (2 pass)", kCmdSaveAvi2Pass, {})->setEnabled(false);
  file->addSeparator();
  AddCommand(file, "Process WAV", kCmdProcessWav, [this] {
    if (!e_.run.source_open && !runActive()) ProcessWav({});
  });
  AddCommand(file, "Save BMP", kCmdSaveBmp, [this] { SaveBmp(); }, {QKeySequence(Qt::Key_B)});
  file->addSeparator();
  AddCommand(file, "Stop", kCmdStop, [this] { RequestStop(e_); }, {QKeySequence(Qt::Key_Escape)});
  AddCommand(file, "Exit", kCmdExit, [this] { Exit(); });

  video_menu_ = bar->addMenu("&Video");
  QMenu* idct = video_menu_->addMenu("iDCT Algorithm");
  auto* idct_group = new QActionGroup(this);
  const ProcessorFlags& cpu = e_.cpu;
  // One integer variant, the best this processor runs, beside the two others.
  if (!cpu.sse2 && !cpu.sse_integer) AddRadio(idct, idct_group, "32-bit MMX", kCmdIdctMmx, &s.iDCT_Algorithm, 1);
  if (!cpu.sse2 && cpu.sse_integer)
    AddRadio(idct, idct_group, "32-bit SSE MMX", kCmdIdctSseMmx, &s.iDCT_Algorithm, 2);
  if (cpu.sse2) AddRadio(idct, idct_group, "64-bit SSE2 MMX", kCmdIdctSse2Mmx, &s.iDCT_Algorithm, 5);
  AddRadio(idct, idct_group, "64-bit Floating Point", kCmdIdctFloat, &s.iDCT_Algorithm, 3);
  AddRadio(idct, idct_group, "IEEE-1180 Reference", kCmdIdctReference, &s.iDCT_Algorithm, 4);

  QMenu* field = video_menu_->addMenu("Field Operation");
  auto* field_group = new QActionGroup(this);
  auto clear_info = [this] { services_.SetStatText(StatItem::Info, ""); };
  AddRadio(field, field_group, "None", kCmdFieldNone, &s.Field_Operation, 0, clear_info);
  AddRadio(field, field_group, "Forced FILM", kCmdForcedFilm, &s.Field_Operation, 1, clear_info);
  AddRadio(field, field_group, "Swap Field Order", kCmdSwapFields, &s.Field_Operation, 2, clear_info);

  QMenu* colour = video_menu_->addMenu("Color Space");
  auto* colour_group = new QActionGroup(this);
  for (auto [text, command, value] : {std::tuple{"RGB 24-bit", kCmdRgb, 1}, std::tuple{"YUV 4:2:2", kCmdYuv, 2}}) {
    QAction* a = AddCommand(colour, text, command, [this, value = value] { SetColorSpace(value); });
    a->setCheckable(true);
    colour_group->addAction(a);
  }
  QMenu* scale = video_menu_->addMenu("YUV -> RGB");
  auto* scale_group = new QActionGroup(this);
  auto redraw = [this] { RedrawFrame(e_); };
  AddRadio(scale, scale_group, "PC Scale", kCmdPcScale, &s.YUVRGB_Scale, 1, redraw);
  AddRadio(scale, scale_group, "TV Scale", kCmdTvScale, &s.YUVRGB_Scale, 0, redraw);
  video_menu_->addSeparator();
  auto toggle = [this](QPointer<QDialog>& dialog) {
    if (dialog) dialog->close();
    else OpenToolDialog(dialog);
  };
  AddCommand(video_menu_, "Luminance Filter", kCmdLuminance, [toggle, this] { toggle(luminance_); });
  AddCommand(video_menu_, "Clip && Resize", kCmdClipResize, [toggle, this] { toggle(clip_resize_); });

  audio_menu_ = bar->addMenu("&Audio");
  QMenu* track = audio_menu_->addMenu("Track Number");
  auto* track_group = new QActionGroup(this);
  AddRadio(track, track_group, "Don't process Audio", kCmdNoAudio, &s.Track_Number, 255);
  for (int i = 0; i < 8; ++i)
    AddRadio(track, track_group, QString("Track %1").arg(i + 1), kCmdTrack1 + i, &s.Track_Number, i);
  QMenu* channel = audio_menu_->addMenu("Channel Format");
  auto* channel_group = new QActionGroup(this);
  AddRadio(channel, channel_group, "Auto Select", kCmdChannelAuto, &s.Channel_Format, 0);
  AddRadio(channel, channel_group, "Dolby Digital", kCmdChannelDolby, &s.Channel_Format, 1);
  AddRadio(channel, channel_group, "MPEG Audio", kCmdChannelMpeg, &s.Channel_Format, 2);
  AddRadio(channel, channel_group, "Linear PCM", kCmdChannelPcm, &s.Channel_Format, 3);
  QMenu* dolby = audio_menu_->addMenu("Dolby Digital");
  auto* ac3_group = new QActionGroup(this);
  AddRadio(dolby, ac3_group, "Demux", kCmdAc3Demux, &s.AC3, 1);
  AddRadio(dolby, ac3_group, "Demux All Tracks", kCmdAc3DemuxAll, &s.AC3, 0);
  AddRadio(dolby, ac3_group, "Decode", kCmdAc3Decode, &s.AC3, 2);
  AddRadio(dolby, ac3_group, "Decode/Encode", kCmdAc3BeSweet, &s.AC3, 3);
  dolby->addSeparator();
  QMenu* drc = dolby->addMenu("Dynamic Range Control");
  auto* drc_group = new QActionGroup(this);
  const char* const kDrc[] = {"Off", "Light", "Normal", "Heavy"};
  for (int i = 0; i < 4; ++i) AddRadio(drc, drc_group, kDrc[i], kCmdDrcOff + i, &s.DR_Control, i);
  QAction* downmix = AddCommand(dolby, "Dolby Surround Downmix", kCmdDownmix, {});
  downmix->setCheckable(true);
  connect(downmix, &QAction::toggled, this, [this](bool on) { e_.settings.DS_Downmix = on ? 1 : 0; });
  dolby->addSeparator();
  AddCommand(dolby, "Pre-Scale Decision", kCmdPreScale, [this] { PreScale(); }, {QKeySequence(Qt::Key_F8)})
      ->setCheckable(true);
  QMenu* mpa = audio_menu_->addMenu("MPEG Audio");
  auto* mpa_group = new QActionGroup(this);
  AddRadio(mpa, mpa_group, "Demux", kCmdMpaDemux, &s.MPA, 1);
  AddRadio(mpa, mpa_group, "Demux All Tracks", kCmdMpaDemuxAll, &s.MPA, 0);
  QMenu* src = audio_menu_->addMenu("48 -> 44.1KHz");
  auto* src_group = new QActionGroup(this);
  const char* const kSrc[] = {"Off", "Low", "Mid", "High", "UltraHigh"};
  for (int i = 0; i < 5; ++i) AddRadio(src, src_group, kSrc[i], kCmdSrcOff + i, &s.SRC_Precision, i);
  audio_menu_->addSeparator();
  // The check mark reports Norm_Ratio's enabled flag; the command opens or closes the dialog.
  QAction* normalization = AddCommand(audio_menu_, "Normalization", kCmdNormalization, [this, toggle] {
    action(kCmdNormalization)->setChecked(e_.settings.norm_enabled);
    toggle(normalization_);
  });
  normalization->setCheckable(true);

  QMenu* view = bar->addMenu(tr("V&iew"));
  AddCommand(view, tr("Actual Size (1:1)"), kCmdViewActual, [this] { SetViewScale(ViewScale::Actual); },
             {QKeySequence("Ctrl+1")});
  AddCommand(view, tr("Fit to Window"), kCmdViewFit, [this] { SetViewScale(ViewScale::Fit); },
             {QKeySequence("Ctrl+0")});
  AddCommand(view, tr("Half Size (50%)"), kCmdViewHalf, [this] { SetViewScale(ViewScale::Half); },
             {QKeySequence("Ctrl+2")});

  QMenu* option = bar->addMenu("&Option");
  AddCommand(option, "Preview", kCmdPreview, [this] { Preview(); }, {QKeySequence(Qt::Key_F5)});
  AddCommand(option, "Pause", kCmdPause, [this] { TogglePause(e_); }, {QKeySequence(Qt::Key_Space)});
  AddCommand(option, "Display", kCmdDisplay, [this] { e_.run.display = e_.run.display ? 0 : 1; },
             {QKeySequence(Qt::Key_F7)});
  AddCommand(option, "Statistics", kCmdStatistics, [this] {
    if (statistics_) CloseStatistics();
    else ShowStatistics();
  }, {QKeySequence(Qt::Key_F6)});
  option->addSeparator();
  QMenu* priority = option->addMenu("Process Priority");
  auto* priority_group = new QActionGroup(this);
  const char* const kPriority[] = {"High", "Normal", "Low"};
  const int kPriorityCommand[] = {kCmdPriorityHigh, kCmdPriorityNormal, kCmdPriorityLow};
  for (int i = 0; i < 3; ++i) {
    QAction* a = AddCommand(priority, kPriority[i], kPriorityCommand[i], [this, i] { SetPriority(i + 1); });
    a->setCheckable(true);
    priority_group->addAction(a);
  }

  QMenu* help = bar->addMenu("&Help");
  QMenu* simd = help->addMenu("SIMD Technology");
  for (auto [text, on] : {std::pair{"MMX", cpu.mmx}, std::pair{"SSE MMX", cpu.sse_integer && !cpu.sse2},
                          std::pair{"SSE FPU", cpu.sse_float}, std::pair{"3D Now!", cpu.amd_3dnow}}) {
    QAction* a = simd->addAction(text);
    a->setCheckable(true);
    a->setChecked(on);
    a->setEnabled(false);
  }
  // No overlay here: YUV 4:2:2 frames are converted for display, so YUV preview
  // is always possible.
  QAction* overlay = AddCommand(help, "DDraw Overlay Capable", kCmdOverlay, {});
  overlay->setCheckable(true);
  overlay->setChecked(true);
  AddCommand(help, "VFAPI Plug-In", kCmdVfapi, {})->setCheckable(true);
  for (int c : {kCmdOverlay, kCmdVfapi}) {
    QAction* a = action(c);
    // A report, not a command: a click leaves the check mark as it is.
    connect(a, &QAction::triggered, a, [a](bool checked) { a->setChecked(!checked); });
  }
  help->addSeparator();
  AddCommand(help, "Homepage", kCmdHomepage, [] { OpenHomepage(); });
  AddCommand(help, "About", kCmdAbout, [this] { ShowAboutDialog(this); });
}

void MainWindow::Execute(int command) {
  switch (command) {
    case kCmdMarkStart: Mark(true); break;
    case kCmdMarkEnd: Mark(false); break;
    case kCmdStepBack: Step(kStepBack); break;
    case kCmdStepForward: Step(kStepForward); break;
    default:
      if (QAction* a = action(command); a && a->isEnabled()) a->trigger();
  }
}

void MainWindow::ShowSettings() {
  const Settings& s = e_.settings;
  auto check = [this](std::initializer_list<int> commands, int value) {
    for (int c : commands)
      if (QAction* a = action(c); a && a->data().toInt() == value) a->setChecked(true);
  };
  check({kCmdIdctMmx, kCmdIdctSseMmx, kCmdIdctSse2Mmx, kCmdIdctFloat, kCmdIdctReference}, s.iDCT_Algorithm);
  check({kCmdFieldNone, kCmdForcedFilm, kCmdSwapFields}, s.Field_Operation);
  action(s.Store_Flag == 1 ? kCmdRgb : kCmdYuv)->setChecked(true);
  check({kCmdPcScale, kCmdTvScale}, s.YUVRGB_Scale);
  std::initializer_list<int> tracks = {kCmdNoAudio, kCmdTrack1, kCmdTrack1 + 1, kCmdTrack1 + 2, kCmdTrack1 + 3,
                                       kCmdTrack1 + 4, kCmdTrack1 + 5, kCmdTrack1 + 6, kCmdTrack1 + 7};
  check(tracks, s.Track_Number);
  check({kCmdChannelAuto, kCmdChannelDolby, kCmdChannelMpeg, kCmdChannelPcm}, s.Channel_Format);
  check({kCmdAc3Demux, kCmdAc3DemuxAll, kCmdAc3Decode, kCmdAc3BeSweet}, s.AC3);
  check({kCmdDrcOff, kCmdDrcOff + 1, kCmdDrcOff + 2, kCmdDrcOff + 3}, s.DR_Control);
  action(kCmdDownmix)->setChecked(s.DS_Downmix != 0);
  action(kCmdNormalization)->setChecked(s.norm_enabled);
  check({kCmdMpaDemux, kCmdMpaDemuxAll}, s.MPA);
  check({kCmdSrcOff, kCmdSrcOff + 1, kCmdSrcOff + 2, kCmdSrcOff + 3, kCmdSrcOff + 4}, s.SRC_Precision);
  action(kCmdPreScale)->setChecked(e_.audio.pre_scale_checked);
  SetPriority(s.Process_Priority);
  if (!running_state_) UpdateIdleState();
}

// ---- runs

void MainWindow::WhenIdle(std::function<void()> command) {
  if (!runActive()) {
    command();
    return;
  }
  pending_ = std::move(command);  // the latest command wins
}

void MainWindow::StartRunNow() {
  // The tool dialogs and the Video menu write Settings and the resizers the worker
  // reads: they wait for the end of every run, a first picture or a step included.
  SetToolsEnabled(false);
  StartRun(e_);  // the previous worker has ended: this does not wait
  poll_timer_.start();
}

void MainWindow::SetToolsEnabled(bool on) {
  for (QPointer<QDialog>* d : {&clip_resize_, &luminance_, &normalization_})
    if (*d) (*d)->setEnabled(on);
  video_menu_->setEnabled(on && e_.run.source_open != 0 && e_.sources.count() > 0);
}

void MainWindow::PollWorker() {
  if (runActive()) return;
  poll_timer_.stop();
  WaitForWorker(e_);  // ended: returns at once
  if (!running_state_) SetToolsEnabled(true);  // a full range's end restores them itself
  if (pending_) {
    auto command = std::move(pending_);
    pending_ = nullptr;
    command();
  }
}

void MainWindow::EnterRunningState() {
  running_state_ = true;
  for (int c : {kCmdOpen, kCmdSaveAvi, kCmdLoadProject, kCmdSaveProject, kCmdLoadSession, kCmdSaveSession,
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
  const bool open = e_.run.source_open != 0 && e_.sources.count() > 0;
  for (int c : {kCmdOpen, kCmdLoadProject, kCmdLoadSession}) action(c)->setEnabled(true);
  for (int c : {kCmdSaveAvi, kCmdSaveProject, kCmdSaveSession}) action(c)->setEnabled(open);
  action(kCmdProcessWav)->setEnabled(e_.sources.count() == 0);
  action(kCmdSaveBmp)->setEnabled(open && e_.settings.Store_Flag == 1);
  action(kCmdStop)->setEnabled(false);
  video_menu_->setEnabled(open);
  // Without sources the Audio menu holds what Process WAV uses (48 -> 44.1KHz, Normalization).
  audio_menu_->setEnabled(open || e_.sources.count() == 0);
  trackbar_->setEnabled(open);
  for (QPushButton* b : buttons_) b->setEnabled(open);
}

void MainWindow::OnRunEnded() {
  running_state_ = false;
  UpdateIdleState();
  if (e_.run.run_mode == kFirstPicture)
    if (const std::string why = OpenFailure(e_); !why.empty()) ShowMessage(why, "Error", MessageIcon::Error);
  action(kCmdPreScale)->setChecked(e_.audio.pre_scale_checked);
}

void MainWindow::ResetForNewSources(bool reset_picture_settings) {
  if (reset_picture_settings) {
    e_.settings.Luminance = LuminanceValues{};
    e_.settings.Picture_Size = PictureSize{};
    e_.aspect_preset = 4;
  }
  e_.audio.pre_scale_gain = 1.0;
  e_.audio.pre_scale_checked = false;
  action(kCmdPreScale)->setChecked(false);
  DiscardResizers(e_.output.resizers);
  {
    std::lock_guard<std::mutex> lock(snapshot_.mutex);
    snapshot_.pixels.clear();
  }
  picture_->Clear();
  setWindowTitle("Tessaly");
  trackbar_->setValue(0);
  trackbar_->SetSelection(0, 0);
  LayoutForPicture(320, 240);
  UpdateIdleState();
}

void MainWindow::StartOpenedSources() {
  RebuildSourceList(e_);
  ResetForNewSources(true);
  if (e_.sources.count() == 0) return;
  PrepareOpenedSources(e_);
  StartRunNow();
}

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
  StartOpenedSources();
}

// ---- commands

void MainWindow::Open() {
  WhenIdle([this] {
    FileListDialog dialog(e_.sources, this);
    connect(&dialog, &FileListDialog::openFailed, this,
            [this](const QString& why) { ShowMessage(why.toStdString(), "Error", MessageIcon::Error); });
    dialog.exec();
    StartOpenedSources();
  });
}

void MainWindow::OpenDroppedFile(const std::string& path) {
  WhenIdle([this, path] {
    if (HasExtension(path, ".tpj")) {
      LoadProjectFile(path);
      if (e_.sources.count() > 0) return;
    } else if (HasExtension(path, ".tsn")) {
      LoadSessionFile(path);
      if (e_.sources.count() > 0) return;
    } else if (HasExtension(path, ".wav")) {
      if (!e_.run.source_open) ProcessWav(path);
      return;
    }
    OpenSourceSeries(path);
  });
}

void MainWindow::StartFullRange(int display) {
  e_.run.display = display;
  e_.run.run_mode = kFullRange;
  DiscardResizers(e_.output.resizers);
  EnterRunningState();
  ShowStatistics();
  StartRunNow();
}

void MainWindow::SaveAvi() {
  if (runActive() || !e_.run.source_open) return;
  int container = e_.settings.Output_Container;  // AVI, Matroska or MP4: the dialog's filter
  const std::string base = AskFileName(this, FileKind::SaveAvi, &container);
  if (base.empty()) return;
  Settings chosen = e_.settings;
  chosen.Output_Container = container;
  if (!ConfirmReplace(this, ExistingRunOutputs(chosen, base, false))) return;
  WhenIdle([this, base, container] {
    e_.settings.Output_Container = container;  // kept by the ini and sessions
    e_.avi.output_base = base;
    e_.audio.output_base = base;
    e_.run.avi_output = 1;
    StartFullRange(0);
  });
}

void MainWindow::SaveProject() {
  if (runActive() || !e_.run.source_open) return;
  const std::string base = AskFileName(this, FileKind::SaveProject);
  if (base.empty() || !ConfirmReplace(this, ExistingRunOutputs(e_.settings, base, true))) return;
  WhenIdle([this, base] {
    if (std::string error = CreateProjectFile(e_, base); !error.empty()) {
      ShowMessage(error, "Error", MessageIcon::Error);
      return;
    }
    e_.audio.output_base.clear();  // the audio is named after the project file
    e_.run.project_writing = 1;
    StartFullRange(0);
  });
}

void MainWindow::LoadProjectFile(const std::string& path) {
  WhenIdle([this, path] {
    const LoadProjectResult r = LoadProject(e_, path);
    ResetForNewSources(false);
    RecreateToolDialogs();
    tessaly::ApplySettingsToMenus(e_);
    if (!r.error.empty()) ShowMessage(r.error, "Error", MessageIcon::Error);
    if (r.sources_opened) StartRunNow();
  });
}

void MainWindow::LoadSessionFile(const std::string& path) {
  WhenIdle([this, path] { RunSession(path, false, false); });
}

bool MainWindow::RunSession(const std::string& session, bool preview, bool save_avi) {
  const LoadSessionResult r = LoadSession(e_, session, preview, save_avi);
  ResetForNewSources(false);
  RecreateToolDialogs();
  if (r.run == SessionRun::None) return false;
  if (r.run == SessionRun::FirstPicture) StartRunNow();
  else StartFullRange(e_.run.display);  // as the session prepared it
  return true;
}

void MainWindow::SaveSessionFile() {
  if (runActive()) return;
  const std::string base = AskFileName(this, FileKind::SaveSession);
  if (base.empty()) return;
  if (FileExists(base + ".tsn") && !ConfirmReplace(this, {base + ".tsn"})) return;
  if (std::string error = SaveSession(e_, base + ".tsn"); !error.empty()) ShowMessage(error, "Error", MessageIcon::Error);
}

void MainWindow::Preview() {
  // A step still showing its picture is waited for.
  if (trackbar_->isEnabled()) WhenIdle([this] { StartFullRange(1); });
}

void MainWindow::PreScale() {
  QAction* item = action(kCmdPreScale);
  item->setChecked(false);  // the decision at the end of the run checks it
  if (e_.audio.pre_scale_gain == 1.0 && e_.run.source_open && trackbar_->isEnabled()) {
    WhenIdle([this] {
      e_.run.pre_scale = 1;
      StartFullRange(0);
    });
    return;
  }
  e_.audio.pre_scale_gain = 1.0;
  e_.audio.pre_scale_checked = false;
}

void MainWindow::Exit() {
  RequestStop(e_);  // also resumes a paused worker
  e_.run.unattended = 1;
  // A Process WAV job never reaches EndRun, so the window keeps the request itself;
  // nothing deferred starts after it.
  exit_requested_ = true;
  pending_ = nullptr;
  if (runActive()) return;  // the timer closes the window when the run has ended
  closing_ = true;
  close();
}

void MainWindow::Step(int mode) {
  if (runActive() || !trackbar_->isEnabled()) return;
  e_.run.display = 1;
  e_.run.run_mode = static_cast<RunMode>(mode);
  StartRunNow();
}

void MainWindow::Mark(bool start) {
  if (runActive() || !buttons_[0]->isEnabled()) return;
  if (start ? MarkStart(e_) : MarkEnd(e_)) trackbar_->SetSelection(e_.range.mark_start, e_.range.mark_end);
}

void MainWindow::SeekTo(int position) {
  if (!e_.run.worker_started || runActive() || !trackbar_->isEnabled()) return;
  PrepareSeek(e_, position);
  StartRunNow();
}

void MainWindow::SaveBmp() {
  if (e_.settings.Store_Flag != 1) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A failure writes nothing and says nothing.
  const std::string name = SnapshotName(ProgramDirectory(), local);
  if (FileExists(name) && !ConfirmReplace(this, {name})) return;
  if (MakeProgramDirectory().empty()) SaveSnapshot(snapshot_, name);
}

void MainWindow::SetColorSpace(int store_flag) {
  if (e_.settings.Store_Flag == store_flag) return;
  e_.settings.Store_Flag = store_flag;
  action(kCmdSaveBmp)->setEnabled(store_flag == 1 && e_.run.source_open);
  DiscardResizers(e_.output.resizers);
  RedrawFrame(e_);
}

void MainWindow::SetPriority(int value) {
  if (SetProcessPriority(value)) e_.settings.Process_Priority = value;
  else services_.SetStatText(StatItem::Info, value == 1 ? "High priority refused" : "Priority refused");
  const int commands[] = {kCmdPriorityHigh, kCmdPriorityNormal, kCmdPriorityLow};
  const int p = e_.settings.Process_Priority;
  if (p >= 1 && p <= 3) action(commands[p - 1])->setChecked(true);
}

// ---- Statistics window

void MainWindow::ShowStatistics() {
  CloseStatistics();
  auto* w = new StatisticsWindow(this);
  statistics_ = w;
  services_.SetStatisticsOpen(true);
  connect(w, &StatisticsWindow::closed, this, [this, w] {
    if (statistics_ == w) {
      services_.SetStatisticsOpen(false);
      statistics_ = nullptr;
    }
  });
  w->show();
  PlaceStatistics();
}

void MainWindow::CloseStatistics() {
  if (!statistics_) return;
  StatisticsWindow* w = statistics_;
  statistics_ = nullptr;
  services_.SetStatisticsOpen(false);
  w->close();
}

void MainWindow::PlaceStatistics() {
  if (!statistics_) return;
  const QRect frame = frameGeometry();
  const int caption = geometry().top() - frame.top();
  const int border = geometry().left() - frame.left();
  // Beside the main window when there is room, else as near as the screen allows.
  const QSize size = statistics_->frameGeometry().size();
  statistics_->move(BesideFrame(frame.translated(0, caption - border / 2), size, AvailableArea(this)));
}

void MainWindow::OpenToolDialog(QPointer<QDialog>& dialog) {
  if (&dialog == &clip_resize_) {
    auto* d = new ClipResizeDialog(e_, this);
    connect(d, &ClipResizeDialog::changed, this, &MainWindow::PlaceStatistics);
    dialog = d;
  } else if (&dialog == &luminance_) {
    dialog = CreateLuminanceDialog(this, e_);
  } else {
    auto* d = new NormalizationDialog(e_.settings, this);
    connect(d, &NormalizationDialog::enabledChanged, action(kCmdNormalization), &QAction::setChecked);
    dialog = d;
  }
  dialog->setEnabled(!runActive());
  dialog->show();
  KeepOnScreen(dialog);
}

void MainWindow::RecreateToolDialogs() {
  for (QPointer<QDialog>* d : {&clip_resize_, &luminance_, &normalization_}) {
    if (!*d) continue;
    const QPoint at = (*d)->pos();
    delete d->data();
    OpenToolDialog(*d);
    (*d)->move(at);
  }
}

void MainWindow::ProcessWav(const std::string& wav) {
  WavJob job = AskProcessWav(this, wav, e_.settings);
  if (job.entries.empty() || !ConfirmReplace(this, ExistingWavJobOutputs(job))) return;
  ShowStatistics();
  WhenIdle([this, job = std::move(job)]() mutable {
    CloseToolDialogs();  // Normalization's settings are the job's
    StartWavJob(e_, std::move(job));
    poll_timer_.start();
  });
}

void MainWindow::OnWavJobMenus(bool running) {
  for (int c : {kCmdOpen, kCmdProcessWav, kCmdLoadProject, kCmdLoadSession}) action(c)->setEnabled(!running);
  action(kCmdStop)->setEnabled(running);
  audio_menu_->setEnabled(!running);
}

void MainWindow::CloseToolDialogs() {
  for (QPointer<QDialog>* d : {&clip_resize_, &luminance_, &normalization_})
    if (*d) (*d)->close();
}

// ---- window services, window thread

void MainWindow::OnTrackbarPosition(int position) {
  if (trackbar_->isSliderDown()) return;  // the user holds it
  const QSignalBlocker block(trackbar_);
  trackbar_->setValue(position);
}

void MainWindow::OnTrackbarSelection(int start, int end) { trackbar_->SetSelection(start, end); }

void MainWindow::OnStatText(StatItem item, const std::string& text) {
  if (statistics_) statistics_->SetText(item, text);
}

void MainWindow::OnTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

void MainWindow::LayoutForPicture(int width, int height, double aspect) {
  picture_pixels_ = QSize(std::max(width, 2), std::max(height, 2));
  picture_aspect_ = aspect;
  picture_->SetDisplayAspect(aspect);
  // The window is the picture, the strip and the menu, inside the screen's
  // available area (less the window manager's frame); a picture that does not fit
  // there is scaled down with its display aspect. The user may resize it.
  const QRect area = AvailableArea(this);
  const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
  const int chrome = kStrip + menuBar()->sizeHint().height();
  const QSize room(area.width() - frame.width(), area.height() - frame.height() - chrome);
  QSize picture = ScaledPictureSize(picture_pixels_, aspect, room, picture_->scale());
  picture = picture.boundedTo(room).expandedTo(picture_->minimumSize());
  const QPoint corner = pos();  // of the frame: it stays unless the window would leave the area
  resize(picture.width(), picture.height() + chrome);
  move(InsideArea(QRect(corner, size() + frame), area));
  PlaceStatistics();
}

void MainWindow::SetViewScale(ViewScale scale) {
  picture_->SetScale(scale);
  LayoutForPicture(picture_pixels_.width(), picture_pixels_.height(), picture_aspect_);
}

void MainWindow::OnBeep() {
  ++beeps_;
  QApplication::beep();
}

void MainWindow::OnFrame() { picture_->Refresh(); }

void MainWindow::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
  messages_.push_back(caption + ": " + text);
  // Offscreen nobody could answer a box: the message goes to standard error.
  if (Offscreen()) {
    std::fprintf(stderr, "tessaly: %s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  const QMessageBox::Icon i = icon == MessageIcon::Error     ? QMessageBox::Critical
                              : icon == MessageIcon::Warning ? QMessageBox::Warning
                                                             : QMessageBox::Information;
  QMessageBox box(i, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok, this);
  box.exec();
}

bool MainWindow::ChooseCompressor(const BitmapInfoHeader& input, CompressorChoice& choice) {
  choice = LastCompressorChoice();
  // Unattended (the command line) the last choice is taken without asking.
  if (!e_.run.unattended && !ChooseCompressorDialog(this, input, choice)) return false;
  RememberCompressorChoice(choice);
  return true;
}

// ---- window events

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    // A close request is the Exit command: during a run the window closes once
    // the run has ended its outputs.
    event->ignore();
    Exit();
    return;
  }
  if (runActive()) {
    event->ignore();
    return;
  }
  CloseStatistics();
  e_.window_state.Window_Position[0] = pos().x();
  e_.window_state.Window_Position[1] = pos().y();
  if (std::string error = SaveIni(e_); !error.empty()) std::fprintf(stderr, "tessaly: %s\n", error.c_str());
  CloseSources(e_.sources);
  event->accept();  // the last window closed ends the program
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (!isMinimized()) PlaceStatistics();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && !running_state_) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || running_state_) return;
  event->acceptProposedAction();
  if (!Offscreen()) {
    raise();
    activateWindow();
  }
  // Only the first dropped name is used.
  const QUrl& first = urls.first();
  if (first.isLocalFile()) OpenDroppedFile(first.toLocalFile().toStdString());
}

}  // namespace tessaly
