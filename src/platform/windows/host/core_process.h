#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/host/host_data.h"

namespace corvane::winhost {

// The proxy core as a child process: no console window, standard output and error merged into
// one pipe read by a thread, the configuration written to standard input which is then closed,
// and the whole process tree inside a Job Object that kills it when the last handle to the job
// closes, so a client that crashes or is killed never leaves the core holding the ports.
class CoreProcess {
 public:
  CoreProcess() = default;
  ~CoreProcess();  // terminates the job
  CoreProcess(const CoreProcess&) = delete;
  CoreProcess& operator=(const CoreProcess&) = delete;

  // Starts `program` with `arguments` (each quoted as the C runtime parses them) in
  // `workingDir`. False with `error` set (the Win32 error text) when it cannot be started.
  bool start(const std::wstring& program, const std::vector<std::wstring>& arguments,
             const std::wstring& workingDir, const std::string& standardInput, std::string* error);

  bool running() const;
  // The exit code once the process has ended.
  std::uint32_t exitCode() const;
  std::uint32_t processId() const { return pid_; }
  // The process handle (for an event notifier that signals its end); null when none.
  void* processHandle() const { return process_; }

  // Output read so far and not yet taken (bounded).
  std::string takeOutput();

  // Ends the core: waits up to `graceMs` for it to end by itself, then terminates the job and
  // waits (bounded) until it is gone. Returns once the process has ended or was never started.
  void stop(std::uint32_t graceMs);

 private:
  void closeHandles();

  void* job_ = nullptr;
  void* process_ = nullptr;
  void* outputRead_ = nullptr;
  std::uint32_t pid_ = 0;
  std::thread reader_;
  std::atomic<unsigned long> readerThreadId_{0};
  mutable std::mutex outputMutex_;
  std::string output_;
};

// A command line in the form CommandLineToArgvW and the C runtime split back into `arguments`.
std::wstring buildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

// Whether something accepts TCP connections on 127.0.0.1:`port` within `timeoutMs`.
bool localPortAccepts(std::uint16_t port, std::uint32_t timeoutMs = 500);

// The system clock for the Qt-free parts.
class SystemHostClock final : public HostClock {
 public:
  std::int64_t nowMs() override;
  void sleepMs(std::int64_t ms) override;
};

}  // namespace corvane::winhost
