// The one owner of the desktop program's runs: it starts a run from a request or a
// Process WAV job, keeps the command that waits for the worker, carries Stop, Pause
// and Exit, and says when the worker has ended. The worker's last call is posted to
// the window thread (WindowServices::WorkerEnded): no timer polls it.
#pragma once
#include <QObject>
#include <functional>

#include "audio/wav/process_wav.h"
#include "run/run_request.h"

namespace tessaly {

struct Engine;

class RunController : public QObject {
  Q_OBJECT

 public:
  RunController(Engine& engine, QObject* parent);
  ~RunController() override;

  // A worker (a run's or a Process WAV job's) has not ended yet.
  bool active() const;

  // A request for `mode` from the front end as it stands now: its settings, the
  // prepared range and the Location; no outputs. The command adds what it writes.
  RunRequest Request(RunMode mode) const;
  // Starts the request. Only while no worker runs (commands go through WhenIdle).
  void Start(const RunRequest& request);
  // Starts a Process WAV job with the settings as they stand now.
  void StartWavJob(WavJob job);

  // Runs `command` now when no worker runs, else once it has ended (the latest one
  // wins). A command never blocks the window thread on the worker.
  void WhenIdle(std::function<void()> command);

  void Stop();
  void Pause();
  // Stops the worker; exitReady follows once no worker runs (at once when none
  // does). Nothing queued runs after it.
  void Exit();
  bool exitRequested() const { return exit_requested_; }

  // Window thread: the worker said it has ended.
  void OnWorkerEnded(const RunOutcome& outcome);

 signals:
  // The worker has ended and been joined; the queued command runs after this.
  void runEnded(const tessaly::RunOutcome& outcome);
  // Exit was asked for (or an unattended run ended) and no worker runs.
  void exitReady();

 private:
  Engine& e_;
  std::function<void()> pending_;
  bool exit_requested_ = false;
};

}  // namespace tessaly
