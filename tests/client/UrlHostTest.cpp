#include "UrlHost.h"

#include <gtest/gtest.h>

namespace zav::pyxctl {
namespace {

using namespace std::string_view_literals;

TEST(TheHostOfAUrl, IsWhatStandsBehindTheTwoSlashes) {
  EXPECT_EQ(UrlHost("http://a.example/x"), "a.example");
  EXPECT_EQ(UrlHost("https://a.example"), "a.example");
  EXPECT_EQ(UrlHost("http://a.example?q=//b.example/"), "a.example");
  EXPECT_EQ(UrlHost("http://a.example#@b.example"), "a.example");
  EXPECT_EQ(UrlHost("foo+bar.1://localhost/x"), "localhost");
  EXPECT_EQ(UrlHost("//a.example/x"), "a.example");
}

TEST(TheHostOfAUrl, HasNoUserAndNoPort) {
  EXPECT_EQ(UrlHost("http://user:secret@a.example:8080/x@y"), "a.example");
  EXPECT_EQ(UrlHost("http://bank.example@a.example/"), "a.example");
  EXPECT_EQ(UrlHost("http://x@y@a.example:/"), "a.example");
  EXPECT_EQ(UrlHost("http://a.example:port/"), "a.example:port");
}

TEST(TheHostOfAUrl, MayBeAnAddress) {
  EXPECT_EQ(UrlHost("http://192.0.2.1:80/"), "192.0.2.1");
  EXPECT_EQ(UrlHost("http://[2001:DB8::1]:80/"), "[2001:db8::1]");
  EXPECT_EQ(UrlHost("http://[2001:db8::1]/"), "[2001:db8::1]");
}

TEST(TheHostOfAUrl, IsTheSameHoweverItIsWritten) {
  EXPECT_EQ(UrlHost("HTTP://WWW.A.Example./X"), "www.a.example");
  EXPECT_EQ(UrlHost("\x01 http://a.example/ \n"), "a.example");
  EXPECT_EQ(UrlHost("ht\ntp://a.ex\tample/"), "a.example");
  EXPECT_EQ(UrlHost("http:\\\\a.example\\x"), "a.example");
}

TEST(TheHostOfAUrl, KeepsEveryByteThatIsNotAscii) {
  EXPECT_EQ(UrlHost("http://M\u00dcNCHEN.example/"), "m\u00dcnchen.example");
  EXPECT_EQ(UrlHost("http://\xff\xfe/"), "\xff\xfe");
  EXPECT_EQ(UrlHost("http://a\0b/"sv), "a\0b"sv);
}

TEST(TheHostOfAUrl, IsFoundWithoutAScheme) {
  EXPECT_EQ(UrlHost("a.example"), "a.example");
  EXPECT_EQ(UrlHost("a.example/http://b.example/"), "a.example");
  EXPECT_EQ(UrlHost("a.example:8080/x"), "a.example");
  EXPECT_EQ(UrlHost("192.0.2.1/x"), "192.0.2.1");
}

TEST(TheHostOfAUrl, IsEmptyWhereThereIsNone) {
  for (const char* url : {"", " ", "nonsense", "nonsense/a.b", "mailto:a@b.example", "data:text/html,x",
                          "javascript:1.5", "file:///etc/passwd", "http://", "http:///x", "http://@/", "http://:80/",
                          "://a.example", ":", "..", ".example/x", "<b>a.b</b>", "/a.example/x", "?a.example"}) {
    EXPECT_EQ(UrlHost(url), "") << url;
  }
}

}  // namespace
}  // namespace zav::pyxctl
