#include "shell/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>

#include "project/ini_file.h"
#include "run/engine.h"
#include "shell/container_choices.h"
#include "shell/picture_view.h"
#include "shell/preferences.h"
#include "shell/status_line.h"
#include "shell/statistics_window.h"
#include "shell/stored_settings.h"
#include "shell/tool_dialogs.h"
#include "shell/trackbar.h"

namespace tessaly {

namespace {

constexpr int kStrip = 30;  // the control strip below the picture

bool Offscreen() { return QGuiApplication::platformName() == "offscreen"; }

}  // namespace

MainWindow::MainWindow(Engine& engine) : e_(engine), services_(this), runs_(engine, this) {
  setWindowTitle(tr("Tessaly"));
  setWindowIcon(QIcon(":/tessaly.png"));
  e_.window = &services_;
  e_.frame_output.snapshot = &snapshot_;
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
  trackbar_->setAccessibleName(tr("Position"));
  struct StripButton {
    const char* label;
    const char* name;
  };
  static const StripButton kButtons[] = {
      {"[", QT_TR_NOOP("Mark start")},
      {"<", QT_TR_NOOP("Step back")},
      {">", QT_TR_NOOP("Step forward")},
      {"]", QT_TR_NOOP("Mark end")},
  };
  for (int i = 0; i < 4; ++i) {
    buttons_[i] = new QPushButton(QString::fromLatin1(kButtons[i].label), strip_);
    buttons_[i]->setFixedSize(30, kStrip);
    row->addWidget(buttons_[i]);
    buttons_[i]->setAccessibleName(tr(kButtons[i].name));
    buttons_[i]->setToolTip(tr(kButtons[i].name));
    buttons_[i]->setFocusPolicy(Qt::NoFocus);
    buttons_[i]->setEnabled(false);
    const int command = kCmdMarkStart + i;
    connect(buttons_[i], &QPushButton::clicked, this, [this, command] { Execute(command); });
  }
  connect(trackbar_, &QSlider::actionTriggered, this, [this](int) {
    // The value is applied after this signal: read it once it is.
    QTimer::singleShot(0, this, [this] { SeekTo(trackbar_->sliderPosition()); });
  });
  connect(trackbar_, &QSlider::sliderReleased, this, [this] { SeekTo(trackbar_->value()); });
  setCentralWidget(central);
  status_ = new StatusLine(this);
  setStatusBar(status_);
  BuildMenus();

  AddNavigationKeys();
  full_speed_preview_ = FullSpeedPreview();
  action(kCmdFullSpeedPreview)->setChecked(full_speed_preview_);
  ShowInstructionSets();

  setAcceptDrops(true);
  LayoutForPicture(320, 240);

  connect(&runs_, &RunController::runEnded, this, &MainWindow::OnRunControllerEnded);
  // Exit, or an unattended run that has ended: the window closes once no worker runs.
  connect(&runs_, &RunController::exitReady, this, [this] {
    closing_ = true;
    close();
  });
  UpdateIdleState();
}

MainWindow::~MainWindow() {
  // The worker may still be waiting for an answer; it gets "cancel" and ends.
  services_.Shutdown();
  RequestStop(e_);
  WaitForWorker(e_);
  e_.window = &e_.null_window;
  e_.frame_output.snapshot = nullptr;
}

// Null for a command without a menu entry, such as the iDCT variants left out for this processor.
// Callers that use the result unchecked rely on BuildMenus() having added that command.
QAction* MainWindow::action(int command) const {
  auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

QPushButton* MainWindow::button(int command) const {
  return command >= kCmdMarkStart && command <= kCmdMarkEnd ? buttons_[command - kCmdMarkStart] : nullptr;
}

bool MainWindow::runActive() const { return runs_.active(); }

void MainWindow::AddNavigationKeys() {
  auto key = [this](Qt::Key k, int command) {
    auto* a = new QAction(this);
    a->setShortcut(QKeySequence(k));
    connect(a, &QAction::triggered, this, [this, command] {
      if (trackbar_->isEnabled()) Execute(command);
    });
    navigation_keys_.push_back(a);
  };
  key(Qt::Key_Left, kCmdStepBack);
  key(Qt::Key_Right, kCmdStepForward);
  key(Qt::Key_BracketLeft, kCmdMarkStart);
  key(Qt::Key_BracketRight, kCmdMarkEnd);
  // Home and End are menu items too; a line edit of a tool dialog keeps them.
  for (int c : {kCmdGoToFirst, kCmdGoToLast}) navigation_keys_.push_back(action(c));
  for (QAction* a : navigation_keys_) a->setShortcutContext(Qt::WindowShortcut);
  addActions(QList<QAction*>(navigation_keys_.begin(), navigation_keys_.end()));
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
  w->addActions(QList<QAction*>(navigation_keys_.begin(), navigation_keys_.end()));
  w->show();
  PlaceStatistics(true);
}

void MainWindow::ToggleStatistics(int) {
  if (statistics_) CloseStatistics();
  else ShowStatistics();
}

void MainWindow::CloseStatistics() {
  if (!statistics_) return;
  StatisticsWindow* w = statistics_;
  // Cleared before close(), so the handler connected in ShowStatistics() finds no match and does
  // not repeat this work.
  statistics_ = nullptr;
  services_.SetStatisticsOpen(false);
  w->close();
}

void MainWindow::PlaceStatistics(bool make_room) {
  if (!statistics_) return;
  const QRect area = AvailableArea(this);
  const QSize size = statistics_->frameGeometry().size();
  // Opened where the screen could hold both but neither side has room: the main
  // window moves over (only then: a window the user moves is not pushed back).
  if (make_room)
    if (const QPoint to = RoomBeside(frameGeometry(), size, area); to != frameGeometry().topLeft())
      move(pos() + (to - frameGeometry().topLeft()));
  const QRect frame = frameGeometry();
  const int caption = geometry().top() - frame.top();
  const int border = geometry().left() - frame.left();
  // Beside the main window when there is room, else as near as the screen allows,
  // leaving the strip (the trackbar and the buttons) uncovered where it can.
  const QRect strip(strip_->mapToGlobal(QPoint(0, 0)), strip_->size());
  statistics_->move(BesideFrame(frame.translated(0, caption - border / 2), size, area, strip));
}

// ---- window services, window thread

void MainWindow::OnTrackbarPosition(int position) {
  if (trackbar_->isSliderDown()) return;  // the user holds it
  // With signals blocked, a move reported by the engine is not taken for one made by the user.
  const QSignalBlocker block(trackbar_);
  trackbar_->setValue(position);
}

void MainWindow::OnTrackbarSelection(int start, int end) { trackbar_->SetSelection(start, end); }

// Text that arrives while the Statistics window is closed is dropped.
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
  const int chrome = kStrip + menuBar()->sizeHint().height() + status_->sizeHint().height();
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
  if (ProgrammeChoiceFollows(text)) return;  // the programme chooser says it with the choice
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
  // The worker waits for this answer: the run's settings are still.
  const int container = e_.run_settings.Output_Container;
  // Unattended (the command line) the last choice is taken without asking.
  if (!e_.run.unattended && !ChooseCompressorDialog(this, input, choice, container)) return false;
  // A choice the file type does not take (the last one of an unattended run, or an
  // answer set by a test): said in the window's words, and nothing is written.
  if (const std::string refused = CompressorChoiceRefusal(container, choice.name); !refused.empty()) {
    ShowMessage(refused, "Error", MessageIcon::Error);
    return false;
  }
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
  // closing_ stays set after this refusal, and the exit timer calls close() again when the worker
  // has ended.
  if (runActive()) {
    event->ignore();
    return;
  }
  // From here no worker is active, so the sources can be closed. The position is stored in the
  // engine first, since SaveIni() writes from there; a failed save is reported but does not keep
  // the window open.
  CloseStatistics();
  e_.window_state.Window_Position[0] = pos().x();
  e_.window_state.Window_Position[1] = pos().y();
  if (std::string error = SaveIni(e_); !error.empty()) std::fprintf(stderr, "tessaly: %s\n", error.c_str());
  CloseSources(e_.sources);
  event->accept();  // the last window closed ends the program
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // A minimized window can report a position far from the visible one, which the Statistics window
  // should not follow.
  if (!isMinimized()) PlaceStatistics();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && !running_state_) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // Tested again, as a full range may have begun since the drag entered. A drop during a single
  // step is taken, and WhenIdle() holds it until the step ends.
  if (urls.isEmpty() || running_state_) return;
  event->acceptProposedAction();
  if (!Offscreen()) {
    raise();
    activateWindow();
  }
  // Only the first dropped name is used.
  const QUrl& first = urls.first();
  // A URL that is not a local file has no path to open and is ignored.
  if (first.isLocalFile()) OpenDroppedFile(first.toLocalFile().toStdString());
}

}  // namespace tessaly
