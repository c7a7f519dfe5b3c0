#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/feed.hpp"

namespace {

namespace gw = quarvel::gateway;

// What the fake gateway answers, and what it saw.
struct Script {
  explicit Script(int status_ = 200, std::vector<std::string> chunks_ = {}, std::optional<uint64_t> length_ = {})
      : status(status_), length(length_), chunks(std::move(chunks_)) {}
  bool send_fails = false;  // no response head at all
  int status;
  std::optional<uint64_t> length;
  std::vector<std::string> chunks;
  bool breaks_after_chunks = false;  // the connection drops before the end

  std::vector<std::string> urls;
  size_t chunks_taken = 0;
};

class FakeClient final : public gw::Client {
 public:
  explicit FakeClient(Script& s) : s_(s) {}
  bool get(const std::string& url, gw::ResponseSink& sink) override {
    s_.urls.push_back(url);
    if (s_.send_fails) return false;
    if (!sink.head(s_.status, s_.length)) return false;
    for (const auto& c : s_.chunks) {
      if (!sink.chunk(c)) return false;
      ++s_.chunks_taken;
    }
    return !s_.breaks_after_chunks;
  }

 private:
  Script& s_;
};

gw::Gateway fake(Script& s, std::string_view base = "https://gw.test/") {
  return gw::Gateway{
      base, [&s]() -> quarvel::Result<std::unique_ptr<gw::Client>> { return std::make_unique<FakeClient>(s); }};
}

constexpr const char* kFeed = "https://gw.test/v1/apps/quarvel/notifications?after=";
constexpr const char* kEmptyPage = R"({"items":[],"next_cursor":"next"})";

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NoticesFeed, CursorIsLimitedAndFormEncoded) {
  struct Case {
    std::optional<std::string> after;
    std::string query;  // what follows "after="; "-" when nothing may be sent
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"a b&c", "a+b%26c"},
      {"caf\xC3\xA9=1+1", "caf%C3%A9%3D1%2B1"},
      {std::string(512, 'k'), std::string(512, 'k')},
      {std::string(513, 'k'), "-"},
      {repeat("\xC3\xA9", 256), repeat("%C3%A9", 256)},
      {repeat("\xC3\xA9", 257), "-"},
  };
  for (const auto& c : cases) {
    Script s(200, {kEmptyPage});
    auto r = gw::gateway_notifications(c.after ? std::optional<std::string_view>(*c.after) : std::nullopt, fake(s));
    if (c.query == "-") {
      EXPECT_EQ(r ? "ok" : r.error(), "Invalid notification cursor");
      EXPECT_TRUE(s.urls.empty());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(s.urls.size(), 1u);
    EXPECT_EQ(s.urls[0], kFeed + c.query);
  }
}

TEST(NoticesFeed, ResponsesAreCheckedBeforeDecoding) {
  const std::string page = kEmptyPage;
  auto padded = [&](size_t total) { return page + std::string(total - page.size(), ' '); };
  struct Case {
    const char* name;
    Script script;
    std::string want;  // the page's cursor, or the error text
  };
  Case cases[] = {
      {"success", Script(200, {page}), "next"},
      {"other success status", Script(203, {page}), "next"},
      {"trailing line feed", Script(200, {page + "\n"}), "next"},
      {"body in many pieces", Script(200, {page.substr(0, 5), page.substr(5)}), "next"},
      {"empty 200", Script(), "Invalid gateway response"},
      {"204 without body", Script(204), "Invalid gateway response"},
      {"second value", Script(200, {page + page}), "Invalid gateway response"},
      {"not a page", Script(200, {R"({"items":[]})"}), "Invalid gateway response"},
      {"redirect 301", Script(301, {page}), "Gateway request rejected (HTTP 301)"},
      {"redirect 302", Script(302), "Gateway request rejected (HTTP 302)"},
      {"server error with JSON", Script(500, {page}), "Gateway request rejected (HTTP 500)"},
      {"informational", Script(199), "Gateway request rejected (HTTP 199)"},
      {"declared at the limit", Script(200, {padded(262144)}, 262144), "next"},
      {"declared over the limit", Script(200, {page}, 262145), "Gateway response too large"},
      {"received at the limit", Script(200, {padded(262143), " "}), "next"},
      {"received over the limit", Script(200, {padded(262144), " "}), "Gateway response too large"},
      {"connection breaks in the body", Script(200, {page}), "Gateway response unavailable"},
      {"no response", Script(), "Gateway unavailable"},
  };
  cases[16].script.breaks_after_chunks = true;
  cases[17].script.send_fails = true;
  for (auto& c : cases) {
    auto r = gw::gateway_notifications(std::nullopt, fake(c.script));
    EXPECT_EQ(r ? r->next_cursor : r.error(), c.want) << c.name;
  }
  // A refused head leaves the body unread; an over-long piece is not kept.
  EXPECT_EQ(cases[8].script.chunks_taken, 0u);
  EXPECT_EQ(cases[13].script.chunks_taken, 0u);
  EXPECT_EQ(cases[15].script.chunks_taken, 1u);
}

TEST(NoticesFeed, ConfigurationAndClientErrorsComeFirst) {
  Script s(200, {kEmptyPage});
  for (const char* base : {"http://gw.test", "https://u@gw.test", "https://gw.test/?x"}) {
    auto r = gw::gateway_notifications(std::nullopt, fake(s, base));
    EXPECT_EQ(r ? "ok" : r.error(), "Gateway must use HTTPS") << base;
  }
  auto r = gw::gateway_notifications(std::nullopt, fake(s, "nonsense"));
  EXPECT_EQ(r ? "ok" : r.error(), "Invalid gateway configuration");
  EXPECT_TRUE(s.urls.empty());

  gw::Gateway broken{"https://gw.test", []() -> quarvel::Result<std::unique_ptr<gw::Client>> {
                       return quarvel::fail("Cannot initialize gateway client");
                     }};
  r = gw::gateway_notifications(std::nullopt, broken);
  EXPECT_EQ(r ? "ok" : r.error(), "Cannot initialize gateway client");

  // A base with a path prefix keeps it.
  Script p(200, {kEmptyPage});
  ASSERT_TRUE(gw::gateway_notifications("x", fake(p, "https://gw.test:8443/edge/")).has_value());
  EXPECT_EQ(p.urls.at(0), "https://gw.test:8443/edge/v1/apps/quarvel/notifications?after=x");
}

gw::Notification notice(std::string id) {
  gw::Notification n;
  n.id = std::move(id);
  n.title = "Title";
  n.body = "Body";
  n.published_at = "2020-01-01T00:00:00Z";
  n.expires_at = "2020-02-01T00:00:00Z";  // long past: not checked
  return n;
}

TEST(NoticesFeed, PageLimits) {
  struct Case {
    const char* name;
    std::vector<gw::Notification> items;
    bool passes;
  };
  auto with = [](auto change) {
    auto n = notice("n");
    change(n);
    return std::vector<gw::Notification>{notice("first"), n};
  };
  auto blocks_of = [](size_t string_bytes) {
    // ["…"] is four bytes more than the string.
    return std::vector<nlohmann::json>{std::string(string_bytes - 4, 'b')};
  };
  const Case cases[] = {
      {"no items", {}, true},
      {"100 items", std::vector<gw::Notification>(100, notice("same")), true},
      {"101 items", std::vector<gw::Notification>(101, notice("same")), false},
      {"empty texts and blocks", with([](auto& n) { n.title.clear(), n.body.clear(); }), true},
      {"title 200 bytes", with([](auto& n) { n.title = std::string(200, 't'); }), true},
      {"title 201 bytes", with([](auto& n) { n.title = std::string(201, 't'); }), false},
      {"title 100 two-byte letters", with([](auto& n) { n.title = repeat("\xC3\xA9", 100); }), true},
      {"title 101 two-byte letters", with([](auto& n) { n.title = repeat("\xC3\xA9", 101); }), false},
      {"body 8000 bytes", with([](auto& n) { n.body = std::string(8000, 'b'); }), true},
      {"body 8001 bytes", with([](auto& n) { n.body = std::string(8001, 'b'); }), false},
      {"40 blocks", with([](auto& n) { n.blocks.assign(40, nlohmann::json::object()); }), true},
      {"41 blocks", with([](auto& n) { n.blocks.assign(41, nlohmann::json::object()); }), false},
      {"blocks text 65536 bytes", with([&](auto& n) { n.blocks = blocks_of(65536); }), true},
      {"blocks text 65537 bytes", with([&](auto& n) { n.blocks = blocks_of(65537); }), false},
      {"escapes count as written", with([&](auto& n) { n.blocks = {std::string(32767, '"')}; }), false},
  };
  for (const auto& c : cases) {
    gw::Notifications sent{c.items, "cursor \xE2\x86\x92 2"};
    Script s(200, {sent.to_text()});
    auto r = gw::gateway_notifications(std::nullopt, fake(s));
    if (c.passes) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      EXPECT_EQ(r->to_text(), sent.to_text()) << c.name;
    } else {
      EXPECT_EQ(r ? "ok" : r.error(), "Invalid notifications") << c.name;
    }
  }
}

TEST(NoticesFeed, AnswerDropsUnknownKeysAndKeepsTheCursor) {
  Script s(200, {R"({"next_cursor":"opaque \u00e9","extra":1,"items":[{"id":"a","title":"t","body":"b",)"
                 R"("published_at":"p","expires_at":"e","blocks":[{"type":"text","b":true}],"x":[1]}]})"});
  auto r = gw::gateway_notifications(std::nullopt, fake(s));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->to_text(),
            R"({"items":[{"id":"a","title":"t","body":"b","published_at":"p","expires_at":"e","version":null,)"
            R"("category":null,"blocks":[{"b":true,"type":"text"}]}],"next_cursor":"opaque é"})");
}

}  // namespace
