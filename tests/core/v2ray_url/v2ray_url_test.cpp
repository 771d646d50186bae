/*
 * Checks how vmess, vless and trojan share links are turned into a JSON proxy configuration. A
 * link goes through parseV2RayFromURL or straight into a parser class, and the tests then read the
 * result as full indented text, as raw JSON with nulls, or as stream settings stripped by
 * _removeNulls. Tables of cases drive shared parameterized fixtures, so a new link usually means
 * one more row, not a new test. JSON is mostly compared as dumped text, which makes key order part
 * of what is tested. The last tests feed broken, huge and randomly edited links, where
 * ArgumentError is the one exception allowed.
 */
#include "core/v2ray_url/v2ray_url.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <random>

#include "core/v2ray_url/trojan_url.h"
#include "core/v2ray_url/vless_url.h"
#include "core/v2ray_url/vmess_url.h"
#include "link_test_support.h"

namespace corvane {
namespace {

using Json = V2RayURL::Json;
using testing::vmessLink;

// The user id the base64 VLESS table expects back. The raw strings spell the same id out again,
// since a constant can't be spliced into them, so a change here must be made there too.
constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

// streamSettings as they reach the output: nulls and empty values removed, compact JSON.
std::string cleanStream(const QString& link) {
  // Cleaning comes before dump() because an unused transport is present as a null key until then.
  // dump() without an indent gives one line, which lets the expected values below be plain
  // one-line strings.
  return V2RayURL::_removeNulls(parseV2RayFromURL(link)->streamSetting()).dump();
}

// Reads the raw outbound, so null members such as the alterId of a VLESS user are still visible.
// It fits VMess and VLESS only: a Trojan outbound keeps its data under "servers" and has no
// "vnext".
Json proxyUser(const V2RayURL& url) {
  return url.outbound1()["settings"]["vnext"][0]["users"][0];
}

// ---------------------------------------------------------------------------------------------
// Whole configurations: every key and its order.

TEST(V2RayUrlFullConfiguration, VmessWebSocketTlsText) {
  // The early data length is hidden in the path: "/p?ed=2048" must come out as path "/p" plus
  // maxEarlyData 2048. The port and aid are text here and numbers in the output. The sni value
  // must appear nowhere, because serverName is taken from the WebSocket host "H".
  const QString link = vmessLink(
      R"({"v":"2","ps":"节点 A","add":"example.com","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","scy":"auto","net":"ws","type":"none","host":"H","path":"/p?ed=2048","tls":"tls","sni":"ignored.example","alpn":"h2,http/1.1","fp":"chrome"})");
  // Compared character by character, so indentation and key order count as much as values. Empty
  // strings such as "encryption" and "flow" stay, while the empty settings of "direct" and the
  // empty routing rules are gone.
  const char* expected = R"({
  "log": {
    "loglevel": "error"
  },
  "inbounds": [
    {
      "tag": "in_proxy",
      "port": 1080,
      "protocol": "socks",
      "listen": "127.0.0.1",
      "settings": {
        "auth": "noauth",
        "udp": true
      },
      "sniffing": {
        "enabled": false
      }
    }
  ],
  "outbounds": [
    {
      "tag": "proxy",
      "protocol": "vmess",
      "settings": {
        "vnext": [
          {
            "address": "example.com",
            "port": 443,
            "users": [
              {
                "id": "b831381d-6324-4d53-ad4f-8cda48b30811",
                "alterId": 0,
                "security": "auto",
                "level": 8,
                "encryption": "",
                "flow": ""
              }
            ]
          }
        ]
      },
      "streamSettings": {
        "network": "ws",
        "security": "tls",
        "wsSettings": {
          "path": "/p",
          "headers": {
            "Host": "H"
          },
          "maxEarlyData": 2048,
          "earlyDataHeaderName": "Sec-WebSocket-Protocol"
        },
        "tlsSettings": {
          "allowInsecure": false,
          "serverName": "H",
          "alpn": [
            "h2",
            "http/1.1"
          ],
          "fingerprint": "chrome"
        }
      },
      "mux": {
        "enabled": false,
        "concurrency": 8
      }
    },
    {
      "tag": "direct",
      "protocol": "freedom"
    },
    {
      "tag": "blackhole",
      "protocol": "blackhole"
    }
  ],
  "routing": {
    "domainStrategy": "IPIfNonMatch"
  }
})";
  // Goes through the dispatcher rather than VmessURL, so choosing the parser is covered as well.
  // The remark is not part of the configuration text and needs its own check.
  const auto url = parseV2RayFromURL(link);
  EXPECT_EQ(url->getFullConfiguration(), QString::fromUtf8(expected));
  EXPECT_EQ(url->remark(), QStringLiteral("节点 A"));
}

// The VLESS counterpart differs from the VMess text in ways that are easy to break: there is no
// alterId because it is null and gets removed, encryption is "none", and the TLS data sits under
// "realitySettings".
TEST(V2RayUrlFullConfiguration, VlessRealityText) {
  // pbk ends up as publicKey and sid as shortId. spiderX is not in the link at all, yet it must
  // appear as an empty string, which cleaning keeps. The fragment is percent-encoded UTF-8 and is
  // decoded only for remark().
  const QString link = QStringLiteral(
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.7:8443?encryption=none"
      "&flow=xtls-rprx-vision&security=reality&sni=www.example.com&fp=chrome"
      "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&type=tcp"
      "&headerType=none#Reality%20%E8%8A%82%E7%82%B9");
  const char* expected = R"({
  "log": {
    "loglevel": "error"
  },
  "inbounds": [
    {
      "tag": "in_proxy",
      "port": 1080,
      "protocol": "socks",
      "listen": "127.0.0.1",
      "settings": {
        "auth": "noauth",
        "udp": true
      },
      "sniffing": {
        "enabled": false
      }
    }
  ],
  "outbounds": [
    {
      "tag": "proxy",
      "protocol": "vless",
      "settings": {
        "vnext": [
          {
            "address": "203.0.113.7",
            "port": 8443,
            "users": [
              {
                "id": "b831381d-6324-4d53-ad4f-8cda48b30811",
                "security": "auto",
                "level": 8,
                "encryption": "none",
                "flow": "xtls-rprx-vision"
              }
            ]
          }
        ]
      },
      "streamSettings": {
        "network": "tcp",
        "security": "reality",
        "tcpSettings": {
          "header": {
            "type": "none"
          }
        },
        "realitySettings": {
          "allowInsecure": false,
          "serverName": "www.example.com",
          "fingerprint": "chrome",
          "publicKey": "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc",
          "shortId": "6ba85179e30d4fc2",
          "spiderX": ""
        }
      },
      "mux": {
        "enabled": false,
        "concurrency": 8
      }
    },
    {
      "tag": "direct",
      "protocol": "freedom"
    },
    {
      "tag": "blackhole",
      "protocol": "blackhole"
    }
  ],
  "routing": {
    "domainStrategy": "IPIfNonMatch"
  }
})";
  // address() and port() are checked beside the text because they are separate accessors and could
  // drift from what the outbound contains.
  const auto url = parseV2RayFromURL(link);
  EXPECT_EQ(url->getFullConfiguration(), QString::fromUtf8(expected));
  EXPECT_EQ(url->remark(), QStringLiteral("Reality 节点"));
  EXPECT_EQ(url->address(), QStringLiteral("203.0.113.7"));
  EXPECT_EQ(url->port(), 8443);
}

// Covers fullConfiguration(), the JSON before cleaning. The link asks for ws only, yet the keys of
// the other transports must exist too, since they fix the order in which the surviving keys are
// printed.
TEST(V2RayUrlFullConfiguration, UncleanedConfigurationKeepsEveryStreamKeyInOrder) {
  const auto url = parseV2RayFromURL(QStringLiteral("vless://id@h.example:1?type=ws"));
  // Must stay a named variable: items() in the loop below only refers to the JSON it is called on,
  // so iterating over a temporary result would read a destroyed object.
  const Json full = url->fullConfiguration();
  std::vector<std::string> keys;
  for (const auto& item : full["outbounds"][0]["streamSettings"].items())
    keys.push_back(item.key());
  // This order explains the expected strings further down: wsSettings is printed before
  // tlsSettings, but grpcSettings, xhttpSettings and httpupgradeSettings come after it. Moving a
  // key here means reordering those strings as well.
  const std::vector<std::string> expected = {"network",      "security",      "tcpSettings",
                                             "kcpSettings",  "wsSettings",    "httpSettings",
                                             "tlsSettings",  "quicSettings",  "realitySettings",
                                             "grpcSettings", "xhttpSettings", "httpupgradeSettings",
                                             "dsSettings",   "sockopt"};
  EXPECT_EQ(keys, expected);
  // Empty values are only dropped on the way to text.
  EXPECT_EQ(full["outbounds"][1]["settings"], Json::object());
  // The printed configuration shows only domainStrategy under routing, because this empty array is
  // dropped there.
  EXPECT_EQ(full["routing"]["rules"], Json::array());
  EXPECT_TRUE(full["outbounds"][0]["streamSettings"]["sockopt"].is_null());
}

// ---------------------------------------------------------------------------------------------
// Scheme dispatch and the errors of unreadable links.

struct ErrorCase {
  // Passed to the parser unchanged, including upper-case schemes and invalid bytes.
  QString link;
  // Compared as a whole with ArgumentError::message(), so a change of wording fails the test.
  QString message;
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show the parameter in
// listings and failures instead of a raw byte dump. It therefore has to live in the same namespace
// as the type; the same goes for the overloads below.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.link.toStdString();
}

// Has no state of its own. It only ties the ErrorCase table to the test body, which runs once for
// each row.
class V2RayUrlErrors : public ::testing::TestWithParam<ErrorCase> {};

// Uses try and catch instead of EXPECT_THROW because the message has to be read from the caught
// object. An exception of another type passes this handler and is reported by GoogleTest as a
// failure.
TEST_P(V2RayUrlErrors, ThrowsArgumentErrorWithExactText) {
  try {
    parseV2RayFromURL(GetParam().link);
    // Reached only if parsing returned normally. FAIL() records the failure and returns from the
    // test; it does not throw here, so the handler below is not involved.
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), GetParam().message);
  }
}

// One text for all unreadable links of a supported scheme. An unsupported scheme gets a different
// message that names it.
const QString kInvalid = QStringLiteral("url is invalid");

INSTANTIATE_TEST_SUITE_P(
    Links, V2RayUrlErrors,
    ::testing::Values(ErrorCase{"ftp://example.com", "不支持的链接格式: ftp"},
                      ErrorCase{"SS://YWVzOnBhc3M@h:1", "不支持的链接格式: ss"},
                      ErrorCase{"no-scheme-here", "不支持的链接格式: no-scheme-here"},
                      ErrorCase{"", "不支持的链接格式: "},
                      // Dispatch ignores case, the parsers do not.
                      ErrorCase{"VMESS://e30", kInvalid}, ErrorCase{"Vless://id@h:1", kInvalid},
                      ErrorCase{"TROJAN://pw@h:1", kInvalid}, ErrorCase{"vmess://", kInvalid},
                      ErrorCase{"vmess://!!!!", kInvalid},
                      ErrorCase{"vmess://e30Ae", kInvalid},  // 1 mod 4: no padding can fix it
                      ErrorCase{vmessLink("[1,2]"), kInvalid},
                      ErrorCase{vmessLink("\"text\""), kInvalid},
                      ErrorCase{vmessLink("null"), kInvalid},
                      ErrorCase{vmessLink("{\"ps\":"), kInvalid},
                      ErrorCase{vmessLink("{\"ps\":\"\xff\"}"), kInvalid},  // not UTF-8
                      ErrorCase{"vless://id@h.example:99999", kInvalid},
                      ErrorCase{"vless://id@bad host:1", kInvalid},
                      ErrorCase{"trojan://pw@h.example:port", kInvalid},
                      ErrorCase{"trojan://pw@[::1:443", kInvalid}));

// dynamic_cast on a pointer gives null when the object is of another class, so each line fails if
// the dispatcher picks the wrong parser. The temporary returned by the call lives until the end of
// the whole expression, which keeps the pointer from get() valid for the cast. "{}" is the
// smallest VMess body that parses.
TEST(V2RayUrlDispatch, PicksTheParserBySchemeInAnyCase) {
  EXPECT_NE(dynamic_cast<VmessURL*>(parseV2RayFromURL(vmessLink("{}")).get()), nullptr);
  EXPECT_NE(dynamic_cast<VlessURL*>(parseV2RayFromURL("vless://id@h:1").get()), nullptr);
  EXPECT_NE(dynamic_cast<TrojanURL*>(parseV2RayFromURL("trojan://pw@h:1").get()), nullptr);
}

// ---------------------------------------------------------------------------------------------
// VMess body decoding and fields.

TEST(VmessUrlBody, AcceptsMissingPaddingAndBothAlphabets) {
  // {"a":1} encodes to 10 characters + "==": the body is 2 mod 4 without them.
  EXPECT_EQ(vmessLink(R"({"a":1})").size() - 8, 10);
  // The parser has to cope with the missing "==" itself. Comparing the dumped JSON shows that no
  // byte was lost at the cut end.
  EXPECT_EQ(VmessURL(vmessLink(R"({"a":1})")).rawConfig().dump(), R"({"a":1})");
  // The same body with its padding written out must decode to the same object.
  EXPECT_EQ(VmessURL(QStringLiteral("vmess://eyJhIjoxfQ==")).rawConfig().dump(), R"({"a":1})");
  // "?>" and "~" encode to "+" and "/" in the standard alphabet, "-" and "_" in the other.
  const QByteArray json = R"({"ps":"?>?~~"})";
  // Guards the test itself. If the body used neither character, both alphabets would give the same
  // link and the last check would prove nothing. Here the bytes 22 3F 3E of the text "?> (quote
  // included) split into the 6-bit values 8, 35, 60 and 62, and 62 is "+" in the standard alphabet
  // but "-" in the URL-safe one.
  ASSERT_TRUE(json.toBase64().contains('+') || json.toBase64().contains('/'));
  EXPECT_EQ(VmessURL(vmessLink(json)).remark(), QStringLiteral("?>?~~"));
  // Only the flag differs from the previous line, so a failure here alone points to the URL-safe
  // alphabet.
  EXPECT_EQ(VmessURL(vmessLink(json, /*urlSafe=*/true)).remark(), QStringLiteral("?>?~~"));
}

TEST(VmessUrlFields, ReadsValuesOfAnyTypeTolerantly) {
  // Values arrive in the wrong JSON type on purpose: the number 5 becomes the remark "5", and the
  // texts "8443" and "4" become numbers. scy keeps its surrounding spaces in the output; it is not
  // trimmed when it holds something.
  const VmessURL url(vmessLink(
      R"({"ps":5,"add":"a.example","port":"8443","id":"u-1","aid":"4","scy":" aes-128-gcm "})"));
  EXPECT_EQ(url.remark(), QStringLiteral("5"));
  EXPECT_EQ(url.address(), QStringLiteral("a.example"));
  EXPECT_EQ(url.port(), 8443);
  const Json user = proxyUser(url);
  EXPECT_EQ(
      user.dump(),
      R"({"id":"u-1","alterId":4,"security":" aes-128-gcm ","level":8,"encryption":"","flow":""})");
}

TEST(VmessUrlFields, DefaultsForAbsentOrUnusableValues) {
  // Each body lacks a field or holds a value that can't be used, such as an object or letters as
  // port. An scy of blanks or null counts as absent and gives "auto", in contrast to the padded
  // value in the test above.
  for (const char* json : {R"({})", R"({"port":"abc","scy":"  "})", R"({"port":{},"scy":null})",
                           R"({"port":"443.0"})"}) {
    const VmessURL url(vmessLink(json));
    EXPECT_EQ(url.port(), 443) << json;
    // Qt treats a null and an empty QString as equal, so this accepts either. The same holds for
    // the address check.
    EXPECT_EQ(url.remark(), QString()) << json;
    EXPECT_EQ(url.address(), QString()) << json;
    EXPECT_EQ(proxyUser(url).dump(),
              R"({"id":"","alterId":0,"security":"auto","level":8,"encryption":"","flow":""})")
        << json;
  }
  // A numeric port other than 443 shows that the values above are really a default and not a
  // constant.
  EXPECT_EQ(VmessURL(vmessLink(R"({"port":10086})")).port(), 10086);
}

// For VMess the sni field is not consulted: with host "t.example" and sni "s.example" the server
// name must be "t.example". An fp of blanks counts as absent, so no fingerprint key is left after
// cleaning.
TEST(VmessUrlTls, ServerNameComesFromTheTransportNotFromSni) {
  const VmessURL url(
      vmessLink(R"({"net":"tcp","host":"t.example","sni":"s.example","tls":"tls","fp":"  "})"));
  EXPECT_EQ(V2RayURL::_removeNulls(url.streamSetting())["tlsSettings"].dump(),
            R"({"allowInsecure":false,"serverName":"t.example"})");
}

// ---------------------------------------------------------------------------------------------
// Transports, for each way a link can name them.

struct StreamCase {
  // Becomes the last part of the test name through caseName(). GoogleTest accepts only letters,
  // digits and underscores there and wants names unique within one instantiation; the same name
  // may appear under both Vmess and Vless.
  const char* name;
  QString link;
  std::string stream;  // cleaned streamSettings, compact
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.link.toStdString();
}

// Shared by the three instantiations below. The scheme in the link decides which parser runs, so
// the body needs no knowledge of it.
class V2RayUrlTransports : public ::testing::TestWithParam<StreamCase> {};

// A text comparison, so a row also fails when a key is added, is missing or moves.
TEST_P(V2RayUrlTransports, BuildsStreamSettings) {
  EXPECT_EQ(cleanStream(GetParam().link), GetParam().stream);
}

// Passed as the last argument of each instantiation to replace GoogleTest's numeric suffixes with
// readable names.
std::string caseName(const ::testing::TestParamInfo<StreamCase>& info) {
  return info.param.name;
}

// A fragment without outer braces, to be spliced in after the "Host" member. Being a std::string,
// it also makes the + with the raw string literals around it work. The order of its members is
// compared too.
const std::string kHttpHeaders =
    R"("User-Agent":["Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36","Mozilla/5.0 (iPhone; CPU iPhone OS 10_0_2 like Mac OS X) AppleWebKit/601.1"],"Accept-Encoding":["gzip","deflate"],"Connection":["keep-alive"],"Pragma":"no-cache")";

// The query is inserted as written, so reserved characters in a value must already be
// percent-encoded: "%2Fws%3Fed%3D4096" stands for "/ws?ed=4096".
QString vless(const char* query) {
  return QStringLiteral("vless://id@v.example:443?") + QString::fromUtf8(query);
}

// VMess reuses host, path and type for different purposes. For tcp with type "http", "/x,/y"
// becomes a list and the first host becomes serverName; without host and path there is no request
// at all, and with a path alone Host is "". For kcp the path is the seed, for quic host and path
// are security and key, and for grpc type selects multiMode while mode is ignored. Aliases are
// normalised: mkcp to kcp, http to h2, splithttp to xhttp. Unknown networks are trimmed,
// lower-cased and kept without settings.
INSTANTIATE_TEST_SUITE_P(
    Vmess, V2RayUrlTransports,
    ::testing::Values(
        StreamCase{
            "DefaultTcp", vmessLink("{}"),
            R"({"network":"tcp","security":"none","tcpSettings":{"header":{"type":"none"}}})"},
        StreamCase{
            "TcpHttpHeader",
            vmessLink(R"({"type":"http","host":"a.example,b.example","path":"/x,/y","tls":"tls"})"),
            R"({"network":"tcp","security":"tls","tcpSettings":{"header":{"type":"http","request":{"path":["/x","/y"],"headers":{"Host":["a.example","b.example"],)" +
                kHttpHeaders +
                R"(},"version":"1.1","method":"GET"}}},"tlsSettings":{"allowInsecure":false,"serverName":"a.example"}})"},
        StreamCase{
            "TcpHttpHeaderWithoutHostOrPath", vmessLink(R"({"type":"http","tls":"tls"})"),
            R"({"network":"tcp","security":"tls","tcpSettings":{"header":{"type":"http"}},"tlsSettings":{"allowInsecure":false}})"},
        StreamCase{
            "TcpHttpHeaderPathOnly", vmessLink(R"({"type":"http","path":"/z"})"),
            R"({"network":"tcp","security":"none","tcpSettings":{"header":{"type":"http","request":{"path":["/z"],"headers":{"Host":"",)" +
                kHttpHeaders + R"(},"version":"1.1","method":"GET"}}}})"},
        StreamCase{
            "MkcpSeedFromPath", vmessLink(R"({"net":"mkcp","type":"wechat-video","path":"s33d"})"),
            R"({"network":"kcp","security":"none","kcpSettings":{"mtu":1350,"tti":50,"uplinkCapacity":12,"downlinkCapacity":100,"congestion":false,"readBufferSize":1,"writeBufferSize":1,"header":{"type":"wechat-video"},"seed":"s33d"}})"},
        StreamCase{
            "KcpDefaults", vmessLink(R"({"net":"kcp"})"),
            R"({"network":"kcp","security":"none","kcpSettings":{"mtu":1350,"tti":50,"uplinkCapacity":12,"downlinkCapacity":100,"congestion":false,"readBufferSize":1,"writeBufferSize":1,"header":{"type":"none"}}})"},
        StreamCase{
            "QuicFromHostAndPath",
            vmessLink(R"({"net":"quic","host":"aes-128-gcm","path":"k3y","type":"srtp"})"),
            R"({"network":"quic","security":"none","quicSettings":{"security":"aes-128-gcm","key":"k3y","header":{"type":"srtp"}}})"},
        StreamCase{
            "QuicDefaults", vmessLink(R"({"net":"quic"})"),
            R"({"network":"quic","security":"none","quicSettings":{"security":"none","key":"","header":{"type":"none"}}})"},
        StreamCase{
            "GrpcMulti",
            vmessLink(
                R"({"net":"grpc","type":"multi","path":"svc","host":"g.example","authority":" auth.example ","tls":"tls"})"),
            R"({"network":"grpc","security":"tls","tlsSettings":{"allowInsecure":false,"serverName":"g.example"},"grpcSettings":{"serviceName":"svc","multiMode":true,"authority":"auth.example"}})"},
        StreamCase{
            "GrpcGun", vmessLink(R"({"net":"grpc","type":"gun","mode":"multi"})"),
            R"({"network":"grpc","security":"none","grpcSettings":{"serviceName":"","multiMode":false}})"},
        StreamCase{
            "HttpBecomesH2",
            vmessLink(R"({"net":"http","host":"h1.example,h2.example","path":"/h2","tls":"tls"})"),
            R"({"network":"h2","security":"tls","httpSettings":{"host":["h1.example","h2.example"],"path":"/h2"},"tlsSettings":{"allowInsecure":false,"serverName":"h1.example"}})"},
        StreamCase{"H2WithoutHost", vmessLink(R"({"net":"h2"})"),
                   R"({"network":"h2","security":"none","httpSettings":{"path":"/"}})"},
        StreamCase{
            "WsDefaults", vmessLink(R"({"net":"ws"})"),
            R"({"network":"ws","security":"none","wsSettings":{"path":"/","headers":{"Host":""}}})"},
        StreamCase{
            "WsEarlyDataZeroKeepsSuffix",
            vmessLink(R"({"net":"ws","host":"H","path":"/p?ed=2048","ed":"0","tls":"tls"})"),
            R"({"network":"ws","security":"tls","wsSettings":{"path":"/p?ed=2048","headers":{"Host":"H"}},"tlsSettings":{"allowInsecure":false,"serverName":"H"}})"},
        StreamCase{
            "WsNumericEarlyData", vmessLink(R"({"net":"ws","path":"/p","ed":1024})"),
            R"({"network":"ws","security":"none","wsSettings":{"path":"/p","headers":{"Host":""},"maxEarlyData":1024,"earlyDataHeaderName":"Sec-WebSocket-Protocol"}})"},
        StreamCase{
            "SplitHttpBecomesXhttp", vmessLink(R"({"net":"splithttp"})"),
            R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/","host":"","mode":"auto"}})"},
        StreamCase{
            "XhttpExtraObject",
            vmessLink(
                R"({"net":"XHTTP","mode":" packet-up ","host":"x.example","path":"/xh","extra":{"xmux":{"maxConcurrency":"16-32"},"empty":{},"noGRPCHeader":false}})"),
            R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/xh","host":"x.example","mode":"packet-up","extra":{"xmux":{"maxConcurrency":"16-32"},"noGRPCHeader":false}}})"},
        StreamCase{
            "XhttpExtraText",
            vmessLink(R"({"net":"xhttp","extra":"{\"scMaxEachPostBytes\":1000000}"})"),
            R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/","host":"","mode":"auto","extra":{"scMaxEachPostBytes":1000000}}})"},
        StreamCase{
            "XhttpUnusableExtra", vmessLink(R"({"net":"xhttp","extra":"not json"})"),
            R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/","host":"","mode":"auto"}})"},
        StreamCase{
            "XhttpEmptyExtra", vmessLink(R"({"net":"xhttp","extra":"{}"})"),
            R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/","host":"","mode":"auto"}})"},
        StreamCase{
            "ModeIgnoredOutsideXhttp", vmessLink(R"({"net":"ws","mode":"packet-up"})"),
            R"({"network":"ws","security":"none","wsSettings":{"path":"/","headers":{"Host":""}}})"},
        StreamCase{
            "HttpUpgrade", vmessLink(R"({"net":"httpupgrade","host":"u.example"})"),
            R"({"network":"httpupgrade","security":"none","httpupgradeSettings":{"path":"/","host":"u.example"}})"},
        StreamCase{"UnknownNetworkPassesThrough", vmessLink(R"({"net":" Carrier-Pigeon "})"),
                   R"({"network":"carrier-pigeon","security":"none"})"}),
    caseName);

// VLESS names these values with separate parameters: seed, quicSecurity, key, serviceName, and
// mode for grpc. "network" is read when "type" is missing. Blank host and path count as absent.
// Unlike VMess, tlsSettings here carries publicKey, shortId and spiderX as empty strings even
// without reality. "fp=" gives an empty fingerprint, whereas leaving fp out gives no key. "XTLS"
// is reported as "tls".
INSTANTIATE_TEST_SUITE_P(
    Vless, V2RayUrlTransports,
    ::testing::Values(
        StreamCase{
            "SplitHttpBecomesXhttp", vless("type=splithttp"),
            R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/","host":"","mode":"auto"}})"},
        StreamCase{
            "XhttpParams",
            vless("type=xhttp&mode=stream-one&extra=%7B%22a%22%3A1%7D&host=%20h.example%20"
                  "&path=%2Fx"),
            R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/x","host":"h.example","mode":"stream-one","extra":{"a":1}}})"},
        StreamCase{
            "NetworkParamWhenNoType",
            vless("network=grpc&mode=multi&serviceName=svc&authority=a.example"
                  "&security=tls&sni=s.example"),
            R"({"network":"grpc","security":"tls","tlsSettings":{"allowInsecure":false,"serverName":"s.example","publicKey":"","shortId":"","spiderX":""},"grpcSettings":{"serviceName":"svc","multiMode":true,"authority":"a.example"}})"},
        StreamCase{
            "KcpSeedParam", vless("type=kcp&headerType=%20dtls%20&seed=abc"),
            R"({"network":"kcp","security":"none","kcpSettings":{"mtu":1350,"tti":50,"uplinkCapacity":12,"downlinkCapacity":100,"congestion":false,"readBufferSize":1,"writeBufferSize":1,"header":{"type":"dtls"},"seed":"abc"}})"},
        StreamCase{
            "BlankHostAndPathCountAsAbsent", vless("type=tcp&headerType=http&host=%20&path=%20"),
            R"({"network":"tcp","security":"none","tcpSettings":{"header":{"type":"http"}}})"},
        StreamCase{
            "Quic", vless("type=quic&quicSecurity=chacha20-poly1305&key=kk&headerType=utp"),
            R"({"network":"quic","security":"none","quicSettings":{"security":"chacha20-poly1305","key":"kk","header":{"type":"utp"}}})"},
        StreamCase{
            "WsEarlyDataInPath",
            vless("type=ws&path=%2Fws%3Fed%3D4096&host=w.example&security=tls"),
            R"({"network":"ws","security":"tls","wsSettings":{"path":"/ws","headers":{"Host":"w.example"},"maxEarlyData":4096,"earlyDataHeaderName":"Sec-WebSocket-Protocol"},"tlsSettings":{"allowInsecure":false,"serverName":"w.example","publicKey":"","shortId":"","spiderX":""}})"},
        StreamCase{
            "HttpUpgrade", vless("type=httpupgrade&path=/up"),
            R"({"network":"httpupgrade","security":"none","httpupgradeSettings":{"path":"/up","host":""}})"},
        StreamCase{
            "XtlsMeansTlsAndKeepsEmptyRealityFields", vless("security=XTLS&fp=&alpn=h2"),
            R"({"network":"tcp","security":"tls","tcpSettings":{"header":{"type":"none"}},"tlsSettings":{"allowInsecure":false,"alpn":["h2"],"fingerprint":"","publicKey":"","shortId":"","spiderX":""}})"},
        StreamCase{
            "RealityFromParams",
            vless("security=reality&pbk=PK&sid=ab12&sni=r.example&type=grpc&serviceName=g"),
            R"({"network":"grpc","security":"reality","realitySettings":{"allowInsecure":false,"serverName":"r.example","publicKey":"PK","shortId":"ab12","spiderX":""},"grpcSettings":{"serviceName":"g","multiMode":false}})"}),
    caseName);

// Trojan is TLS unless told otherwise. Without a query, and "?&" counts as none, there is not even
// a tcpSettings key; a single parameter such as security=none brings it back. The fingerprint is
// "randomized" even when fp=chrome is given. A missing sni falls back to the WebSocket host, but
// an sni that is present and empty suppresses that fallback. An empty headerType is kept as ""
// instead of turning into "none".
INSTANTIATE_TEST_SUITE_P(
    Trojan, V2RayUrlTransports,
    ::testing::Values(
        StreamCase{
            "NoQueryIsPlainTls", "trojan://pw@t.example:443#name",
            R"({"network":"tcp","security":"tls","tlsSettings":{"allowInsecure":false,"fingerprint":"randomized"}})"},
        StreamCase{
            "EmptyQueryIsNoQuery", "trojan://pw@t.example:443?&",
            R"({"network":"tcp","security":"tls","tlsSettings":{"allowInsecure":false,"fingerprint":"randomized"}})"},
        StreamCase{
            "SecurityNone", "trojan://pw@t.example:443?security=none",
            R"({"network":"tcp","security":"none","tcpSettings":{"header":{"type":"none"}}})"},
        StreamCase{
            "ServerNameFromWsHost", "trojan://pw@t.example:443?type=ws&host=w.example&path=/t",
            R"({"network":"ws","security":"tls","wsSettings":{"path":"/t","headers":{"Host":"w.example"}},"tlsSettings":{"allowInsecure":false,"serverName":"w.example","fingerprint":"randomized"}})"},
        StreamCase{
            "EmptySniLeavesServerNameOut", "trojan://pw@t.example:443?type=ws&host=w.example&sni=",
            R"({"network":"ws","security":"tls","wsSettings":{"path":"/","headers":{"Host":"w.example"}},"tlsSettings":{"allowInsecure":false,"fingerprint":"randomized"}})"},
        StreamCase{
            "TlsParams",
            "trojan://pw@t.example?sni=s.example&alpn=h2,http/1.1&allowInsecure=1"
            "&security=xtls&fp=chrome",
            R"({"network":"tcp","security":"tls","tcpSettings":{"header":{"type":"none"}},"tlsSettings":{"allowInsecure":true,"serverName":"s.example","alpn":["h2","http/1.1"],"fingerprint":"randomized"}})"},
        StreamCase{
            "UntrimmedValues", "trojan://pw@t.example?type=kcp&headerType=&seed=",
            R"({"network":"kcp","security":"tls","kcpSettings":{"mtu":1350,"tti":50,"uplinkCapacity":12,"downlinkCapacity":100,"congestion":false,"readBufferSize":1,"writeBufferSize":1,"header":{"type":""}},"tlsSettings":{"allowInsecure":false,"fingerprint":"randomized"}})"}),
    caseName);

// ---------------------------------------------------------------------------------------------
// Early data and the small readers.

struct EarlyDataCase {
  QString path;
  // nullopt means the link has no ed value at all, which differs from one that is present but
  // empty.
  std::optional<QString> ed;
  QString expectedPath;
  // nullopt means no early data is configured; zero is never expected as a result.
  std::optional<int> expectedEd;
};

// Prints "none" for a missing ed, so rows that share a path can be told apart in the test output.
void PrintTo(const EarlyDataCase& c, std::ostream* os) {
  *os << c.path.toStdString() << " ed=" << c.ed.value_or("none").toStdString();
}

class V2RayUrlEarlyData : public ::testing::TestWithParam<EarlyDataCase> {};

// Calls the static helper directly, without a link, so the rows can pair any path with any
// separate ed value.
TEST_P(V2RayUrlEarlyData, NormalisesPathAndLength) {
  const auto& c = GetParam();
  // The path and the length come back together because taking the length from the suffix also
  // changes the path.
  const auto [path, ed] = V2RayURL::normalizeWebSocketPathAndEarlyData(c.path, c.ed);
  EXPECT_EQ(path, c.expectedPath);
  EXPECT_EQ(ed, c.expectedEd);
}

// A positive separate ed wins and still strips the suffix: "/p?ed=2048" with " 1024 " gives "/p"
// and 1024. Zero or a negative value switches early data off and leaves the path untouched. Text
// that is no number is ignored, so the suffix counts again. The suffix itself must be a positive
// int after a non-empty path: 0, "12x", 99999999999 (above 2147483647) and a bare "?ed=5" leave
// the path whole. Paths are trimmed, and a blank one becomes "/".
INSTANTIATE_TEST_SUITE_P(
    Cases, V2RayUrlEarlyData,
    ::testing::Values(EarlyDataCase{"/p?ed=2048", std::nullopt, "/p", 2048},
                      EarlyDataCase{"/p?ed=2048", "0", "/p?ed=2048", std::nullopt},
                      EarlyDataCase{"/p?ed=2048", "-1", "/p?ed=2048", std::nullopt},
                      EarlyDataCase{"/p?ed=2048", " 1024 ", "/p", 1024},
                      EarlyDataCase{"/p?ed=2048", "junk", "/p", 2048},
                      EarlyDataCase{"/p?ed=0", std::nullopt, "/p?ed=0", std::nullopt},
                      EarlyDataCase{"?ed=5", std::nullopt, "?ed=5", std::nullopt},
                      EarlyDataCase{"/p?ed=12x", std::nullopt, "/p?ed=12x", std::nullopt},
                      EarlyDataCase{"/p?ed=99999999999", std::nullopt, "/p?ed=99999999999",
                                    std::nullopt},
                      EarlyDataCase{"  /p  ", "300", "/p", 300},
                      EarlyDataCase{"   ", std::nullopt, "/", std::nullopt},
                      EarlyDataCase{"", "", "/", std::nullopt}));

TEST(V2RayUrlReaders, FirstHostFromListish) {
  EXPECT_EQ(V2RayURL::_firstHostFromListish(Json::array({"a", "b"})), QStringLiteral("a"));
  // A number inside a list is turned into text, while the bare number 5 in the loop below gives no
  // host.
  EXPECT_EQ(V2RayURL::_firstHostFromListish(Json::array({5})), QStringLiteral("5"));
  EXPECT_EQ(V2RayURL::_firstHostFromListish(Json("h")), QStringLiteral("h"));
  // An empty list, an empty string, a bare number, an object and null all mean "no host". Callers
  // get nullopt for them, never an empty string.
  for (const Json& none : {Json::array(), Json(""), Json(5), Json::object(), Json()}) {
    EXPECT_EQ(V2RayURL::_firstHostFromListish(none), std::nullopt) << none.dump();
  }
}

// The reader descends through tcpSettings, header, request, headers and Host. As soon as a level
// is missing or is not an object, it must answer nullopt instead of throwing.
TEST(V2RayUrlReaders, TcpRequestHostFollowsMapsOnly) {
  const Json ok =
      Json::parse(R"({"tcpSettings":{"header":{"request":{"headers":{"Host":["x"]}}}}})");
  EXPECT_EQ(V2RayURL::_readTcpRequestHostSni(ok), QStringLiteral("x"));
  // Each row breaks the chain at another point: nothing there, null, an array as header, an empty
  // Host, and an array as the whole input.
  for (const char* none :
       {R"({})", R"({"tcpSettings":null})", R"({"tcpSettings":{"header":[1]}})",
        R"({"tcpSettings":{"header":{"request":{"headers":{"Host":""}}}}})", R"([1])"}) {
    EXPECT_EQ(V2RayURL::_readTcpRequestHostSni(Json::parse(none)), std::nullopt) << none;
  }
}

// Cleaning has to work from the inside out, because removing a child can leave its parent empty.
TEST(V2RayUrlReaders, RemoveNullsDropsNullAndEmptyButKeepsFalsyScalars) {
  const Json in = Json::parse(
      R"({"a":null,"b":{"c":null,"d":[]},"e":[null,{},[[]]],"f":"","g":0,"h":false,"i":[1,null,{"j":null,"k":2}]})");
  // "e" shows the recursion: null goes, {} goes, [[]] first becomes [] and then goes, so "e" is
  // empty and disappears as well. In "i" the object loses only "j". Empty strings, 0 and false are
  // real values and stay.
  EXPECT_EQ(V2RayURL::_removeNulls(in).dump(), R"({"f":"","g":0,"h":false,"i":[1,{"k":2}]})");
  // When nothing is left, the result is null and not {}. Here [null] empties "b", which empties
  // "a", which empties the root.
  EXPECT_TRUE(V2RayURL::_removeNulls(Json::parse(R"({"a":{"b":[null]}})")).is_null());
}

// ---------------------------------------------------------------------------------------------
// VLESS: both link forms, security, flow and allowInsecure.

QString base64Authority(const QByteArray& text, QByteArray::Base64Options options) {
  // The options choose both the alphabet and the padding. Base64 output is pure ASCII, so
  // fromLatin1 loses nothing.
  return QString::fromLatin1(text.toBase64(options));
}

// The user id stays exactly as written, "%2F" included, while the IPv6 address loses its brackets.
// The missing port becomes 443. alterId shows as null because proxyUser() reads JSON that has not
// been cleaned.
TEST(VlessUrlPlainForm, ReadsUserInfoHostPortAndDefaults) {
  const VlessURL url(QStringLiteral("vless://id%2Fx@[2001:db8::1]?type=ws#n"));
  EXPECT_EQ(url.address(), QStringLiteral("2001:db8::1"));
  EXPECT_EQ(url.port(), 443);
  EXPECT_FALSE(url.decodedAuthority());
  EXPECT_EQ(
      proxyUser(url).dump(),
      R"({"id":"id%2Fx","alterId":null,"security":"auto","level":8,"encryption":"none","flow":""})");
}

// A row holds the readable authority and not the finished link. The test encodes it itself, so the
// same row can be tried with more than one base64 form.
struct B64Case {
  const char* name;
  QByteArray authority;  // decoded text of the base64 token
  // Carries its own leading "?", or is empty for a link without a query; it is placed straight
  // after the token.
  const char* query;
  QString address;
  int port;
  QString userId;
  std::string security;
  QString flow;
};

void PrintTo(const B64Case& c, std::ostream* os) {
  *os << c.authority.toStdString();
}

// The fixture of the table-driven cases. The plain TESTs below use the same suite name but take no
// parameter; GoogleTest lists the table rows separately, with the "Cases/" prefix.
class VlessUrlBase64Form : public ::testing::TestWithParam<B64Case> {};

// Each row is parsed twice and must give identical results, whichever alphabet and padding the
// token was written with.
TEST_P(VlessUrlBase64Form, DecodesAuthorityAndDerivesSecurityAndFlow) {
  const auto& c = GetParam();
  // The token in every shape panels produce: padded standard alphabet, unpadded URL-safe.
  for (auto options : {QByteArray::Base64Encoding | QByteArray::KeepTrailingEquals,
                       QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals}) {
    const QString link = QStringLiteral("vless://") + base64Authority(c.authority, options) +
                         QString::fromUtf8(c.query) + QStringLiteral("#B64");
    // Adds the encoded link to any failure in this round, since the row itself shows only the
    // decoded text.
    SCOPED_TRACE(link.toStdString());
    const VlessURL url(link);
    // ASSERT and not EXPECT: if the token was taken for a plain host name, the values checked
    // after it would only add misleading failures.
    ASSERT_TRUE(url.decodedAuthority());
    EXPECT_EQ(url.address(), c.address);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.remark(), QStringLiteral("B64"));
    EXPECT_EQ(url.streamSetting()["security"], c.security);
    const Json user = proxyUser(url);
    EXPECT_EQ(user["id"], c.userId.toStdString());
    EXPECT_EQ(user["flow"], c.flow.toStdString());
  }
}

// The method "auto" yields the flow "xtls-rprx-vision" under TLS and none under reality, which pbk
// selects. Another method is itself the flow, and a flow parameter beats both. An unreadable port
// gives 443. "auto:us@r:x@[2001:db8::1]:2053" shows the splitting: the last "@" separates the
// server, the first colon ends the method, leaving the user "us@r:x", and the last colon starts
// the port. The brackets stay in the address, unlike in the plain form.
INSTANTIATE_TEST_SUITE_P(
    Cases, VlessUrlBase64Form,
    ::testing::Values(
        B64Case{"AutoWithoutPbkIsVision",
                "auto:b831381d-6324-4d53-ad4f-8cda48b30811@b.example:8443", "?tls=1&sni=s.example",
                "b.example", 8443, kUuid, "tls", "xtls-rprx-vision"},
        B64Case{"AutoWithRealityHasNoFlow",
                "auto:b831381d-6324-4d53-ad4f-8cda48b30811@b.example:8443", "?tls=1&pbk=PK",
                "b.example", 8443, kUuid, "reality", ""},
        B64Case{"RealityWord", "auto:b831381d-6324-4d53-ad4f-8cda48b30811@b.example:8443",
                "?security=REALITY&pbk=PK", "b.example", 8443, kUuid, "reality", ""},
        B64Case{"NoSwitchUsesSecurityParam", "b831381d-6324-4d53-ad4f-8cda48b30811@b.example",
                "?security=none", "b.example", 443, kUuid, "none", ""},
        B64Case{"OtherMethodIsTheFlow", "xtls-rprx-direct:user@b.example:x", "", "b.example", 443,
                "user", "none", "xtls-rprx-direct"},
        B64Case{"FlowParamWins", "auto:b831381d-6324-4d53-ad4f-8cda48b30811@b.example:1",
                "?flow=custom&tls=tls", "b.example", 1, kUuid, "tls", "custom"},
        B64Case{"LastAtAndColonSplit", "auto:us@r:x@[2001:db8::1]:2053", "?tls=xtls",
                "[2001:db8::1]", 2053, "us@r:x", "tls", "xtls-rprx-vision"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VlessUrlBase64Form, ServerNameFallsBackToPeerThenTransportHost) {
  const QString token = base64Authority(
      "u1234567@b.example:443", QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  // Reuses one token, so the query is the only thing that changes between the checks.
  const auto tlsOf = [&](const char* query) {
    const VlessURL url(QStringLiteral("vless://") + token + QString::fromUtf8(query));
    // The lambda's auto return type makes a copy of the value. That matters because it is taken
    // from the temporary returned by _removeNulls, which is gone once the statement ends.
    return V2RayURL::_removeNulls(url.streamSetting())["tlsSettings"]["serverName"];
  };
  // The first two checks settle the precedence: sni beats peer, and peer beats the WebSocket host.
  // The host is used only when neither of the others is given.
  EXPECT_EQ(tlsOf("?tls=1&peer=p.example&type=ws&host=w.example"), "p.example");
  EXPECT_EQ(tlsOf("?tls=1&sni=s.example&peer=p.example"), "s.example");
  EXPECT_EQ(tlsOf("?tls=1&type=ws&host=w.example"), "w.example");
}

TEST(VlessUrlBase64Form, HostsThatAreNotThatFormStayPlain) {
  // Too short, has user-info, or decodes to something without "user@host".
  const QString noAt = base64Authority(
      "there-is-no-at-sign-here", QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  // In order: a token of only 8 characters, a host preceded by user info, a token that decodes to
  // text without "@", and a long name with a dot, which neither base64 alphabet contains. Each
  // must be read as an ordinary host with the default port.
  for (const QString& link :
       {QStringLiteral("vless://AbCdEfGh"), QStringLiteral("vless://id@YXV0bzp1c2VyQGIuZXhhbXBsZQ"),
        QStringLiteral("vless://") + noAt, QStringLiteral("vless://aaaaaaaaaaaaaaaaaaaaaaaa.b")}) {
    const VlessURL url(link);
    EXPECT_FALSE(url.decodedAuthority()) << link.toStdString();
    EXPECT_EQ(url.port(), 443);
  }
  // The plain form lower-cases the host. That would ruin a base64 token, where case matters, so
  // the form has to be decided on the original text.
  EXPECT_EQ(VlessURL(QStringLiteral("vless://AbCdEfGh")).address(), QStringLiteral("abcdefgh"));
}

// The base64 form starts at exactly 20 characters: "YWJjZGVmZ2hAaDE6NDQz" is the base64 of
// "abcdefgh@h1:443"; one character less is a plain (if odd) host name.
TEST(VlessUrlBase64Form, TwentyCharactersIsTheShortestToken) {
  // A local type is enough, as the two rows are looped over inside a single test and not
  // registered as parameters.
  struct Case {
    const char* link;
    bool decoded;
    QString address;
    QString userId;
  };
  // 15 bytes are five groups of three and encode to exactly 20 characters without padding, so the
  // first token sits right on the limit. Dropping its last character leaves 19, and the rest
  // becomes a lower-cased host with an empty user id.
  const Case cases[] = {
      {"vless://YWJjZGVmZ2hAaDE6NDQz?security=tls", true, "h1", "abcdefgh"},
      {"vless://YWJjZGVmZ2hAaDE6NDQ?security=tls", false, "ywjjzgvmz2haade6ndq", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const VlessURL url(QString::fromLatin1(c.link));
    EXPECT_EQ(url.decodedAuthority().has_value(), c.decoded);
    EXPECT_EQ(url.address(), c.address);
    // Both rows give 443 for different reasons: the first reads it from the decoded text, the
    // second gets the default.
    EXPECT_EQ(url.port(), 443);
    EXPECT_EQ(proxyUser(url)["id"], c.userId.toStdString());
    EXPECT_EQ(url.streamSetting()["security"], "tls");
  }
}

struct InsecureCase {
  // Appended to a link that already ends in "?" or "&", so it must not begin with a separator.
  const char* query;
  bool allowInsecure;
};

void PrintTo(const InsecureCase& c, std::ostream* os) {
  *os << c.query;
}

class V2RayUrlAllowInsecure : public ::testing::TestWithParam<InsecureCase> {};

// Each row runs against both VLESS and Trojan, which must agree on the meaning of the two
// parameters.
TEST_P(V2RayUrlAllowInsecure, ReadsEitherParameter) {
  // The VLESS link has to ask for TLS, because without it security is "none" and the TLS settings
  // would hold no value to check. Trojan uses TLS by default.
  for (const char* base : {"vless://id@h.example:1?security=tls&", "trojan://pw@h.example:1?"}) {
    const QString link = QString::fromUtf8(base) + QString::fromUtf8(GetParam().query);
    const auto url = parseV2RayFromURL(link);
    EXPECT_EQ(url->streamSetting()["tlsSettings"]["allowInsecure"], GetParam().allowInsecure)
        << link.toStdString();
  }
}

// Accepted values are compared without case and after trimming, so "YES" and " true " count, but
// "on" does not. allowInsecure takes precedence whenever it is present:
// "allowInsecure=0&insecure=1" is false. With neither parameter the result is false.
INSTANTIATE_TEST_SUITE_P(Cases, V2RayUrlAllowInsecure,
                         ::testing::Values(InsecureCase{"allowInsecure=YES", true},
                                           InsecureCase{"allowInsecure=%20true%20", true},
                                           InsecureCase{"insecure=1", true},
                                           InsecureCase{"insecure=0", false},
                                           InsecureCase{"allowInsecure=on", false},
                                           InsecureCase{"allowInsecure=0&insecure=1", false},
                                           InsecureCase{"x=1", false}));

// ---------------------------------------------------------------------------------------------
// Remarks.

struct RemarkCase {
  QString link;
  std::optional<QString> remark;  // none: reading it throws
};

void PrintTo(const RemarkCase& c, std::ostream* os) {
  *os << c.link.toStdString();
}

// Covers VLESS and Trojan links together, since the rows also show where the two differ.
class V2RayUrlRemarks : public ::testing::TestWithParam<RemarkCase> {};

TEST_P(V2RayUrlRemarks, DecodesLazily) {
  // A bad name must not make the link unusable: only remark() fails.
  const auto url = parseV2RayFromURL(GetParam().link);
  // Checked before the remark and for the bad names too, which proves that building the
  // configuration never decodes the name.
  EXPECT_FALSE(url->getFullConfiguration().isEmpty());
  if (GetParam().remark) {
    EXPECT_EQ(url->remark(), *GetParam().remark);
  } else {
    // The error appears on the call to remark(), not while parsing, so callers that show names
    // must be ready for it here.
    EXPECT_THROW(url->remark(), ArgumentError);
  }
}

// "+" becomes a space before percent-decoding, so "%2B1" still gives "+1". The VLESS remarks
// parameter is used only when the fragment is missing or empty; Trojan ignores it. Only the first
// "#" starts the name, hence "a#b". Reading fails for "%zz", for a lone "%" at the end, and for
// bytes that are not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, V2RayUrlRemarks,
    ::testing::Values(
        RemarkCase{"vless://id@h:1#Node+One%20%E4%B8%AD", "Node One 中"},
        RemarkCase{"vless://id@h:1#%2B1", "+1"}, RemarkCase{"vless://id@h:1#香港 01", "香港 01"},
        RemarkCase{"vless://id@h:1?remarks=R%2Bx+y", "R+x y"},
        RemarkCase{"vless://id@h:1?remarks=fallback#", "fallback"},
        RemarkCase{"vless://id@h:1?remarks=unused#name", "name"}, RemarkCase{"vless://id@h:1", ""},
        RemarkCase{"trojan://pw@h:1?remarks=not-read", ""},
        RemarkCase{"trojan://pw@h:1#a#b", "a#b"}, RemarkCase{"vless://id@h:1#%zz", std::nullopt},
        RemarkCase{"vless://id@h:1#100%", std::nullopt},
        RemarkCase{"trojan://pw@h:1#%E4%B8", std::nullopt},  // cut UTF-8 sequence
        RemarkCase{"trojan://pw@h:1#%ff", std::nullopt}));

// ---------------------------------------------------------------------------------------------
// Trojan.

TEST(TrojanUrlFields, ServerAsWrittenInTheLink) {
  // The password keeps its percent-encoding, "pa%40ss", just as the VLESS user id does, while the
  // host is lower-cased. The missing port becomes 443.
  const TrojanURL url(QStringLiteral("trojan://pa%40ss@T.Example?flow=xtls-rprx-vision&sni=s"));
  EXPECT_EQ(url.address(), QStringLiteral("t.example"));
  EXPECT_EQ(url.port(), 443);
  EXPECT_EQ(
      url.outbound1()["settings"].dump(),
      R"({"servers":[{"address":"t.example","method":"chacha20-poly1305","ota":false,"password":"pa%40ss","port":443,"level":8,"flow":"xtls-rprx-vision"}]})");
  // Without a flow parameter the key is still there with an empty string, so it also survives
  // cleaning.
  EXPECT_EQ(
      TrojanURL(QStringLiteral("trojan://pw@h:8443")).outbound1()["settings"]["servers"][0]["flow"],
      "");
}

// ---------------------------------------------------------------------------------------------
// Hostile input: every outcome is an object or an ArgumentError, nothing else.

void expectNoCrash(const QString& link) {
  // A rejected link is a valid outcome, so the outer handler swallows ArgumentError. Anything else
  // that is thrown leaves the function and fails the calling test.
  try {
    const auto url = parseV2RayFromURL(link);
    const QString text = url->getFullConfiguration();
    // A link that was accepted must also yield some text; an empty result would hide a failure.
    EXPECT_FALSE(text.isEmpty());
    (void)url->address();
    (void)url->port();
    (void)url->outbound1();
    // The name is decoded late, so this call may still throw for a link that has already produced
    // a configuration.
    try {
      (void)url->remark();
    } catch (const ArgumentError&) {
    }
  } catch (const ArgumentError&) {
  }
}

// Gives valid JSON of the requested nesting depth, for example "[[[]]]" for 3. Its length is twice
// the depth.
QString deepJson(int depth) {
  return QString(depth, u'[') + QString(depth, u']');
}

// Grouped roughly by what is wrong: bare schemes and stray delimiters, ports and early data out of
// range, broken percent escapes, very long bodies, JSON of the wrong type, numbers too large for
// int or double, lone surrogates, and deep nesting. No expected result is attached, because some
// of them do parse; add an entry only when either outcome is acceptable.
std::vector<QString> garbageLinks() {
  std::vector<QString> links = {
      "",
      "://",
      "vmess://",
      "vless://",
      "trojan://",
      "vmess://!!!",
      "vmess://====",
      "vmess://e",
      "vless://?#",
      "vless://@:99999",
      "vless://@",
      "vless://:@:",
      "vless://u@h:123456789012",
      "vless://u@h:-1",
      "trojan://#%",
      "trojan://pw@h#%zz%",
      "vless://u@[::1",
      "vless://u@[zz]:1",
      "trojan://@[]:0",
      "vless://u@h?type=ws&ed=-9",
      "vless://u@h?type=ws&path=%3Fed%3D99999999999999999999",
      "vless://u@h?type=xhttp&extra=%5B%5B%5B%5B",
      "vless://u@h?type=xhttp&extra=null",
      "vless://u@h?type=tcp&headerType=http&host=,,,&path=,",
      "vless://u@h?alpn=,,",
      "vless://u@h?%zz=%zz&=&&&",
      "vless://" + QString(5000, u'A'),
      "vless://" + QString(5000, u'+'),
      "vless://====================?pbk=x&tls=1",
      "trojan://pw@h?security=%00",
      "vmess://" + QString(100000, u'e'),
      vmessLink("[]"),
      vmessLink("123"),
      vmessLink("\"s\""),
      vmessLink("true"),
      vmessLink(
          R"({"port":{},"net":5,"add":[1],"ps":{"a":1},"aid":"x","id":null,"scy":[],"path":123,"ed":"-5","tls":true,"host":false})"),
      vmessLink(R"({"port":1e400})"),
      vmessLink(R"({"port":-99999999999999999999999})"),
      vmessLink(R"({"aid":1e300,"port":"99999999999"})"),
      vmessLink(R"({"net":"xhttp","extra":{"a":{"b":{"c":[[[]]]}}}})"),
      vmessLink(R"({"net":"xhttp","extra":[1,2]})"),
      vmessLink(R"({"net":"tcp","type":"http","host":[],"path":{}})"),
      vmessLink(R"({"ps":"\u0000\ud83d\ude00"})"),
      vmessLink(R"({"ps":"\ud800"})"),
      vmessLink(deepJson(100000).toUtf8()),
      vmessLink(("{\"net\":\"xhttp\",\"extra\":" + deepJson(5000) + "}").toUtf8()),
      "vless://u@h?type=xhttp&extra=" + QString(100000, u'%').replace(u'%', QStringLiteral("%5B")),
  };
  return links;
}

TEST(V2RayUrlGarbage, NeverThrowsAnythingButArgumentError) {
  for (const QString& link : garbageLinks()) {
    // Cut to 120 characters because some of these links are over 100000 characters long and would
    // flood the output.
    SCOPED_TRACE(link.left(120).toStdString());
    expectNoCrash(link);
  }
}

TEST(V2RayUrlGarbage, DeeplyNestedBodiesAreRejected) {
  // An array is refused as a body at any depth. The point here is that 100000 levels end in the
  // same ArgumentError instead of exhausting the stack.
  EXPECT_THROW(parseV2RayFromURL(vmessLink(deepJson(100000).toUtf8())), ArgumentError);
  // Here extra is a JSON string holding more JSON, so the nesting is met only when that text is
  // parsed on its own. The rest of the link is sound and must stay usable.
  const auto url = parseV2RayFromURL(
      vmessLink(("{\"net\":\"xhttp\",\"extra\":\"{\\\"a\\\":" + deepJson(5000) + "}\"}").toUtf8()));
  // The key itself must be missing, even in the uncleaned settings; a null value would not pass.
  EXPECT_FALSE(url->streamSetting()["xhttpSettings"].contains("extra"));
}

TEST(V2RayUrlGarbage, MutatedValidLinks) {
  // Deterministic mutations of real-looking links: drop, duplicate and replace characters.
  const std::vector<QString> seeds = {
      vmessLink(
          R"({"v":"2","ps":"n","add":"a.example","port":"443","id":"u","net":"ws","path":"/p?ed=9","tls":"tls"})"),
      QStringLiteral("vless://u@v.example:443?type=grpc&security=reality&pbk=PK&sid=1#n%20x"),
      QStringLiteral("vless://YXV0bzp1QGIuZXhhbXBsZTo0NDM=?tls=1&pbk=x"),
      QStringLiteral("trojan://pw@t.example:443?type=xhttp&extra=%7B%22a%22%3A1%7D#t")};
  // Mixes URL delimiters, JSON punctuation, letters, digits, a space and two non-ASCII characters,
  // so a replacement is likely to move a boundary between parts of the link.
  const QString alphabet = QStringLiteral("%:/?#@[]=&+-_.,{}\"\\AZaz09 \u00e9\u4e2d");
  // The fixed seed gives the same links on each run, and the C++ standard defines the output of
  // mt19937 exactly. The plain % keeps it that way; the standard distributions may differ between
  // libraries.
  std::mt19937 rng(1234);
  for (const QString& seed : seeds) {
    for (int round = 0; round < 400; ++round) {
      // Starts from the untouched seed each round, so edits do not pile up and the link stays
      // close to a real one.
      QString link = seed;
      const int edits = 1 + int(rng() % 4);
      // One to four edits. The emptiness check is required because a removal may take the last
      // character, and the next line would then compute a remainder by zero.
      for (int e = 0; e < edits && !link.isEmpty(); ++e) {
        const qsizetype pos = rng() % link.size();
        switch (rng() % 3) {
          case 0:
            link.remove(pos, 1);
            break;
          case 1:
            // Repeats one to eight characters in front of themselves; mid() returns fewer when the
            // end of the link is nearer than that.
            link.insert(pos, link.mid(pos, 1 + rng() % 8));
            break;
          default:
            link[pos] = alphabet[rng() % alphabet.size()];
            break;
        }
      }
      // The full link is recorded here, as it can't be told from the seed and the round alone what
      // the edits produced.
      SCOPED_TRACE(link.toStdString());
      expectNoCrash(link);
    }
  }
}

TEST(V2RayUrlOutput, NeverContainsNullOrEmptyContainers) {
  // These links leave as much unset as possible: an empty body, h2 without a host, an http header
  // without a request, an empty alpn, no query, and an extra of {"a":{}}, which is empty once
  // cleaned.
  const std::vector<QString> links = {
      vmessLink("{}"), vmessLink(R"({"net":"h2","type":"http"})"),
      QStringLiteral("vless://id@h:1?type=tcp&headerType=http&security=tls&alpn="),
      QStringLiteral("trojan://pw@h"),
      QStringLiteral("trojan://pw@h?type=xhttp&extra=%7B%22a%22%3A%7B%7D%7D&security=reality")};
  for (const QString& link : links) {
    const QString text = parseV2RayFromURL(link)->getFullConfiguration();
    // A plain text search works only as long as no link above has "null" inside one of its values.
    EXPECT_FALSE(text.contains(QStringLiteral("null"))) << text.toStdString();
    // Allows whitespace between the brackets, because the indented output could spread an empty
    // container over several lines.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\{\\s*\\}|\\[\\s*\\]"))))
        << text.toStdString();
  }
}

}  // namespace
}  // namespace corvane
