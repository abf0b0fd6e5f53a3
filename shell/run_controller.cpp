#include "shell/run_controller.h"

#include "run/engine.h"

namespace tessaly {

RunController::RunController(Engine& engine, QObject* parent) : QObject(parent), e_(engine) {}

RunController::~RunController() {
  RequestStop(e_);
  WaitForWorker(e_);
}

bool RunController::active() const { return !WorkerEnded(e_); }

RunRequest RunController::Request(RunMode mode) const {
  RunRequest r = CurrentRequest(e_);
  r.mode = mode;
  r.outputs = {};
  r.avi_base.clear();
  r.audio_base.clear();
  return r;
}

void RunController::Start(const RunRequest& request) {
  if (active()) return;
  StartRun(e_, request);  // the previous worker has ended: this does not wait
}

void RunController::StartWavJob(WavJob job) {
  if (active()) return;
  job.settings = e_.settings;
  tessaly::StartWavJob(e_, std::move(job));
}

void RunController::WhenIdle(std::function<void()> command) {
  if (exit_requested_) return;
  if (!active()) {
    command();
    return;
  }
  pending_ = std::move(command);
}

void RunController::Stop() { RequestStop(e_); }

void RunController::Pause() { TogglePause(e_); }

void RunController::Exit() {
  RequestStop(e_);  // also resumes a paused worker
  e_.run.unattended = 1;
  exit_requested_ = true;
  pending_ = nullptr;
  if (!active()) emit exitReady();
}

void RunController::OnWorkerEnded(const RunOutcome& outcome) {
  if (active()) return;  // a later worker has started since
  WaitForWorker(e_);     // it has made its last call: this returns at once
  TakeRunResults(e_);
  emit runEnded(outcome);
  if (exit_requested_ || e_.run.auto_exit) {
    emit exitReady();
    return;
  }
  if (pending_) {
    auto command = std::move(pending_);
    pending_ = nullptr;
    command();
  }
}

}  // namespace tessaly
