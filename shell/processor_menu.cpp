// Option / Instruction Set: the tier the kernels use now, table by table, and a
// cap on it as tessaly-cli --cpu sets one, kept for the next start (the kernel
// tables are filled once per process).
#include <QAction>
#include <QMenu>
#include <map>
#include <string>

#include "platform/cpu.h"
#include "run/kernel_tiers.h"
#include "shell/main_window.h"
#include "shell/preferences.h"
#include "shell/status_line.h"

namespace tessaly {

namespace {

struct CapItem {
  int command;
  const char* tier;  // as --cpu takes it; "" for no cap
};
constexpr CapItem kCapItems[] = {
    {kCmdCpuBest, ""}, {kCmdCpuAvx2, "avx2"}, {kCmdCpuSse2, "sse2"}, {kCmdCpuPlain, "plain"}};

// "In use: avx2 (mc: sse2)": the tier of the kernels and the tables below it.
std::string InUseText() {
  const CpuTier kernels = BestTier(KernelCpu());
  std::map<CpuTier, std::string> lower;
  for (const KernelTableTier& t : KernelTableTiers())
    if (t.tier != kernels) lower[t.tier] += (lower[t.tier].empty() ? "" : ", ") + std::string(t.name);
  std::string text = std::string("In use: ") + CpuTierName(kernels);
  std::string rest;
  for (const auto& [tier, names] : lower) rest += (rest.empty() ? "" : "; ") + names + ": " + CpuTierName(tier);
  return rest.empty() ? text : text + " (" + rest + ")";
}

}  // namespace

void MainWindow::ShowInstructionSets() {
  const CpuTier best = BestTier(DetectProcessor());
  action(kCmdCpuBest)->setText(tr("Best of This Processor (%1)").arg(CpuTierName(best)));
  action(kCmdCpuAvx2)->setEnabled(best >= CpuTier::kAvx2);
  action(kCmdCpuSse2)->setEnabled(best >= CpuTier::kSse2);
  const std::string cap = StoredCpuCap();
  for (const CapItem& c : kCapItems)
    if (cap == c.tier) action(c.command)->setChecked(true);
  auto* menu = qobject_cast<QMenu*>(action(kCmdCpuBest)->parent());
  if (!menu || menu->property("in_use").isValid()) return;
  menu->setProperty("in_use", true);
  menu->addSeparator();
  QAction* in_use = menu->addAction(QString::fromStdString(InUseText()));
  in_use->setEnabled(false);
  in_use->setProperty("information", true);  // a line to read, not an item: no mnemonic
  AssignMnemonics(menu);
}

void MainWindow::CapKernels(int command) {
  for (const CapItem& c : kCapItems) {
    if (c.command != command) continue;
    SetStoredCpuCap(c.tier);
    const std::string now = CpuTierName(BestTier(KernelCpu()));
    status_->Report(*c.tier ? tr("Instruction set at most %1 from the next start (%2 now)").arg(c.tier).arg(now.c_str())
                            : tr("The best instruction set from the next start (%1 now)").arg(now.c_str()));
  }
}

}  // namespace tessaly
