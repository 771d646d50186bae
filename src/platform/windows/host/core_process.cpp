/*
 * Runs one child process from start to stop and captures its output. start() creates a job, two
 * pipes and a suspended process, puts the process in the job, resumes it, starts the reader thread
 * and then feeds standard input. The reader appends to output_ under outputMutex_, and
 * takeOutput() empties it under the same lock. stop(), which the destructor and start() also call,
 * terminates the job first, so that the reader's pipe breaks and the join in closeHandles() can
 * finish. A loopback port probe and a monotonic clock sit beside it.
 */
#include "platform/windows/host/core_process.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/windows/host/win_text.h"

namespace corvane::winhost {
namespace {

// After TerminateJobObject the processes are gone at once; this only bounds the wait.
constexpr DWORD kKillWaitMs = 3000;

void closeHandle(void*& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

std::string lastErrorText(const char* what) {
  // Read before any other API call, which could overwrite the code.
  const DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = std::string(what) + " failed (" + std::to_string(code) + ")";
  if (buffer) {
    std::string message = narrow(buffer);
    // System messages end in a line break, which would split the error text.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    text += ": " + message;
    LocalFree(buffer);
  }
  return text;
}

void appendQuoted(std::wstring& out, const std::wstring& arg) {
  // An empty argument must take the quoted path, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // Backslashes before a quote are doubled and one more escapes the quote itself: one
      // backslash and a quote come out as three backslashes and a quote. Before any other
      // character they are literal and stay as they are.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += *it;
  }
  out += L'"';
}

}  // namespace

std::wstring buildCommandLine(const std::wstring& program,
                              const std::vector<std::wstring>& arguments) {
  std::wstring line;
  appendQuoted(line, program);
  for (const std::wstring& a : arguments) {
    line += L' ';
    appendQuoted(line, a);
  }
  return line;
}

CoreProcess::~CoreProcess() {
  stop(0);
}

bool CoreProcess::start(const std::wstring& program, const std::vector<std::wstring>& arguments,
                        const std::wstring& workingDir, const std::string& standardInput,
                        std::string* error) {
  // Ends an earlier run without grace. This also joins its reader, since assigning to a
  // std::thread that is still joinable would terminate the program.
  stop(0);
  auto fail = [&](const char* what) {
    if (error) *error = lastErrorText(what);
    return false;
  };

  job_ = CreateJobObjectW(nullptr, nullptr);
  if (!job_) return fail("CreateJobObject");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    // The error text is taken before closeHandles(), whose own calls may change the last error.
    const bool r = fail("SetInformationJobObject");
    closeHandles();
    return r;
  }

  // Only the child's ends are inherited; ours stay private to this process.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Null from the start, so the cleanup below can tell which ends exist when the second CreatePipe
  // fails.
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) ||
      !CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    const bool r = fail("CreatePipe");
    for (HANDLE h : {inRead, inWrite, outRead, outWrite}) {
      if (h) CloseHandle(h);
    }
    closeHandles();
    return r;
  }
  // A child holding a copy of inWrite would keep its own standard input open and wait forever for
  // the end of it.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

  // Exactly these handles go to the child, not every inheritable one this process holds.
  SIZE_T attrSize = 0;
  // This first call is expected to fail: it just reports the size the buffer needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuffer(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  HANDLE inherited[] = {inRead, outWrite};
  const bool attrsOk =
      InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
      UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof(inherited), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inRead;
  si.StartupInfo.hStdOutput = outWrite;
  si.StartupInfo.hStdError = outWrite;
  si.lpAttributeList = attrsOk ? attrs : nullptr;
  PROCESS_INFORMATION pi{};
  // Kept in a non-const string because CreateProcessW may modify the command line buffer it is
  // given.
  std::wstring commandLine = buildCommandLine(program, arguments);
  // Suspended until it is inside the job, so not even a short-lived grandchild escapes it.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                      (attrsOk ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      flags, nullptr,
                                      workingDir.empty() ? nullptr : workingDir.c_str(),
                                      &si.StartupInfo, &pi);
  std::string createError;
  if (!created) createError = lastErrorText("CreateProcess");
  if (attrsOk) DeleteProcThreadAttributeList(attrs);
  // The child has its own copies now. While this process still held outWrite, the reader would not
  // see the pipe end after the child exits.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (!created) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    closeHandles();
    if (error) *error = createError;
    return false;
  }
  if (!AssignProcessToJobObject(job_, pi.hProcess)) {
    const bool r = fail("AssignProcessToJobObject");
    // The process is still suspended and outside the job, so closing the job would not end it; it
    // is terminated directly.
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(inWrite);
    CloseHandle(outRead);
    closeHandles();
    return r;
  }
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  outputRead_ = outRead;
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);

  readerThreadId_ = 0;
  // Started before the input is written: a child that fills its output pipe while input is still
  // being sent would otherwise block, and WriteFile with it.
  reader_ = std::thread([this, pipe = outRead] {
    readerThreadId_ = GetCurrentThreadId();
    char buffer[4096];
    DWORD n = 0;
    // The read blocks without the lock, so takeOutput() waits at most for one append. ReadFile
    // fails once the last writer is gone, which ends the thread.
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      const std::lock_guard lock(outputMutex_);
      appendBounded(output_, std::string_view(buffer, n));
    }
  });

  // The configuration goes to standard input only, never into a file or the command line.
  std::size_t written = 0;
  while (written < standardInput.size()) {
    DWORD n = 0;
    // Capped at 1 MiB, which keeps the cast to DWORD in range; n may be less than the chunk, so
    // the loop advances by what was written.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(standardInput.size() - written, 1 << 20));
    if (!WriteFile(inWrite, standardInput.data() + written, chunk, &n, nullptr)) break;
    written += n;
  }
  // Closing the write end is what tells the child its input is complete.
  CloseHandle(inWrite);
  return true;
}

bool CoreProcess::running() const {
  // A zero timeout makes the wait a poll: WAIT_TIMEOUT means the process has not ended yet.
  return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

std::uint32_t CoreProcess::exitCode() const {
  DWORD code = 0;
  // Gives 0 when there is no process; while one is running the system reports STILL_ACTIVE (259),
  // so check running() first.
  if (!process_ || !GetExitCodeProcess(process_, &code)) return 0;
  return code;
}

std::string CoreProcess::takeOutput() {
  const std::lock_guard lock(outputMutex_);
  return std::exchange(output_, std::string());
}

void CoreProcess::stop(std::uint32_t graceMs) {
  // Returns early if the process ends within the grace time. The job is terminated even then,
  // because children of the core may outlive it.
  if (process_ && graceMs > 0) WaitForSingleObject(process_, graceMs);
  if (job_) TerminateJobObject(job_, 1);
  if (process_) WaitForSingleObject(process_, kKillWaitMs);
  closeHandles();
}

void CoreProcess::closeHandles() {
  // The reader ends when the last writer of the pipe (the core and its children) is gone.
  if (reader_.joinable()) {
    // Should a writer still hold the pipe, the blocked read is cancelled instead.
    if (HANDLE t = OpenThread(THREAD_TERMINATE, FALSE, readerThreadId_.load())) {
      CancelSynchronousIo(t);
      CloseHandle(t);
    }
    reader_.join();
  }
  // Closed after the join, since the reader thread uses this handle until it ends.
  closeHandle(outputRead_);
  closeHandle(process_);
  closeHandle(job_);
  pid_ = 0;
}

bool localPortAccepts(std::uint16_t port, std::uint32_t timeoutMs) {
  // Winsock is started once, on the first call, and the result is kept for later ones.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool accepted = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    accepted = true;
  } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
    // The connection is still in progress: select reports success in the writable set and a
    // refusal in the exception set, so waiting on both ends the wait early when nothing listens.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Split into seconds and microseconds: 1500 ms gives 1 and 500000.
    timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    if (select(0, nullptr, &writable, &failed, &tv) > 0) accepted = FD_ISSET(s, &writable) != 0;
  }
  closesocket(s);
  return accepted;
}

std::int64_t SystemHostClock::nowMs() {
  // Steady time, unaffected by changes to the system date, so just differences between two
  // readings mean anything.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SystemHostClock::sleepMs(std::int64_t ms) {
  Sleep(static_cast<DWORD>(ms));
}

}  // namespace corvane::winhost
