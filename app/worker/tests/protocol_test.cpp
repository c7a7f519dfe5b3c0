/*
 * Tests the worker protocol's line forms in both directions. Golden bytes pin the result, finished
 * and request lines as written. Tables check what the request and event readers accept, and which
 * error text each failure carries. Further tests check error positions, that every written event
 * reads back equal, and that control words match only exactly.
 */
#include "worker/protocol.hpp"

#include <gtest/gtest.h>

namespace quarvel::worker {
namespace {

using quarvel_core::Pipeline;
using quarvel_core::ResultEntry;

// The entry shape reported when an input starts: no output, size 0, no error and no outputs. It
// serializes as `"output":null,"size":0,"error":null,"outputs":[]`.
ResultEntry start_entry(std::string path) { return ResultEntry{std::move(path), std::nullopt, 0, std::nullopt, {}}; }

// Non-ASCII bytes such as "żółw" are written through unescaped. Quotes and the newline inside an
// error are escaped, so each line stays one JSON text.
TEST(WireForms, GoldenBytes) {
  EXPECT_EQ(result_line(start_entry("/in/żółw.png")),
            R"({"type":"result","entry":{"path":"/in/żółw.png","output":null,"size":0,"error":null,"outputs":[]}})");
  EXPECT_EQ(
      result_line(ResultEntry{"a.png", "out/a.webp", 1234, std::nullopt, {"out/a.webp", "out/a.png"}}),
      R"({"type":"result","entry":{"path":"a.png","output":"out/a.webp","size":1234,"error":null,"outputs":["out/a.webp","out/a.png"]}})");
  EXPECT_EQ(
      result_line(ResultEntry{"b.png", std::nullopt, 0, "bad \"data\"\n", {}}),
      R"({"type":"result","entry":{"path":"b.png","output":null,"size":0,"error":"bad \"data\"\n","outputs":[]}})");
  EXPECT_EQ(finished_line(std::nullopt, false), R"({"type":"finished","error":null,"cancelled":false})");
  EXPECT_EQ(finished_line("Brak żądania", false), R"({"type":"finished","error":"Brak żądania","cancelled":false})");
  EXPECT_EQ((Event{FinishedEvent{std::nullopt, true}}.serialize()),
            R"({"type":"finished","error":null,"cancelled":true})");

  Pipeline p;
  p.format = "webp";
  p.quality = 80;
  p.output = "/out";
  // The second path mixes a non-ASCII letter, a space and embedded quotes, so the request writer's
  // string escaping is checked too.
  Request req{{"a.png", "dir/ż \"q\".jpg"}, p};
  const std::string line = req.serialize();
  // The pipeline is embedded as the exact text of to_text(), so this comparison fails if the
  // request writer re-encodes it in any other way.
  EXPECT_EQ(line, R"({"paths":["a.png","dir/ż \"q\".jpg"],"pipeline":)" + p.to_text() + "}");
  // Floats travel in their shortest single-precision form.
  EXPECT_NE(line.find(R"("watermarkScale":0.15,)"), std::string::npos) << line;
  // No newline may appear inside the serialized request, because the worker reads its request as
  // the first line of input.
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// Members may come in any order. Unknown members are skipped however deeply they nest, and spaces,
// tabs and a trailing \r around the object are accepted. Missing or repeated fields, a non-string
// path and text after the object are refused.
TEST(RequestReader, Table) {
  Pipeline p;
  p.format = "png";
  p.output = "/o";
  const std::string pj = p.to_text();
  struct Case {
    std::string line;
    bool ok;
    std::vector<std::string> paths;
    std::string error_part;
  };
  const Case cases[] = {
      {R"({"paths":["a","b"],"pipeline":)" + pj + "}", true, {"a", "b"}, ""},
      {R"({"pipeline":)" + pj + R"(,"paths":["x"]})", true, {"x"}, ""},
      {R"({"extra":{"deep":[1,2,{"a":null}]},"paths":[],"pipeline":)" + pj + "}", true, {}, ""},
      {" \t{\"paths\":[\"a\"],\"pipeline\":" + pj + "} \t\r", true, {"a"}, ""},
      {R"({"paths":["a"]})", false, {}, "missing field `pipeline`"},
      {R"({"pipeline":)" + pj + "}", false, {}, "missing field `paths`"},
      {R"({"paths":["a"],"paths":["b"],"pipeline":)" + pj + "}", false, {}, "duplicate field `paths`"},
      {R"({"paths":[],"pipeline":)" + pj + R"(,"pipeline":)" + pj + "}", false, {}, "duplicate field `pipeline`"},
      {R"({"paths":[1],"pipeline":)" + pj + "}", false, {}, "invalid type"},
      {R"({"paths":["a"],"pipeline":)" + pj + "} {}", false, {}, "trailing characters"},
      {R"({"paths":["a"],"pipeline":{"format":"png"}})", false, {}, "missing field"},
      {"", false, {}, ""},
      {"[]", false, {}, ""},
  };
  // Every case parses the same pipeline `p`, so a success also proves the pipeline text read back
  // equal to what to_text() produced.
  for (const auto& c : cases) {
    auto got = Request::deserialize(c.line);
    ASSERT_EQ(got.has_value(), c.ok) << c.line << " -> " << (got ? "ok" : got.error());
    if (got) {
      EXPECT_EQ(got->paths, c.paths) << c.line;
      EXPECT_EQ(got->pipeline, p) << c.line;
    } else {
      EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.line << " -> " << got.error();
      // Every refusal, even the empty line, must carry a " at line " position suffix, whatever its
      // message.
      EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
    }
  }
}

// "type" may stand anywhere in the object. A finished event needs only "cancelled", and "error"
// defaults to null. A result entry needs only "path" and "size". The variant name is matched
// case-sensitively, so "Finished" is unknown.
TEST(EventReader, Table) {
  const Event finished_ok{FinishedEvent{std::nullopt, false}};
  struct Case {
    std::string line;
    std::optional<Event> want;  // nothing: an error containing error_part
    std::string error_part;
  };
  const Case cases[] = {
      {R"({"type":"finished","error":null,"cancelled":false})", finished_ok, ""},
      {R"({"error":null,"cancelled":false,"type":"finished"})", finished_ok, ""},
      {R"({"cancelled":true,"type":"finished"})", Event{FinishedEvent{std::nullopt, true}}, ""},
      {R"({"type":"finished","error":"x y","cancelled":false,"other":[1,{"a":2}]})", Event{FinishedEvent{"x y", false}},
       ""},
      {R"({"type":"finished","error":null,"cancelled":false}   )"
       "\t\r",
       finished_ok, ""},
      {R"({"entry":{"path":"a","size":0},"type":"result"})", Event{ResultEvent{start_entry("a")}}, ""},
      {R"({"type":"result","entry":{"path":"a","output":"o","size":7,"error":null,"outputs":["o"]}})",
       Event{ResultEvent{ResultEntry{"a", "o", 7, std::nullopt, {"o"}}}}, ""},
      // A result ignores finished's members and the other way round.
      {R"({"type":"result","cancelled":"no","entry":{"path":"a","size":0}})", Event{ResultEvent{start_entry("a")}}, ""},
      {R"({"type":"finished","entry":7,"cancelled":false})", finished_ok, ""},
      {R"({"type":"finished","error":null})", std::nullopt, "missing field `cancelled`"},
      {R"({"error":null,"cancelled":false})", std::nullopt, "missing field `type`"},
      {R"({"type":"started","cancelled":false})", std::nullopt, "unknown variant `started`"},
      {R"({"type":"Finished","cancelled":false})", std::nullopt, "unknown variant"},
      {R"({"type":"finished","type":"finished","cancelled":false})", std::nullopt, "duplicate field `type`"},
      {R"({"type":"finished","cancelled":false,"cancelled":true})", std::nullopt, "duplicate field `cancelled`"},
      {R"({"type":"finished","error":null,"error":"x","cancelled":false})", std::nullopt, "duplicate field `error`"},
      {R"({"type":"result","entry":{"path":"a","size":0},"entry":{"path":"b","size":0}})", std::nullopt,
       "duplicate field `entry`"},
      {R"({"type":"result"})", std::nullopt, "missing field `entry`"},
      {R"({"type":"result","entry":{"path":"a"}})", std::nullopt, "missing field `size`"},
      {R"({"type":"finished","cancelled":1})", std::nullopt, "invalid type"},
      {R"({"type":"finished","error":5,"cancelled":false})", std::nullopt, "invalid type"},
      {R"({"type":"finished","error":null,"cancelled":false}{})", std::nullopt, "trailing characters"},
      {R"({"type":"finished","error":null,"cancelled":false)", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"null", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = Event::deserialize(c.line);
    // ASSERT stops at the first case whose success or failure differs, printing the line and the
    // reader's error.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line << " -> " << (got ? "ok" : got.error());
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.line;
    } else {
      // An empty error_part matches any error text, so those cases check only that reading failed.
      EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.line << " -> " << got.error();
    }
  }
}

// The closing quote of "big" is byte 33 of the line: `{"entry":{"path":"a","size":"big"` is 33
// characters. So the reported position counts from the line's start, not from the entry's own
// text.
TEST(EventReader, ErrorPositionsPointIntoTheWholeLine) {
  // The entry is read after the object; its errors still name the column in the line.
  auto got = Event::deserialize(R"({"entry":{"path":"a","size":"big"},"type":"result"})");
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find("line 1 column 33"), std::string::npos) << got.error();
}

// The extremes of each field are used: a non-ASCII path with a space, the largest size,
// UINT64_MAX, and a finished event with both an error and cancelled set. Each must survive
// serialize then deserialize unchanged.
TEST(EventReader, ReadsBackWhatTheWriterWrites) {
  const Event events[] = {
      Event{ResultEvent{start_entry("ä/b c.png")}},
      Event{ResultEvent{ResultEntry{"x", "y", UINT64_MAX, "e", {"y", "z"}}}},
      Event{FinishedEvent{"Filename conflict: choose", true}},
  };
  for (const auto& e : events) {
    auto back = Event::deserialize(e.serialize());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, e);
  }
}

// Case, surrounding spaces, extra words, a trailing \r and a longer word all fail.
TEST(ControlWords, OnlyExactWordsCount) {
  const std::pair<std::string, std::optional<ControlWord>> cases[] = {
      {"pause", ControlWord::pause}, {"resume", ControlWord::resume}, {"cancel", ControlWord::cancel},
      {"Pause", std::nullopt},       {"pause ", std::nullopt},        {" pause", std::nullopt},
      {"pause now", std::nullopt},   {"CANCEL", std::nullopt},        {"", std::nullopt},
      {"pause\r", std::nullopt},     {"cancelled", std::nullopt},     {std::string("cancel\0", 7), std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(match_control_word(line), want) << "[" << line << "]";
}

}  // namespace
}  // namespace quarvel::worker
