#include <string>

#include <gtest/gtest.h>

#include "gateway/notices.hpp"

namespace {

using quarvel::gateway::Notification;
using quarvel::gateway::Notifications;

constexpr const char* kFive = R"("id":"n1","title":"T","body":"B","published_at":"p","expires_at":"e")";
constexpr const char* kFiveOut =
    R"({"id":"n1","title":"T","body":"B","published_at":"p","expires_at":"e","version":null,"category":null,"blocks":[]})";

std::string page(const std::string& items, const std::string& rest = R"(,"next_cursor":"c")") {
  return R"({"items":[)" + items + "]" + rest + "}";
}
std::string notice(const std::string& extra) { return std::string("{") + kFive + extra + "}"; }
std::string canonical_page(const std::string& items, const std::string& cursor = "c") {
  return R"({"items":[)" + items + R"(],"next_cursor":")" + cursor + R"("})";
}

struct Case {
  const char* name;
  std::string input;
  std::string output;      // canonical text when it reads; empty when it must fail
  std::string error = {};  // a part of the reader's message, when it fails
};

TEST(NoticeRecords, ReadAndWriteBack) {
  const std::string s = std::string(kFiveOut);
  const Case cases[] = {
      {"empty page", R"({"items":[],"next_cursor":""})", R"({"items":[],"next_cursor":""})"},
      {"members in any order, whitespace", " {\n\"next_cursor\" : \"x\",\t\"items\" : [ ] }\r\n",
       R"({"items":[],"next_cursor":"x"})"},
      {"only the five texts", page(notice("")), canonical_page(s)},
      {"full notice, keys shuffled",
       page(
           R"({"blocks":[1,"two",null],"category":"news","version":7,"expires_at":"e","published_at":"p","body":"B","title":"T","id":"n1"})"),
       canonical_page(
           R"({"id":"n1","title":"T","body":"B","published_at":"p","expires_at":"e","version":7,"category":"news","blocks":[1,"two",null]})")},
      {"version and category null", page(notice(R"(,"version":null,"category":null)")), canonical_page(s)},
      {"version 0", page(notice(R"(,"version":0)")),
       canonical_page(
           R"({"id":"n1","title":"T","body":"B","published_at":"p","expires_at":"e","version":0,"category":null,"blocks":[]})")},
      {"version max", page(notice(R"(,"version":4294967295)")),
       canonical_page(
           R"({"id":"n1","title":"T","body":"B","published_at":"p","expires_at":"e","version":4294967295,"category":null,"blocks":[]})")},
      {"unknown keys at both levels dropped",
       R"({"extra":{"deep":[1,2,{"x":null}]},"items":[{"Title":"ignored",)" + std::string(kFive) +
           R"(,"more":true}],"nextCursor":"z","next_cursor":"c"})",
       canonical_page(s)},
      {"empty texts", page(R"({"id":"","title":"","body":"","published_at":"","expires_at":"","blocks":[]})"),
       canonical_page(
           R"({"id":"","title":"","body":"","published_at":"","expires_at":"","version":null,"category":null,"blocks":[]})")},
      {"same id twice kept in order", page(notice("") + "," + notice(R"(,"version":2)")),
       canonical_page(
           s +
           R"(,{"id":"n1","title":"T","body":"B","published_at":"p","expires_at":"e","version":2,"category":null,"blocks":[]})")},
      {"block keys sorted, repeated key keeps last", page(notice(R"(,"blocks":[{"z":1,"b":{"y":2,"a":3},"z":4}])")),
       canonical_page(
           R"({"id":"n1","title":"T","body":"B","published_at":"p","expires_at":"e","version":null,"category":null,"blocks":[{"b":{"a":3,"y":2},"z":4}]})")},
      {"escapes resolved, written as UTF-8",
       page(R"({"id":"a\"b","title":"line\nnext","body":"\u00e9\ud83d\ude00\/","published_at":"p","expires_at":"e"})"),
       canonical_page(
           R"({"id":"a\"b","title":"line\nnext","body":"é😀/","published_at":"p","expires_at":"e","version":null,"category":null,"blocks":[]})")},
      {"positional notice of five", page(R"(["i","t","b","p","e"])"),
       canonical_page(
           R"({"id":"i","title":"t","body":"b","published_at":"p","expires_at":"e","version":null,"category":null,"blocks":[]})")},
      {"positional notice of six", page(R"(["i","t","b","p","e",3])"),
       canonical_page(
           R"({"id":"i","title":"t","body":"b","published_at":"p","expires_at":"e","version":3,"category":null,"blocks":[]})")},
      {"positional notice of seven", page(R"(["i","t","b","p","e",null,"k"])"),
       canonical_page(
           R"({"id":"i","title":"t","body":"b","published_at":"p","expires_at":"e","version":null,"category":"k","blocks":[]})")},
      {"positional notice of eight", page(R"(["i","t","b","p","e",1,"k",[{}]])"),
       canonical_page(
           R"({"id":"i","title":"t","body":"b","published_at":"p","expires_at":"e","version":1,"category":"k","blocks":[{}]})")},
      {"positional page", R"([[],"cur"])", R"({"items":[],"next_cursor":"cur"})"},

      {"page as empty object", "{}", "", "missing field `items`"},
      {"notice as empty object", page("{}"), "", "missing field `id`"},
      {"missing title names title", page(R"({"id":"x","Title":"T"})"), "", "missing field `title`"},
      {"cursor missing", R"({"items":[]})", "", "missing field `next_cursor`"},
      {"cursor camelCase", R"({"items":[],"nextCursor":"c"})", "", "missing field `next_cursor`"},
      {"cursor null", R"({"items":[],"next_cursor":null})", "", "invalid type: null"},
      {"items null", R"({"items":null,"next_cursor":""})", "", "expected a sequence"},
      {"items object", R"({"items":{},"next_cursor":""})", "", "expected a sequence"},
      {"page of another type", R"("page")", "", "expected struct Notifications"},
      {"notice of another type", page("7"), "", "expected struct Notification"},
      {"blocks null", page(notice(R"(,"blocks":null)")), "", "invalid type: null"},
      {"version too large", page(notice(R"(,"version":4294967296)")), "", "invalid value"},
      {"version negative", page(notice(R"(,"version":-1)")), "", "invalid value"},
      {"version minus zero", page(notice(R"(,"version":-0)")), "", "invalid type"},
      {"version with fraction", page(notice(R"(,"version":1.0)")), "", "invalid type"},
      {"version with exponent", page(notice(R"(,"version":1e3)")), "", "invalid type"},
      {"version as string", page(notice(R"(,"version":"1")")), "", "invalid type"},
      {"id as number fails the page", page(notice("") + R"(,{"id":1})"), "", "invalid type: integer `1`"},
      {"repeated known key", page(notice(R"(,"title":"T")")), "", "duplicate field `title`"},
      {"repeated key after null", page(notice(R"(,"version":null,"version":null)")), "", "duplicate field `version`"},
      {"repeated page key", R"({"items":[],"items":[],"next_cursor":""})", "", "duplicate field `items`"},
      {"positional notice of four", page(R"(["i","t","b","p"])"), "",
       "invalid length 4, expected struct Notification with 8 elements"},
      {"positional notice empty", page("[]"), "", "invalid length 0, expected struct Notification with 8 elements"},
      {"positional notice of nine", page(R"(["i","t","b","p","e",1,"k",[],9])"), ""},
      {"positional page of one", R"([[]])", "", "invalid length 1, expected struct Notifications with 2 elements"},
      {"positional page of three", R"([[],"c",1])", ""},
      {"second value after the page", R"({"items":[],"next_cursor":""} {})", "", "trailing characters"},
      {"byte order mark",
       "\xEF\xBB\xBF"
       R"({"items":[],"next_cursor":""})",
       ""},
      {"invalid UTF-8",
       page("{\"id\":\"\xC3\",\"title\":\"\",\"body\":\"\",\"published_at\":\"\",\"expires_at\":\"\"}"), "",
       "invalid unicode code point"},
      {"unpaired surrogate", page(R"({"id":"\ud800","title":"","body":"","published_at":"","expires_at":""})"), ""},
      {"truncated", R"({"items":[)", ""},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) {
    auto r = Notifications::from_text(c.input);
    if (c.output.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name << ": " << r->to_text();
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << c.name << ": " << r.error();
    } else {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      EXPECT_EQ(r->to_text(), c.output) << c.name;
    }
  }
}

// Page, items, notice and blocks are four open levels; a block may open 123
// more before the page's 127 are used up.
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(NoticeRecords, NestingLimitCountsKeptValuesOnly) {
  auto with_block = [](const std::string& block) { return page(notice(R"(,"blocks":[)" + block + "]")); };
  auto ok = Notifications::from_text(with_block(nested(123)));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->items.at(0).blocks.size(), 1u);

  auto deep = Notifications::from_text(with_block(nested(124)));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().find("recursion limit exceeded"), std::string::npos) << deep.error();

  // Skipped values count nothing, however deep, at either level.
  std::string skipped = nested(10000);
  auto skip = Notifications::from_text(R"({"x":)" + skipped + R"(,"items":[)" + notice(R"(,"y":)" + skipped) +
                                       R"(],"next_cursor":""})");
  ASSERT_TRUE(skip.has_value()) << skip.error();
  EXPECT_EQ(skip->items.size(), 1u);
}

TEST(NoticeRecords, SingleNoticeReadAndWrite) {
  quarvel::json::TextReader r(R"(["i","t","b","p","e",null,null,[{"k":[true,1.5,-2]}]])");
  auto n = Notification::deserialize(r);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_FALSE(n->version.has_value());
  EXPECT_FALSE(n->category.has_value());
  std::string out = "prefix:";
  n->serialize(out);
  EXPECT_EQ(
      out,
      R"(prefix:{"id":"i","title":"t","body":"b","published_at":"p","expires_at":"e","version":null,"category":null,"blocks":[{"k":[true,1.5,-2]}]})");
}

}  // namespace
