// The menus of the main window, built from one table: every item's menu, text,
// command, keys, and what it does (a command, a radio item of a setting, a toggle, a
// report of the processor or the registration).
#include <QActionGroup>
#include <QMenu>
#include <QSet>
#include <QMenuBar>
#include <cstring>
#include <vector>

#include "run/engine.h"
#include "shell/main_window.h"

namespace tessaly {

// The menus are kept as a flat list of entries in which an opening and a closing entry bracket the
// items between them. BuildMenuItems walks that list once, creates the Qt menus and actions and
// connects the actions to fields of the engine's settings and to MainWindow methods.
// AssignMnemonics then adds the missing letters. Later, ShowSettings reads the same list again to
// bring the check marks in line with the settings, and Execute triggers the actions by command
// number. Both need the actions to exist, so BuildMenus has to run before them.
enum class ItemKind {
  kMenu,       // opens a (sub)menu; kEndMenu closes it
  kEndMenu,
  kSeparator,
  kCommand,    // runs `effect`
  kCheckable,  // a command with a check mark the effect or the settings set
  kRadio,      // sets `field` to `value` (when it has one) and runs `effect` with `value`
  kToggle,     // sets `field` to 1 or 0 with its check mark
  kReport,     // a check mark that reports; a click leaves it as it is
  kRecent,     // the submenu of the recent files, filled from the stored list
};

using Effect = void (MainWindow::*)(int);
using Shown = bool (*)(const ProcessorFlags&);

// The table fills this aggregate by position, so the order of the members is part of the table's
// format: a new member belongs at the end, where entries that don't name it take its default.
struct MenuEntry {
  ItemKind kind;
  const char* text = nullptr;
  // -1 keeps the action out of actions_, so it can't be looked up by number.
  int command = -1;
  // A pointer to member rather than an address, so the static table needs no engine; the click
  // handlers and ShowSettings apply it to e_.settings.
  int Settings::*field = nullptr;
  // Also handed to `effect` for plain commands: the View items pass their ViewScale this way.
  int value = 0;
  // May be null for kCommand and kRadio, which test it. A kCheckable entry must have one, as its
  // handler calls it untested.
  Effect effect = nullptr;
  const char* keys = nullptr;  // ";" between the sequences
  // Null means the item is there on every processor. It suits single items only: a hidden kMenu
  // would still leave its children and its kEndMenu to be processed in the parent menu.
  Shown shown = nullptr;       // the item is there only when this holds
  Shown checked = nullptr;     // kReport: the check mark
  bool disabled = false;
};

namespace {

// Exactly one of these three predicates holds for any flags, so the iDCT menu gets exactly one
// integer variant. With sse2 false and sse_integer true, for example, only SseOnly holds and
// "32-bit SSE MMX" is shown; with sse2 true, sse_integer no longer matters.
bool NoSse(const ProcessorFlags& c) { return !c.sse2 && !c.sse_integer; }
bool SseOnly(const ProcessorFlags& c) { return !c.sse2 && c.sse_integer; }
bool Sse2(const ProcessorFlags& c) { return c.sse2; }

}  // namespace

// A friend of MainWindow because the entries take the addresses of its private methods; for the
// same reason it can't move into the unnamed namespace, where it would be a different function.
// The array is static, so the returned span stays valid after the call. Every kMenu needs its
// kEndMenu, and separators and the recent files entry must stand inside a menu. The radio items of
// one setting must follow one another with no submenu between them, since a submenu ends their
// group.
std::span<const MenuEntry> MenuTable() {
  using K = ItemKind;
  using W = MainWindow;
  using S = Settings;
  // clang-format off
  static const MenuEntry kMenus[] = {
  {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "&File")},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Open"), kCmdOpen, nullptr, 0, &W::Open, "F3;Ctrl+O"},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Open DVD..."), kCmdOpenDvd, nullptr, 0, &W::OpenDvd},
    {K::kRecent, QT_TRANSLATE_NOOP("MainWindow", "Recent Files")},
    {K::kSeparator},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Load Project"), kCmdLoadProject, nullptr, 0, &W::AskLoadProject},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Save Project"), kCmdSaveProject, nullptr, 0, &W::SaveProject, "F4;Ctrl+S"},
    {K::kSeparator},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Load Session"), kCmdLoadSession, nullptr, 0, &W::AskLoadSession},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Save Session"), kCmdSaveSession, nullptr, 0, &W::SaveSessionFile},
    {K::kSeparator},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Save AVI"), kCmdSaveAvi, nullptr, 0, &W::SaveAvi},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Save AVI (2 pass)"), kCmdSaveAvi2Pass, nullptr, 0, nullptr, nullptr, nullptr, nullptr, true},
    {K::kSeparator},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Process WAV"), kCmdProcessWav, nullptr, 0, &W::StartProcessWav},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Save BMP"), kCmdSaveBmp, nullptr, 0, &W::SaveBmp, "B"},
    {K::kSeparator},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Stop"), kCmdStop, nullptr, 0, &W::Stop, "Esc"},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Exit"), kCmdExit, nullptr, 0, &W::Exit, "Ctrl+Q"},
  {K::kEndMenu},

  {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "&Video")},
    // One integer variant, the best this processor runs, beside the two others.
    {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "iDCT Algorithm")},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "32-bit MMX"), kCmdIdctMmx, &S::iDCT_Algorithm, kIdctMmx, nullptr, nullptr, NoSse},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "32-bit SSE MMX"), kCmdIdctSseMmx, &S::iDCT_Algorithm, kIdctSseMmx, nullptr, nullptr, SseOnly},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "64-bit SSE2 MMX"), kCmdIdctSse2Mmx, &S::iDCT_Algorithm, kIdctSse2Mmx, nullptr, nullptr, Sse2},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "64-bit Floating Point"), kCmdIdctFloat, &S::iDCT_Algorithm, kIdctFloat},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "IEEE-1180 Reference"), kCmdIdctReference, &S::iDCT_Algorithm, kIdctReference},
    {K::kEndMenu},
    {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "Field Operation")},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "None"), kCmdFieldNone, &S::Field_Operation, kFieldOperationNone, &W::ClearInfo},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Forced FILM"), kCmdForcedFilm, &S::Field_Operation, kForcedFilm, &W::ClearInfo},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Swap Field Order"), kCmdSwapFields, &S::Field_Operation, kSwapFieldOrder, &W::ClearInfo},
    {K::kEndMenu},
    {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "Color Space")},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "RGB 24-bit"), kCmdRgb, nullptr, kStoreRgb, &W::SetColorSpace},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "YUV 4:2:2"), kCmdYuv, nullptr, kStoreYuy2, &W::SetColorSpace},
    {K::kEndMenu},
    {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "YUV -> RGB")},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "PC Scale"), kCmdPcScale, &S::YUVRGB_Scale, 1, &W::Redraw},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "TV Scale"), kCmdTvScale, &S::YUVRGB_Scale, 0, &W::Redraw},
    {K::kEndMenu},
    {K::kSeparator},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Luminance Filter"), kCmdLuminance, nullptr, 0, &W::ToggleLuminance},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Clip && Resize"), kCmdClipResize, nullptr, 0, &W::ToggleClipResize},
  {K::kEndMenu},

  {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "&Audio")},
    {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "Track Number")},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Don't process Audio"), kCmdNoAudio, &S::Track_Number, kNoTrack},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Track 1"), kCmdTrack1, &S::Track_Number, 0},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Track 2"), kCmdTrack1 + 1, &S::Track_Number, 1},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Track 3"), kCmdTrack1 + 2, &S::Track_Number, 2},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Track 4"), kCmdTrack1 + 3, &S::Track_Number, 3},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Track 5"), kCmdTrack1 + 4, &S::Track_Number, 4},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Track 6"), kCmdTrack1 + 5, &S::Track_Number, 5},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Track 7"), kCmdTrack1 + 6, &S::Track_Number, 6},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Track 8"), kCmdTrack1 + 7, &S::Track_Number, 7},
    {K::kEndMenu},
    {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "Channel Format")},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Auto Select"), kCmdChannelAuto, &S::Channel_Format, kChannelAuto},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Dolby Digital"), kCmdChannelDolby, &S::Channel_Format, kChannelDolby},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "MPEG Audio"), kCmdChannelMpeg, &S::Channel_Format, kChannelMpeg},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Linear PCM"), kCmdChannelPcm, &S::Channel_Format, kChannelPcm},
    {K::kEndMenu},
    {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "Dolby Digital")},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Demux"), kCmdAc3Demux, &S::AC3, kAc3Demux},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Demux All Tracks"), kCmdAc3DemuxAll, &S::AC3, kAc3DemuxAll},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Decode"), kCmdAc3Decode, &S::AC3, kAc3Decode},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Decode/Encode"), kCmdAc3BeSweet, &S::AC3, kAc3DecodeEncode},
      {K::kSeparator},
      {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "Dynamic Range Control")},
        {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Off"), kCmdDrcOff, &S::DR_Control, kDrcOff},
        {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Light"), kCmdDrcOff + 1, &S::DR_Control, kDrcLight},
        {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Normal"), kCmdDrcOff + 2, &S::DR_Control, kDrcNormal},
        {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Heavy"), kCmdDrcOff + 3, &S::DR_Control, kDrcHeavy},
      {K::kEndMenu},
      {K::kToggle, QT_TRANSLATE_NOOP("MainWindow", "Dolby Surround Downmix"), kCmdDownmix, &S::DS_Downmix},
      {K::kSeparator},
      {K::kCheckable, QT_TRANSLATE_NOOP("MainWindow", "Pre-Scale Decision"), kCmdPreScale, nullptr, 0, &W::PreScale, "F8"},
    {K::kEndMenu},
    {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "MPEG Audio")},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Demux"), kCmdMpaDemux, &S::MPA, kMpaDemux},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Demux All Tracks"), kCmdMpaDemuxAll, &S::MPA, kMpaDemuxAll},
    {K::kEndMenu},
    {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "48 -> 44.1KHz")},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Off"), kCmdSrcOff, &S::SRC_Precision, kSrcOff},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Low"), kCmdSrcOff + 1, &S::SRC_Precision, kSrcLow},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Mid"), kCmdSrcOff + 2, &S::SRC_Precision, kSrcMid},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "High"), kCmdSrcOff + 3, &S::SRC_Precision, kSrcHigh},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "UltraHigh"), kCmdSrcOff + 4, &S::SRC_Precision, kSrcUltraHigh},
    {K::kEndMenu},
    {K::kSeparator},
    // The check mark reports Norm_Ratio's enabled flag; the command opens or closes the dialog.
    {K::kCheckable, QT_TRANSLATE_NOOP("MainWindow", "Normalization"), kCmdNormalization, nullptr, 0, &W::ToggleNormalization},
  {K::kEndMenu},

  {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "V&iew")},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Actual Size (1:1)"), kCmdViewActual, nullptr, int(ViewScale::Actual), &W::ViewScaleCommand, "Ctrl+1"},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Fit to Window"), kCmdViewFit, nullptr, int(ViewScale::Fit), &W::ViewScaleCommand, "Ctrl+0"},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Half Size (50%)"), kCmdViewHalf, nullptr, int(ViewScale::Half), &W::ViewScaleCommand, "Ctrl+2"},
    {K::kSeparator},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Go to First Picture"), kCmdGoToFirst, nullptr, 0, &W::GoToFirst, "Home"},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Go to Last Picture"), kCmdGoToLast, nullptr, 0, &W::GoToLast, "End"},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Go to Time..."), kCmdGoToTime, nullptr, 0, &W::GoToTime, "Ctrl+G"},
  {K::kEndMenu},

  {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "&Option")},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Preview"), kCmdPreview, nullptr, 0, &W::Preview, "F5"},
    {K::kCheckable, QT_TRANSLATE_NOOP("MainWindow", "Full-Speed Preview"), kCmdFullSpeedPreview, nullptr, 0, &W::ToggleFullSpeedPreview},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Pause"), kCmdPause, nullptr, 0, &W::Pause, "Space"},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Display"), kCmdDisplay, nullptr, 0, &W::FlipDisplay, "F7"},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Statistics"), kCmdStatistics, nullptr, 0, &W::ToggleStatistics, "F6"},
    {K::kSeparator},
    {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "Process Priority")},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "High"), kCmdPriorityHigh, nullptr, kPriorityHigh, &W::SetPriority},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Normal"), kCmdPriorityNormal, nullptr, kPriorityNormal, &W::SetPriority},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Low"), kCmdPriorityLow, nullptr, kPriorityLow, &W::SetPriority},
    {K::kEndMenu},
    // The kernels' instruction set, capped as tessaly-cli --cpu does; the cap applies
    // from the next start (the kernel tables are filled once).
    {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "Instruction Set")},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Best of This Processor"), kCmdCpuBest, nullptr, kCmdCpuBest, &W::CapKernels},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "At Most AVX2"), kCmdCpuAvx2, nullptr, kCmdCpuAvx2, &W::CapKernels},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "At Most SSE2"), kCmdCpuSse2, nullptr, kCmdCpuSse2, &W::CapKernels},
      {K::kRadio, QT_TRANSLATE_NOOP("MainWindow", "Plain C++ Only"), kCmdCpuPlain, nullptr, kCmdCpuPlain, &W::CapKernels},
    {K::kEndMenu},
  {K::kEndMenu},

  {K::kMenu, QT_TRANSLATE_NOOP("MainWindow", "&Help")},
    {K::kSeparator},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Help Contents"), kCmdHelp, nullptr, 0, &W::ShowHelp, "F1"},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "Homepage"), kCmdHomepage, nullptr, 0, &W::ShowHomepage},
    {K::kCommand, QT_TRANSLATE_NOOP("MainWindow", "About"), kCmdAbout, nullptr, 0, &W::ShowAbout},
  {K::kEndMenu},
  };
  // clang-format on
  return kMenus;
}

namespace {

// Splits "F3;Ctrl+O" into two sequences. The first is the primary one, which Qt shows beside the
// item. Null gives an empty list, which leaves the action without a shortcut.
QList<QKeySequence> Keys(const char* keys) {
  QList<QKeySequence> list;
  if (keys)
    for (const QString& k : QString::fromLatin1(keys).split(';')) list.append(QKeySequence(k));
  return list;
}

}  // namespace

// Letters are given out only after all items exist, because whether a letter is free depends on
// the whole menu. The top-level titles are not passed to AssignMnemonics themselves; their letters
// stand in the table.
void MainWindow::BuildMenus() {
  BuildMenuItems();
  for (QAction* top : menuBar()->actions())
    if (top->menu()) AssignMnemonics(top->menu());
}

void MainWindow::BuildMenuItems() {
  // Used as a stack: inside "iDCT Algorithm" it holds Video and then the submenu, and new items go
  // to the last one. Empty means the next kMenu goes on the menu bar.
  std::vector<QMenu*> open;  // the menu being filled and its parents
  // Created by the first radio item and dropped at each kMenu and kEndMenu, so radio items of
  // different menus don't uncheck one another. A separator doesn't end it.
  QActionGroup* group = nullptr;  // the radio group of the current menu
  for (const MenuEntry& m : MenuTable()) {
    // A hidden item gets no entry in actions_, so code that looks up such a command has to expect
    // no action.
    if (m.shown && !m.shown(e_.cpu)) continue;
    QMenu* menu = open.empty() ? nullptr : open.back();
    switch (m.kind) {
      case ItemKind::kMenu: {
        const QString text = tr(m.text);
        open.push_back(menu ? menu->addMenu(text) : menuBar()->addMenu(text));
        // The comparison uses the table's text, not the translation, so it works in every
        // language. Changing the "&Video" or "&Audio" text in the table without changing it here
        // would leave the pointer null. A null `menu` limits the match to the top level.
        if (!menu && std::strcmp(m.text, "&Video") == 0) video_menu_ = open.back();
        if (!menu && std::strcmp(m.text, "&Audio") == 0) audio_menu_ = open.back();
        group = nullptr;
        continue;
      }
      case ItemKind::kEndMenu:
        open.pop_back();
        group = nullptr;
        continue;
      case ItemKind::kSeparator:
        menu->addSeparator();
        continue;
      case ItemKind::kRecent:
        // The member is set before RefreshRecentMenu is called, since that method takes no menu as
        // an argument.
        recent_menu_ = menu->addMenu(tr(m.text));
        RefreshRecentMenu();
        continue;
      default:
        break;
    }
    if (!menu) continue;
    QAction* a = menu->addAction(m.kind == ItemKind::kReport ? QString::fromLatin1(m.text) : tr(m.text));
    a->setShortcuts(Keys(m.keys));
    // The keys work while any window of the application is active, not just the main window, so
    // two items must not share a sequence.
    a->setShortcutContext(Qt::ApplicationShortcut);
    if (m.command >= 0) actions_[m.command] = a;
    a->setEnabled(!m.disabled);
    // Copied out of the entry so that the handlers below capture plain values.
    const Effect effect = m.effect;
    const int value = m.value;
    switch (m.kind) {
      case ItemKind::kCommand:
        // An entry without an effect is left unconnected, as the disabled two-pass item is.
        if (effect) connect(a, &QAction::triggered, this, [this, effect, value] { (this->*effect)(value); });
        break;
      case ItemKind::kCheckable:
        a->setCheckable(true);
        // Qt has already flipped the check mark when the effect runs. Where the mark stands for
        // some state, the effect or a later ShowSettings has to set it to that state. Because
        // `triggered` is used, setChecked from code doesn't run the effect.
        connect(a, &QAction::triggered, this, [this, effect] { (this->*effect)(0); });
        break;
      case ItemKind::kRadio: {
        a->setCheckable(true);
        a->setData(value);
        // The group is exclusive by default: checking one item unchecks the others. The window
        // owns it as its parent.
        if (!group) group = new QActionGroup(this);
        group->addAction(a);
        const auto field = m.field;
        // `triggered` comes from clicks, keys and trigger(), not from setChecked, so ShowSettings
        // can move the mark without running effects. Clicking the item that is already checked
        // still emits it, so effects must bear being run again with the same value.
        connect(a, &QAction::triggered, this, [this, field, value, effect] {
          // The field is stored before the effect runs, so that the effect already finds the new
          // setting. Color Space, Process Priority and Instruction Set have no field and leave
          // everything to their effect.
          if (field) e_.settings.*field = value;
          if (effect) (this->*effect)(value);
        });
        break;
      }
      case ItemKind::kToggle: {
        a->setCheckable(true);
        const auto field = m.field;
        // Unlike the radio items this listens to `toggled`, which setChecked emits too when the
        // state changes. ShowSettings therefore writes the field back through this handler: a
        // stored 2 checks the item and becomes 1.
        connect(a, &QAction::toggled, this, [this, field](bool on) { e_.settings.*field = on ? 1 : 0; });
        break;
      }
      case ItemKind::kReport:
        a->setCheckable(true);
        // The mark is fixed here from the processor flags, and is off without a predicate. The
        // handler gets the state after the click and sets the opposite; setChecked doesn't emit
        // `triggered`, so it can't call itself.
        a->setChecked(m.checked && m.checked(e_.cpu));
        // A report, not a command: a click leaves the check mark as it is.
        connect(a, &QAction::triggered, a, [a](bool checked) { a->setChecked(!checked); });
        break;
      default:
        break;
    }
  }
}

namespace {

// Whether a menu text has its mnemonic ("&&" is a literal ampersand).
int MnemonicAt(const QString& text) {
  // Returns the index of the letter after a single ampersand, or -1: "V&iew" gives 2. The bound
  // keeps text[i + 1] in range, so an ampersand at the very end counts as none.
  for (int i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return i + 1;
    // Steps over the second half of "&&"; otherwise "Clip && Resize" would seem to have the space
    // as its mnemonic.
    ++i;
  }
  return -1;
}

}  // namespace

void AssignMnemonics(QMenu* menu) {
  // Each item of a menu gets a letter of its own: those given in the table first,
  // then the first free letter that starts a word, else any free letter or digit.
  QSet<QChar> used;
  const QList<QAction*> items = menu->actions();
  // The given letters are gathered in a pass of their own, so that an early item can't take a
  // letter that a later one already has. They are kept in lower case because mnemonics ignore
  // case.
  for (QAction* a : items)
    if (const int at = MnemonicAt(a->text()); at >= 0) used.insert(a->text()[at].toLower());
  for (QAction* a : items) {
    if (a->isSeparator() || a->text().isEmpty() || a->property("information").toBool()) continue;
    // Comes before the test for an existing mnemonic, so the submenu of an item that has its
    // letter is still served. Each call has its own `used`, so a letter may recur in another menu.
    if (a->menu()) AssignMnemonics(a->menu());
    const QString text = a->text();
    if (MnemonicAt(text) >= 0) continue;
    int pick = -1;
    // Pass 0 accepts only the starts of words, pass 1 any position. In the untranslated View menu
    // A, F, H and G go to the first four items and "Go to Last Picture" takes the t of "to". "Go
    // to Time..." then finds G and both t's taken, and pass 1 gives it the o: "G&o to Time...".
    for (int pass = 0; pass < 2 && pick < 0; ++pass)
      for (int i = 0; i < text.size() && pick < 0; ++i) {
        const QChar c = text[i];
        const bool word_start = i == 0 || !text[i - 1].isLetterOrNumber();
        // Only ASCII letters and digits qualify, so a translation without them gets no mnemonic. A
        // character right after an ampersand is passed over, so the inserted one never touches a
        // "&&" pair: "Clip && Resize", with C taken by "Color Space", becomes "Clip && &Resize".
        if (c.isLetterOrNumber() && c.unicode() < 128 && (pass == 1 || word_start) && !used.contains(c.toLower()) &&
            !(i > 0 && text[i - 1] == '&'))
          pick = i;
      }
    // All usable characters are taken: the item keeps its text and has no mnemonic.
    if (pick < 0) continue;
    used.insert(text[pick].toLower());
    a->setText(text.left(pick) + '&' + text.mid(pick));
  }
}

// May be called again whenever the settings were changed by something other than a click.
void MainWindow::ShowSettings() {
  const Settings& s = e_.settings;
  // Every radio item of a setting shows whether the setting holds its value.
  for (const MenuEntry& m : MenuTable()) {
    // Items without a field can't be compared here; color space and priority are handled after the
    // loop.
    if ((m.kind != ItemKind::kRadio && m.kind != ItemKind::kToggle) || !m.field) continue;
    if (QAction* a = action(m.command))
      a->setChecked(m.kind == ItemKind::kToggle ? s.*m.field != 0 : s.*m.field == m.value);
  }
  // Checking one of the pair unchecks the other through their group. Any Store_Flag other than
  // kStoreRgb shows as YUV. The actions here and in the next two lines are used without a null
  // test, so their entries must stay in the table and must not be hidden by a `shown` predicate.
  action(s.Store_Flag == kStoreRgb ? kCmdRgb : kCmdYuv)->setChecked(true);
  action(kCmdNormalization)->setChecked(s.norm_enabled);
  action(kCmdPreScale)->setChecked(e_.audio.pre_scale_checked);
  // The stored value goes through the same method as a click on a priority item.
  SetPriority(s.Process_Priority);
  // Skipped during a run, whose running state must not be replaced by the idle one.
  if (!running_state_) UpdateIdleState();
}

// The four strip buttons have no menu entry and call their methods directly. Other commands go
// through their action, so they behave as a click does, check mark included, and do nothing when
// the item is disabled or was not built for this processor.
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

}  // namespace tessaly
