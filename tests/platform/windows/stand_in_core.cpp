// A stand-in for the proxy core, built for Windows: reads its configuration from standard input
// ("port N" chooses the port it listens on), says so on its output and serves 127.0.0.1:N until
// a client sends "exit C", then exits with code C. "fail C" in the configuration makes it exit
// with code C before listening, as a core does with a configuration it refuses.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main() {
  std::string config;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) config.append(buffer, n);
  std::printf("stand-in core: read %zu bytes of configuration\n", config.size());
  std::fflush(stdout);
  int port = 0, failCode = -1;
  if (const auto at = config.find("port "); at != std::string::npos) {
    port = std::atoi(config.c_str() + at + 5);
  }
  if (const auto at = config.find("fail "); at != std::string::npos) {
    failCode = std::atoi(config.c_str() + at + 5);
  }
  if (failCode >= 0) {
    std::printf("stand-in core: failed: invalid configuration\n");
    return failCode;
  }
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 8) != 0) {
    std::printf("stand-in core: failed to listen on %d\n", port);
    return 2;
  }
  std::printf("stand-in core: listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  for (;;) {
    SOCKET c = accept(listener, nullptr, nullptr);
    if (c == INVALID_SOCKET) return 3;
    char request[64] = {};
    const int got = recv(c, request, sizeof request - 1, 0);
    closesocket(c);
    if (got > 5 && std::strncmp(request, "exit ", 5) == 0) {
      std::printf("stand-in core: exiting\n");
      std::fflush(stdout);
      return std::atoi(request + 5);
    }
  }
}
