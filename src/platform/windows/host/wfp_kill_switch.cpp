/*
 * Carries the kill-switch rules into the Windows Filtering Platform and takes them out again. Both
 * directions open the filter engine, start a transaction and first delete whatever carries the
 * fixed provider or sublayer key; adding then creates the provider, the sublayer and one filter
 * per rule before it commits. Because the keys do not change between runs, filters left by an
 * earlier process are found and replaced, not doubled. A separate query collects the DNS servers
 * of the active adapters, in the address form the rule builder takes.
 */
#include "platform/windows/host/wfp_kill_switch.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fwpmu.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/windows/host/win_text.h"

namespace corvane::winhost {
namespace {

// Fixed keys, so the next run finds what an earlier one left.
// {6b1d0f3e-52a7-4c1e-9a3b-2f8e7c4d9a10}
constexpr GUID kProviderKey = {0x6b1d0f3e, 0x52a7, 0x4c1e,
                               {0x9a, 0x3b, 0x2f, 0x8e, 0x7c, 0x4d, 0x9a, 0x10}};
// {c4e2a9b7-1d3f-4e6a-8b5c-7a9d0e1f2b34}
constexpr GUID kSublayerKey = {0xc4e2a9b7, 0x1d3f, 0x4e6a,
                               {0x8b, 0x5c, 0x7a, 0x9d, 0x0e, 0x1f, 0x2b, 0x34}};

// Layer and condition keys of fwpmu.h that mingw-w64's headers leave out.
constexpr GUID kLayerConnectV4 = {0xc38d57d1, 0x05a7, 0x4c33,
                                  {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID kLayerConnectV6 = {0x4a72393b, 0x319f, 0x44bc,
                                  {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
constexpr GUID kConditionFlags = {0x632ce23b, 0x5167, 0x435c,
                                  {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
constexpr GUID kConditionRemoteAddress = {0xb235ae9a, 0x1d64, 0x49b8,
                                          {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
constexpr GUID kConditionRemotePort = {0xc35a604d, 0xd22b, 0x4e1a,
                                       {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
constexpr GUID kConditionLocalPort = {0x0c1ba1af, 0x5765, 0x453f,
                                      {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
constexpr GUID kConditionProtocol = {0x3971ef2b, 0x623e, 0x4f9a,
                                     {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};

// Writable arrays, because the display name fields of the WFP structures are pointers to non-const
// text.
wchar_t kProviderName[] = L"Corvane";
wchar_t kSublayerName[] = L"Corvane kill switch";

// The same refusal can arrive as a plain Win32 code (5) or as an HRESULT (0x80070005), so both are
// checked.
bool isAccessDenied(DWORD r) {
  return r == ERROR_ACCESS_DENIED || r == static_cast<DWORD>(E_ACCESSDENIED);
}

// Closes the session on every return path. Closing it does not remove committed filters, since the
// session is not dynamic.
struct Engine {
  HANDLE handle = nullptr;
  ~Engine() {
    if (handle) FwpmEngineClose0(handle);
  }
};

DWORD openEngine(Engine& engine) {
  FWPM_SESSION0 session{};  // not dynamic: the filters outlive this process
  return FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &engine.handle);
}

// Runs inside the caller's transaction, so a failure halfway can be rolled back. The order is
// fixed: WFP refuses to delete a sublayer or provider that filters still refer to, so filters go
// first. Objects that are already absent count as deleted, which lets this run on a machine with
// nothing installed.
DWORD deleteOurs(HANDLE engine) {
  HANDLE enumHandle = nullptr;
  DWORD r = FwpmFilterCreateEnumHandle0(engine, nullptr, &enumHandle);
  if (r != ERROR_SUCCESS) return r;
  // Ids are gathered first and deleted after the enumeration ends, so the list is not changed
  // while it is being walked.
  std::vector<UINT64> ids;
  for (;;) {
    FWPM_FILTER0** filters = nullptr;
    UINT32 count = 0;
    r = FwpmFilterEnum0(engine, enumHandle, 256, &filters, &count);
    if (r != ERROR_SUCCESS) break;
    for (UINT32 i = 0; i < count; ++i) {
      const FWPM_FILTER0* f = filters[i];
      // Either key is enough. The provider key is an optional pointer in WFP and is null for
      // filters without a provider, so it is tested before use.
      if (IsEqualGUID(f->subLayerKey, kSublayerKey) ||
          (f->providerKey && IsEqualGUID(*f->providerKey, kProviderKey))) {
        ids.push_back(f->filterId);
      }
    }
    // The engine allocates each batch and the caller must free it; the ids were copied out above.
    FwpmFreeMemory0(reinterpret_cast<void**>(&filters));
    // A batch that is not full is the last one. With 300 filters the calls return 256 and then 44,
    // and the loop ends; with exactly 512 a third call returns none.
    if (count < 256) break;
  }
  // Reached after an enumeration error as well, so the handle is released before the error is
  // returned.
  FwpmFilterDestroyEnumHandle0(engine, enumHandle);
  if (r != ERROR_SUCCESS) return r;
  for (UINT64 id : ids) {
    r = FwpmFilterDeleteById0(engine, id);
    if (r != ERROR_SUCCESS && r != static_cast<DWORD>(FWP_E_FILTER_NOT_FOUND)) return r;
  }
  r = FwpmSubLayerDeleteByKey0(engine, &kSublayerKey);
  if (r != ERROR_SUCCESS && r != static_cast<DWORD>(FWP_E_SUBLAYER_NOT_FOUND)) return r;
  r = FwpmProviderDeleteByKey0(engine, &kProviderKey);
  if (r != ERROR_SUCCESS && r != static_cast<DWORD>(FWP_E_PROVIDER_NOT_FOUND)) return r;
  return ERROR_SUCCESS;
}

// The storage behind one filter's conditions.
struct Conditions {
  std::vector<FWPM_FILTER_CONDITION0> list;
  FWP_V4_ADDR_AND_MASK v4{};
  FWP_V6_ADDR_AND_MASK v6{};
};

// Appends one condition for each field that is set. WFP requires conditions on different fields to
// match together, so each one narrows the filter. Expects a fresh Conditions, since it appends
// without clearing.
void build(const FilterRule& rule, Conditions& c) {
  if (rule.loopbackFlag) {
    FWPM_FILTER_CONDITION0 x{};
    x.fieldKey = kConditionFlags;
    x.matchType = FWP_MATCH_FLAGS_ALL_SET;
    x.conditionValue.type = FWP_UINT32;
    x.conditionValue.uint32 = FWP_CONDITION_FLAG_IS_LOOPBACK;
    c.list.push_back(x);
  }
  if (rule.remoteAddress) {
    FWPM_FILTER_CONDITION0 x{};
    x.fieldKey = kConditionRemoteAddress;
    x.matchType = FWP_MATCH_EQUAL;
    if (!rule.remoteAddress->v6) {
      const auto& b = rule.remoteAddress->bytes;
      c.v4.addr = static_cast<UINT32>(b[0]) << 24 | static_cast<UINT32>(b[1]) << 16 |
                  static_cast<UINT32>(b[2]) << 8 | b[3];  // host order, as WFP wants it
      // Zero is handled apart because shifting a 32-bit value by 32 is undefined. A prefix of 32
      // gives all ones, and 24 would give 0xFFFFFF00.
      c.v4.mask = rule.remotePrefix == 0 ? 0 : ~0u << (32 - rule.remotePrefix);
      x.conditionValue.type = FWP_V4_ADDR_MASK;
      x.conditionValue.v4AddrMask = &c.v4;
    } else {
      // IPv6 needs no reordering, as WFP takes the sixteen bytes in network order, the way they
      // are stored.
      std::copy(rule.remoteAddress->bytes.begin(), rule.remoteAddress->bytes.end(), c.v6.addr);
      c.v6.prefixLength = rule.remotePrefix;
      x.conditionValue.type = FWP_V6_ADDR_MASK;
      x.conditionValue.v6AddrMask = &c.v6;
    }
    c.list.push_back(x);
  }
  if (rule.remotePort) {
    FWPM_FILTER_CONDITION0 x{};
    x.fieldKey = kConditionRemotePort;
    x.matchType = FWP_MATCH_EQUAL;
    x.conditionValue.type = FWP_UINT16;
    x.conditionValue.uint16 = *rule.remotePort;
    c.list.push_back(x);
  }
  if (rule.localPort) {
    FWPM_FILTER_CONDITION0 x{};
    x.fieldKey = kConditionLocalPort;
    x.matchType = FWP_MATCH_EQUAL;
    x.conditionValue.type = FWP_UINT16;
    x.conditionValue.uint16 = *rule.localPort;
    c.list.push_back(x);
  }
  if (rule.protocol != IpProtocol::Any) {
    FWPM_FILTER_CONDITION0 x{};
    x.fieldKey = kConditionProtocol;
    x.matchType = FWP_MATCH_EQUAL;
    x.conditionValue.type = FWP_UINT8;
    // The enum values are the IP protocol numbers themselves, 6 for TCP and 17 for UDP, so they
    // pass straight through.
    x.conditionValue.uint8 = static_cast<UINT8>(rule.protocol);
    c.list.push_back(x);
  }
}

}  // namespace

// Replaces the whole earlier set in one transaction, so other programs see either the old filters
// or the new ones and there is no gap between them. On failure, detail names the step and its code
// when the caller supplied a string.
KillSwitchStatus addKillSwitchFilters(const std::vector<FilterRule>& rules, std::string* detail) {
  auto failed = [&](const char* step, DWORD r) {
    // Gives text such as "FwpmEngineOpen0 failed (0x00000005)".
    if (detail) *detail = std::string(step) + " failed (0x" + [&] {
      char buf[16];
      snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(r));
      return std::string(buf);
    }() + ")";
    return isAccessDenied(r) ? KillSwitchStatus::NoPrivilege : KillSwitchStatus::Failed;
  };
  Engine engine;
  DWORD r = openEngine(engine);
  if (r != ERROR_SUCCESS) return failed("FwpmEngineOpen0", r);
  r = FwpmTransactionBegin0(engine.handle, 0);
  if (r != ERROR_SUCCESS) return failed("FwpmTransactionBegin0", r);
  // Whatever fails from here on leaves the engine as it was.
  auto abort = [&](const char* step, DWORD e) {
    FwpmTransactionAbort0(engine.handle);
    return failed(step, e);
  };
  // Has to precede the adds: the provider and sublayer keys are fixed, and adding a key that
  // already exists fails.
  r = deleteOurs(engine.handle);
  if (r != ERROR_SUCCESS) return abort("removing earlier filters", r);

  FWPM_PROVIDER0 provider{};
  provider.providerKey = kProviderKey;
  provider.displayData.name = kProviderName;
  r = FwpmProviderAdd0(engine.handle, &provider, nullptr);
  if (r != ERROR_SUCCESS) return abort("FwpmProviderAdd0", r);

  FWPM_SUBLAYER0 sublayer{};
  sublayer.subLayerKey = kSublayerKey;
  sublayer.displayData.name = kSublayerName;
  // The structure wants a non-const pointer, hence the cast. The provider must already have been
  // added for this reference to be accepted.
  sublayer.providerKey = const_cast<GUID*>(&kProviderKey);
  sublayer.weight = 0xFFFF;  // ours is looked at first
  r = FwpmSubLayerAdd0(engine.handle, &sublayer, nullptr);
  if (r != ERROR_SUCCESS) return abort("FwpmSubLayerAdd0", r);

  for (const FilterRule& rule : rules) {
    // A new object for each rule, living until the end of the iteration, so the pointers inside
    // its conditions hold during the add.
    Conditions c;
    build(rule, c);
    // Kept in a local because the filter stores just a pointer to its characters.
    std::wstring name = widen("Corvane " + rule.name);
    FWPM_FILTER0 filter{};
    filter.displayData.name = name.data();
    filter.providerKey = const_cast<GUID*>(&kProviderKey);
    filter.subLayerKey = kSublayerKey;
    filter.layerKey = rule.layer == FilterLayer::ConnectV4 ? kLayerConnectV4
                                                           : kLayerConnectV6;
    filter.action.type = rule.action == FilterAction::Permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
    filter.weight.type = FWP_UINT8;
    // An 8-bit weight is a range from 0 to 15 within the sublayer, and the engine orders filters
    // inside the same range itself. The rule weights must stay within it.
    filter.weight.uint8 = rule.weight;
    filter.numFilterConditions = static_cast<UINT32>(c.list.size());
    // A filter without conditions matches all traffic at its layer, which is how the two block
    // rules work.
    filter.filterCondition = c.list.empty() ? nullptr : c.list.data();
    UINT64 id = 0;
    r = FwpmFilterAdd0(engine.handle, &filter, nullptr, &id);
    if (r != ERROR_SUCCESS) return abort("FwpmFilterAdd0", r);
  }
  r = FwpmTransactionCommit0(engine.handle);
  if (r != ERROR_SUCCESS) return failed("FwpmTransactionCommit0", r);
  return KillSwitchStatus::Ok;
}

bool removeKillSwitchFilters() {
  Engine engine;
  if (openEngine(engine) != ERROR_SUCCESS) return true;
  if (FwpmTransactionBegin0(engine.handle, 0) != ERROR_SUCCESS) return false;
  // The deletion is all or nothing: an error aborts the transaction, so the earlier filters remain
  // complete and the caller can try again.
  if (deleteOurs(engine.handle) != ERROR_SUCCESS) {
    FwpmTransactionAbort0(engine.handle);
    return false;
  }
  return FwpmTransactionCommit0(engine.handle) == ERROR_SUCCESS;
}

// An empty result can mean that no server is configured or that the query failed; the two are not
// told apart.
std::vector<IpAddress> systemNameServers() {
  std::vector<IpAddress> out;
  ULONG size = 16 * 1024;
  std::unique_ptr<unsigned char[]> buffer;
  ULONG r = ERROR_BUFFER_OVERFLOW;
  // When the buffer is too small, the call stores the needed size in size and the next round
  // allocates that much. The attempts are limited because adapters can change between calls.
  for (int attempt = 0; attempt < 3 && r == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer = std::make_unique<unsigned char[]>(size);
    r = GetAdaptersAddresses(AF_UNSPEC,
                             GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                 GAA_FLAG_SKIP_FRIENDLY_NAME,
                             nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  if (r != ERROR_SUCCESS) return out;
  // The linked entries lie inside buffer, so it must outlive this walk. Addresses are copied out
  // by value.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); a; a = a->Next) {
    // Servers of an adapter that is not up are left out.
    if (a->OperStatus != IfOperStatusUp) continue;
    for (auto* d = a->FirstDnsServerAddress; d; d = d->Next) {
      const sockaddr* sa = d->Address.lpSockaddr;
      IpAddress ip;
      if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        // sin_addr is already in network order, so its four bytes land in the order that IpAddress
        // uses.
        std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
      } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        ip.v6 = true;
        std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
      } else {
        continue;
      }
      if (isLoopback(ip)) continue;
      // Several adapters often share a server, which is then listed once, at its first position.
      if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
  }
  return out;
}

}  // namespace corvane::winhost
