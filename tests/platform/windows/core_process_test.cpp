// The core as a Windows child process, with a stand-in core built for Windows, under Wine.

#include "win_test.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/windows/host/core_process.h"
#include "platform/windows/host/owner_lock.h"
#include "platform/windows/host/win_text.h"

namespace corvane::winhost {
namespace {

std::wstring ownDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

std::wstring standIn() { return ownDir() + L"\\stand_in_core.exe"; }

// Not the product's port: other runs on this machine may be using it.
std::uint16_t testPort(int offset) {
  // Each process gets a block of four ports, so offset must stay between 0 and 3. Process id 5012
  // gives 20000 + 12 * 4 = 20048 as its first port; the highest possible is 39999, which fits in
  // 16 bits.
  return static_cast<std::uint16_t>(20000 + (GetCurrentProcessId() % 5000) * 4 + offset);
}

bool tell(std::uint16_t port, const std::string& text) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  send(s, text.data(), static_cast<int>(text.size()), 0) > 0;
  closesocket(s);
  return ok;
}

bool waitForExit(CoreProcess& core, int ms) {
  for (int waited = 0; waited < ms && core.running(); waited += 20) Sleep(20);
  // Asked once more after the loop, so an exit during the last sleep still counts.
  return !core.running();
}

Readiness ready(CoreProcess& core, std::uint16_t port) {
  SystemHostClock clock;
  // The second probe lets the wait end with Exited when the core dies, instead of polling a port
  // that nobody will open.
  return waitUntilReady(
      clock, [&] { return localPortAccepts(port, 200); }, [&] { return core.running(); });
}

TEST(WinCoreProcess, StartsBecomesReadyAndStops) {
  const std::uint16_t port = testPort(0);
  CoreProcess core;
  std::string error;
  const std::string config = "{\"inbounds\": []}\nport " + std::to_string(port) + "\n";
  ASSERT_TRUE(core.start(standIn(), {L"-config", L"stdin:"}, ownDir(), config, &error));
  EXPECT_TRUE(core.processId() != 0);
  EXPECT_TRUE(ready(core, port) == Readiness::Ready);
  // Readiness is judged by the port alone, so the printed text may arrive a little later.
  Sleep(50);
  const std::string output = core.takeOutput();
  // The whole configuration arrived on standard input, which was then closed.
  EXPECT_TRUE(output.find("read " + std::to_string(config.size()) + " bytes") != std::string::npos);
  EXPECT_TRUE(output.find("listening on 127.0.0.1:" + std::to_string(port)) != std::string::npos);

  core.stop(200);
  EXPECT_FALSE(core.running());
  EXPECT_FALSE(localPortAccepts(port, 200));
}

TEST(WinCoreProcess, ReportsAnExitOfItsOwnWithCodeAndOutput) {
  const std::uint16_t port = testPort(1);
  CoreProcess core;
  std::string error;
  ASSERT_TRUE(core.start(standIn(), {}, L"", "port " + std::to_string(port), &error));
  ASSERT_TRUE(ready(core, port) == Readiness::Ready);
  ASSERT_TRUE(tell(port, "exit 7"));
  ASSERT_TRUE(waitForExit(core, 5000));
  EXPECT_EQ(core.exitCode(), 7u);
  Sleep(50);
  EXPECT_TRUE(core.takeOutput().find("exiting") != std::string::npos);

  // A core that refuses its configuration ends before it is ready.
  CoreProcess refusing;
  ASSERT_TRUE(refusing.start(standIn(), {}, L"", "fail 23", &error));
  // Nothing was told to listen on this port, so the wait can end only by the exit or the time
  // limit.
  EXPECT_TRUE(ready(refusing, testPort(2)) == Readiness::Exited);
  EXPECT_EQ(refusing.exitCode(), 23u);
}

TEST(WinCoreProcess, AMissingProgramFailsToStartWithAReason) {
  CoreProcess core;
  std::string error;
  EXPECT_FALSE(core.start(ownDir() + L"\\no_such_core.exe", {}, L"", "", &error));
  EXPECT_TRUE(error.find("CreateProcess") != std::string::npos);
  EXPECT_FALSE(core.running());
}

TEST(WinCoreProcess, CommandLineSurvivesQuoting) {
  // Only the part with a space is quoted; plain arguments stay as they are.
  EXPECT_TRUE(buildCommandLine(L"C:\\Program Files\\Corvane\\xray.exe", {L"-config", L"stdin:"}) ==
              std::wstring(L"\"C:\\Program Files\\Corvane\\xray.exe\" -config stdin:"));
  EXPECT_TRUE(buildCommandLine(L"x", {L"", L"a \"b\"", L"c\\ d\\"}) ==
              std::wstring(L"x \"\" \"a \\\"b\\\"\" \"c\\ d\\\\\""));
}

std::filesystem::path lockPath(std::uint16_t port) {
  // Built from the port alone, so the test and its child process arrive at the same file. Each
  // port has a directory of its own, which the tests can delete whole.
  return std::filesystem::temp_directory_path() /
         ("corvane-owner-" + std::to_string(port)) / "tunnel_host_state.lock";
}

TEST(WinOwnerLock, OneHolderAtATime) {
  const auto path = lockPath(testPort(0));
  OwnerLock first(path), second(path);
  EXPECT_TRUE(first.tryAcquire() == OwnerLock::Outcome::Held);
  // Asking again while holding the lock succeeds, whereas another object is refused even within
  // the same process.
  EXPECT_TRUE(first.tryAcquire() == OwnerLock::Outcome::Held);
  EXPECT_TRUE(second.tryAcquire() == OwnerLock::Outcome::HeldElsewhere);
  first.release();
  EXPECT_TRUE(second.tryAcquire() == OwnerLock::Outcome::Held);
  second.release();
  std::filesystem::remove_all(path.parent_path());
}

// Run as a child: takes the owner lock, starts the stand-in, prints its process id, then waits
// to be killed.
int holdCore(std::uint16_t port) {
  static CoreProcess core;  // never destroyed: the job must be closed by the process's end
  static OwnerLock lock(lockPath(port));
  // Taken before the core starts, so the lock is already held when the parent reads the process id
  // and tests it.
  if (lock.tryAcquire() != OwnerLock::Outcome::Held) return 3;
  std::string error;
  if (!core.start(standIn(), {}, L"", "port " + std::to_string(port), &error)) {
    std::printf("error %s\n", error.c_str());
    return 1;
  }
  SystemHostClock clock;
  // The id is printed only once the core accepts connections; the parent then knows it is killing
  // a host with a working core.
  if (waitUntilReady(clock, [&] { return localPortAccepts(port, 200); },
                     [&] { return core.running(); }) != Readiness::Ready) {
    return 2;
  }
  std::printf("core %lu\n", static_cast<unsigned long>(core.processId()));
  // Standard output is a pipe here and therefore buffered; without the flush the parent would wait
  // for the line until this process ends.
  std::fflush(stdout);
  // Bounds the child's life in case the parent never kills it.
  Sleep(60000);
  return 0;
}

TEST(WinCoreProcess, AKilledHostLeavesNoCoreRunning) {
  const std::uint16_t port = testPort(3);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr;
  ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
  // The pipe was created with both ends inheritable, but the child needs only the write end.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = outWrite;
  si.hStdError = outWrite;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  // Kept in a variable because CreateProcessW may write to the command line buffer.
  std::wstring line = buildCommandLine(self, {L"--hold-core", std::to_wstring(port)});
  ASSERT_TRUE(CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                             &pi));
  // While this copy of the write end is open, ReadFile would not report the end of the pipe if the
  // child died without printing.
  CloseHandle(outWrite);
  std::string said;
  char buffer[256];
  DWORD n = 0;
  // The line may arrive in pieces. The loop also ends when the child closes the pipe, and the
  // sscanf below then fails the test.
  while (said.find('\n') == std::string::npos && ReadFile(outRead, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    said.append(buffer, n);
  }
  unsigned long corePid = 0;
  ASSERT_TRUE(std::sscanf(said.c_str(), "core %lu", &corePid) == 1);
  // Opened before the kill: the handle keeps naming this very process even after it has ended,
  // which a bare process id does not.
  HANDLE core = OpenProcess(SYNCHRONIZE, FALSE, corePid);
  ASSERT_TRUE(core != nullptr);
  // A wait that times out at once means the core is still running.
  EXPECT_TRUE(WaitForSingleObject(core, 0) == WAIT_TIMEOUT);
  OwnerLock lock(lockPath(port));
  EXPECT_TRUE(lock.tryAcquire() == OwnerLock::Outcome::HeldElsewhere);

  TerminateProcess(pi.hProcess, 9);  // the host dies without any clean-up of its own
  // TerminateProcess only starts the ending, so the host's end is awaited before its core and lock
  // are looked at.
  WaitForSingleObject(pi.hProcess, 5000);
  EXPECT_TRUE(WaitForSingleObject(core, 5000) == WAIT_OBJECT_0);
  EXPECT_FALSE(localPortAccepts(port, 200));
  // What it recorded is now free to be repaired.
  EXPECT_TRUE(lock.tryAcquire() == OwnerLock::Outcome::Held);
  lock.release();
  std::filesystem::remove_all(lockPath(port).parent_path());
  CloseHandle(core);
  CloseHandle(outRead);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
}  // namespace corvane::winhost

int main(int argc, char** argv) {
  // Handled before the test runner, which would otherwise run the whole suite again in the child.
  if (argc == 3 && std::string(argv[1]) == "--hold-core") {
    return corvane::winhost::holdCore(static_cast<std::uint16_t>(std::atoi(argv[2])));
  }
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  return corvane::minitest::runAll(argc, argv);
}
