#include <gtest/gtest.h>

#include "core/api/redirect_guard.h"

namespace corvane {
namespace {

struct Case {
  const char* name;
  const char* from;
  const char* location;
  const char* to;  // none: the hop is refused
  bool credentialsKept;
};

TEST(RedirectGuardTest, HopsAreCheckedAndCredentialsStayWithTheirOrigin) {
  const Case cases[] = {
      {"relative, same origin", "https://a.example/x/list", "../other", "https://a.example/other",
       true},
      {"absolute, same origin with the default port written", "https://a.example/x",
       "https://A.example:443/y", "https://A.example:443/y", true},
      {"another port", "http://127.0.0.1:8080/x", "http://127.0.0.1:8081/x",
       "http://127.0.0.1:8081/x", false},
      {"another host", "https://a.example/x", "https://b.example/x", "https://b.example/x", false},
      {"protocol-relative to another host", "https://a.example/x", "//b.example/y",
       "https://b.example/y", false},
      {"up from http to https", "http://a.example/x", "https://a.example/x", "https://a.example/x",
       false},
      {"down from https to http", "https://a.example/x", "http://a.example/x", nullptr, false},
      {"to a file", "https://a.example/x", "file:///etc/passwd", nullptr, false},
      {"to another scheme", "http://a.example/x", "ftp://a.example/x", nullptr, false},
      {"no location", "https://a.example/x", "  ", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QNetworkRequest request(QUrl(QString::fromLatin1(c.from)));
    request.setRawHeader("Authorization", "Bearer secret-token");
    request.setRawHeader("Proxy-Authorization", "Basic c2VjcmV0");
    request.setRawHeader("Cookie", "session=secret-cookie");
    request.setRawHeader("Accept", "text/plain");
    const std::optional<QNetworkRequest> next = nextRedirectRequest(request, c.location);
    if (!c.to) {
      EXPECT_FALSE(next);
      continue;
    }
    ASSERT_TRUE(next);
    EXPECT_EQ(next->url(), QUrl(QString::fromLatin1(c.to)));
    EXPECT_EQ(next->rawHeader("Accept"), "text/plain");
    for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"}) {
      EXPECT_EQ(next->hasRawHeader(name), c.credentialsKept) << name;
    }
    EXPECT_EQ(next->header(QNetworkRequest::CookieHeader).isValid(), c.credentialsKept);
  }
}

}  // namespace
}  // namespace corvane
