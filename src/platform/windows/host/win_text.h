/*
 * Both directions work in two passes: a first API call measures the result, a second one fills a
 * string of that size.
 */
#pragma once

// UTF-8 <-> UTF-16 at the edge of the Windows API.

#include <windows.h>

#include <string>
#include <string_view>

namespace corvane::winhost {

inline std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // The length is passed explicitly, so n counts no terminator: the two UTF-8 bytes of "é" give n
  // = 1. A zero length would be an error, hence the early return.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

}  // namespace corvane::winhost
