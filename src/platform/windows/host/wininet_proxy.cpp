/*
 * Lists the user's connections and reads or writes the proxy options of one connection at a time
 * through WinINet. The names from connections() are the keys for read() and write(), and the empty
 * name stands for the LAN settings throughout. Reads and writes use the same four options in the
 * same order. A write does not notify running programs by itself; announce() does that, so it
 * belongs after the last write.
 */
#include "platform/windows/host/wininet_proxy.h"

#include <windows.h>
#include <ras.h>
#include <raserror.h>
#include <wininet.h>

#include <memory>

#include "platform/windows/host/win_text.h"

namespace corvane::winhost {

// The flags of ProxyValues go to WinINet and back unconverted, so the build must stop if these
// constants ever differ from the SDK's.
static_assert(kProxyTypeDirect == PROXY_TYPE_DIRECT);
static_assert(kProxyTypeProxy == PROXY_TYPE_PROXY);
static_assert(kProxyTypeAutoProxyUrl == PROXY_TYPE_AUTO_PROXY_URL);
static_assert(kProxyTypeAutoDetect == PROXY_TYPE_AUTO_DETECT);

namespace {

// WinINet names the LAN settings with a null connection.
const wchar_t* connectionArg(const std::wstring& name) {
  // The pointer borrows the buffer of `name`, so the caller keeps that string alive until the
  // WinINet call has returned.
  return name.empty() ? nullptr : name.c_str();
}

// Takes ownership of a string WinINet allocated for a query: it is copied, then released with
// GlobalFree. Null becomes an empty string.
std::string takeString(LPWSTR s) {
  if (!s) return {};
  std::string out = narrow(s);
  GlobalFree(s);
  return out;
}

}  // namespace

std::vector<std::string> WinInetProxyBackend::connections() {
  // The LAN entry goes in first, so it is returned even when the phone book is empty or cannot be
  // read.
  std::vector<std::string> names{std::string()};
  DWORD bytes = 0, count = 0;
  RASENTRYNAMEW probe{};
  probe.dwSize = sizeof(RASENTRYNAMEW);
  bytes = sizeof(probe);
  // The probe has room for one entry, which settles the cases of none and one. With more, RAS
  // answers ERROR_BUFFER_TOO_SMALL and puts the size it needs into `bytes`.
  DWORD r = RasEnumEntriesW(nullptr, nullptr, &probe, &bytes, &count);
  std::vector<RASENTRYNAMEW> entries;
  if (r == ERROR_BUFFER_TOO_SMALL && bytes >= sizeof(RASENTRYNAMEW)) {
    // One entry more than asked for, in case the phone book grows between the two calls: a need of
    // three entries allocates four.
    entries.resize(bytes / sizeof(RASENTRYNAMEW) + 1);
    // RAS tells the structure version by dwSize, so it must be set before the call.
    for (RASENTRYNAMEW& e : entries) e.dwSize = sizeof(RASENTRYNAMEW);
    bytes = static_cast<DWORD>(entries.size() * sizeof(RASENTRYNAMEW));
    r = RasEnumEntriesW(nullptr, nullptr, entries.data(), &bytes, &count);
    if (r != ERROR_SUCCESS) count = 0;
  } else if (r == ERROR_SUCCESS && count == 1) {
    entries.push_back(probe);
  } else {
    count = 0;
  }
  for (DWORD i = 0; i < count && i < entries.size(); ++i) {
    names.push_back(narrow(entries[i].szEntryName));
  }
  return names;
}

std::optional<ProxyValues> WinInetProxyBackend::read(const std::string& connection) {
  const std::wstring name = widen(connection);
  INTERNET_PER_CONN_OPTIONW options[4]{};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
  options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = sizeof(list);
  list.pszConnection = const_cast<wchar_t*>(connectionArg(name));
  list.dwOptionCount = 4;
  list.pOptions = options;
  DWORD size = sizeof(list);
  if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) {
    return std::nullopt;
  }
  ProxyValues v;
  v.flags = options[0].Value.dwValue;
  v.server = takeString(options[1].Value.pszValue);
  v.bypass = takeString(options[2].Value.pszValue);
  v.autoConfigUrl = takeString(options[3].Value.pszValue);
  return v;
}

bool WinInetProxyBackend::write(const std::string& connection, const ProxyValues& values) {
  const std::wstring name = widen(connection);
  // These copies must outlive the InternetSetOptionW call, because the options hold only pointers
  // into them. An empty value is passed as an empty string, not as null.
  std::wstring server = widen(values.server), bypass = widen(values.bypass),
               pac = widen(values.autoConfigUrl);
  INTERNET_PER_CONN_OPTIONW options[4]{};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[0].Value.dwValue = values.flags;
  options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  options[1].Value.pszValue = server.data();
  options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
  options[2].Value.pszValue = bypass.data();
  options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
  options[3].Value.pszValue = pac.data();
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = sizeof(list);
  list.pszConnection = const_cast<wchar_t*>(connectionArg(name));
  list.dwOptionCount = 4;
  list.pOptions = options;
  return InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list,
                            sizeof(list)) != FALSE;
}

void WinInetProxyBackend::announce() {
  InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

}  // namespace corvane::winhost
