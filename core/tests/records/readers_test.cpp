/*
 * Tests the readers of four records (Pipeline, RuntimeOptions, ResultEntry, ImageDetails), each
 * reached two ways: from_text, which reads JSON text itself and adds a line and column to its
 * errors, and from_value, which reads a value nlohmann has already parsed. A table compares the
 * error texts of both routes on the same inputs; further tests cover required and default fields,
 * the positional array form, number conversion limits, reading a record in the middle of a larger
 * text with the TextReader, extracting the pipeline from command arguments and how found strings
 * are quoted in messages.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"
#include "quarvel/core/pipeline.hpp"
#include "quarvel/core/records.hpp"

using namespace quarvel_core;

namespace {

// Selects which record type the helpers below read.
enum class Rec { Pipeline, Runtime, Result, Details };

// Reads `text` as the record through the text reader, or through the value
// reader after nlohmann has parsed it; returns "OK" or the error text.
std::string read_text(Rec rec, const std::string& text) {
  // A successful result converts to true; a failed one gives its message through error().
  auto msg = [](const auto& r) { return r ? std::string("OK") : r.error(); };
  switch (rec) {
    case Rec::Pipeline:
      return msg(Pipeline::from_text(text));
    case Rec::Runtime:
      return msg(RuntimeOptions::from_text(text));
    case Rec::Result:
      return msg(ResultEntry::from_text(text));
    case Rec::Details:
      return msg(ImageDetails::from_text(text));
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

std::string read_value(Rec rec, const nlohmann::json& v) {
  auto msg = [](const auto& r) { return r ? std::string("OK") : r.error(); };
  switch (rec) {
    case Rec::Pipeline:
      return msg(Pipeline::from_value(v));
    case Rec::Runtime:
      return msg(RuntimeOptions::from_value(v));
    case Rec::Result:
      return msg(ResultEntry::from_value(v));
    case Rec::Details:
      return msg(ImageDetails::from_value(v));
  }
  return "";
}

// Cuts everything from the last " at line " onward, so a text error can be compared with a value
// error, which carries no position.
std::string strip_position(const std::string& s) {
  auto at = s.rfind(" at line ");
  return at == std::string::npos ? s : s.substr(0, at);
}

// The eight required Pipeline members without braces, so tests can wrap them in an object or
// append more members after them.
const std::string kEight =
    R"("format":"png","quality":80,"maxWidth":1920,"maxHeight":1080,"resize":true,"crop":false,"output":"/o","workers":2)";

// The eight required values followed by the 38 defaults, as a positional array body.
std::string forty_six_elements() {
  std::string s =
      R"("png",80,1920,1080,true,false,"/o",2,false,false,true,false,false,["crop"],0,0,0.0,0.0,"",0.5,"","",0,[],1.0,1.0,0.15,false,"",1.0,1.0,0.1,0.5,1.0,0.5,0.5,false,false,false,"contain","lanczos3",1.0,0.0,0.0,1,null)";
  return s;
}

// The RuntimeOptions counterpart: 18 elements in array form, used with one extra element appended.
std::string eighteen_elements() {
  return R"("auto",0,"","normal","","all",0,100,0,false,0,true,false,false,"suffix",true,false,"none")";
}

}  // namespace

// Error texts and positions of the text reader, and what the value reader says
// about the same input (same text without position unless given).
TEST(RecordReaders, ErrorTable) {
  const std::string same = "";   // value source: the text error without its position
  // Used where nlohmann rejects the input, so only the text reader is checked; some of these
  // inputs the text reader accepts, such as an unused member holding 1e99999 or an invalid byte
  // inside a skipped string, which shows that skipped values are not converted.
  const std::string skip = "-";  // input is not a JSON value nlohmann accepts
  struct Case {
    Rec rec;
    std::string in, text, value;
  } cases[] = {
      {Rec::Pipeline, "{}", "missing field `format` at line 1 column 2", same},
      {Rec::Pipeline, R"({"format":"png"})", "missing field `quality` at line 1 column 16", same},
      {Rec::Pipeline, R"({"format":"png","format":"jpeg"})", "duplicate field `format` at line 1 column 24",
       "missing field `quality`"},
      {Rec::Pipeline, R"({"format":"png" , "format" : "jpeg"})", "duplicate field `format` at line 1 column 27",
       "missing field `quality`"},
      {Rec::Pipeline, R"({"form\u0061t":"png","form\u0061t":1})", "duplicate field `format` at line 1 column 34",
       "invalid type: integer `1`, expected a string"},
      {Rec::Pipeline, R"({"quality":300})", "invalid value: integer `300`, expected u8 at line 1 column 14", same},
      {Rec::Pipeline, R"({"quality":80.0})", "invalid type: floating point `80.0`, expected u8 at line 1 column 15",
       same},
      {Rec::Pipeline, R"({"quality":-0})", "invalid type: floating point `-0.0`, expected u8 at line 1 column 13",
       "missing field `format`"},
      {Rec::Pipeline, R"({"quality":"80"})", "invalid type: string \"80\", expected u8 at line 1 column 15", same},
      {Rec::Pipeline, R"({"quality":[1]})", "invalid type: sequence, expected u8 at line 1 column 11", same},
      {Rec::Pipeline, R"({"quality":{}})", "invalid type: map, expected u8 at line 1 column 11", same},
      {Rec::Pipeline, R"({"quality":true})", "invalid type: boolean `true`, expected u8 at line 1 column 15", same},
      {Rec::Pipeline, R"({"workers":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13", same},
      {Rec::Pipeline, R"({"workers":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 31", same},
      {Rec::Pipeline, R"({"watermarkPath":null})", "invalid type: null, expected a string at line 1 column 21", same},
      {Rec::Pipeline, R"({"operationOrder":[1]})", "invalid type: integer `1`, expected a string at line 1 column 20",
       same},
      {Rec::Pipeline, R"({"operationOrder":"x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 21", same},
      {Rec::Pipeline, R"({"resize":1})", "invalid type: integer `1`, expected a boolean at line 1 column 11", same},
      {Rec::Pipeline, R"({"contrast":"x"})", "invalid type: string \"x\", expected f32 at line 1 column 15", same},
      {Rec::Pipeline, R"({"contrast":1e400})", "number out of range at line 1 column 17", skip},
      // A float beyond the 32-bit range names its field, in the form of an
      // integer out of its range; the largest float and what rounds to it pass.
      {Rec::Pipeline, R"({"sharpen":1e39})",
       "invalid value: floating point `1e39`, expected f32 for field `sharpen` at line 1 column 15", same},
      {Rec::Pipeline, R"({"gamma":-3.4028236e38})",
       "invalid value: floating point `-3.4028236e38`, expected f32 for field `gamma` at line 1 column 22", same},
      {Rec::Pipeline, R"({"aiScale":340282356779733661637539395458142568448})",
       "invalid value: floating point `3.4028235677973366e38`, expected f32 for field `aiScale` at line 1 column 50",
       same},
      {Rec::Pipeline, R"(["png",80,1,1,true,false,"/o",0,false,false,true,false,false,[],0,0,1e39])",
       "invalid value: floating point `1e39`, expected f32 for field `contrast` at line 1 column 72", same},
      {Rec::Pipeline, R"({"contrast":3.4028235e38,"sharpen":3.4028235677973362e38})",
       "missing field `format` at line 1 column 57", same},
      {Rec::Pipeline, R"({"brightness":3000000000})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 24", same},
      {Rec::Pipeline, R"({"brightness":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 25", same},
      {Rec::Pipeline, R"({"rotation":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 17",
       same},
      {Rec::Pipeline, R"({"maxWidth":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22", same},
      {Rec::Pipeline, R"({"runtime":5})",
       "invalid type: integer `5`, expected struct RuntimeOptions at line 1 column 12", same},
      {Rec::Pipeline, R"({"runtime":{"retries":1,"retries":2}})", "duplicate field `retries` at line 1 column 33",
       "missing field `format`"},
      {Rec::Pipeline, R"({"runtime":{"cpuLimit":null}})", "invalid type: null, expected u8 at line 1 column 27", same},
      {Rec::Pipeline, R"({"runtime":null,"runtime":null})", "duplicate field `runtime` at line 1 column 25",
       "missing field `format`"},
      {Rec::Pipeline, R"({"x":1,"x":2})", "missing field `format` at line 1 column 13", same},
      {Rec::Pipeline, R"({"format":"png",})", "trailing comma at line 1 column 17", skip},
      {Rec::Pipeline, "null", "invalid type: null, expected struct Pipeline at line 1 column 4", same},
      {Rec::Pipeline, "5", "invalid type: integer `5`, expected struct Pipeline at line 1 column 1", same},
      {Rec::Pipeline, R"("s")", "invalid type: string \"s\", expected struct Pipeline at line 1 column 3", same},
      {Rec::Pipeline, "true", "invalid type: boolean `true`, expected struct Pipeline at line 1 column 4", same},
      {Rec::Pipeline, R"(["png",80,1920,1080,true,false,"/o"])",
       "invalid length 7, expected struct Pipeline with 46 elements at line 1 column 36", same},
      {Rec::Pipeline, "[]", "invalid length 0, expected struct Pipeline with 46 elements at line 1 column 2", same},
      {Rec::Pipeline, "[" + forty_six_elements() + ",1]", "trailing characters at line 1 column 215",
       "invalid length 47, expected fewer elements in array"},
      {Rec::Pipeline, "[" + forty_six_elements() + ",]", "trailing comma at line 1 column 215", skip},
      {Rec::Pipeline, "[" + forty_six_elements() + "]", "OK", "OK"},
      {Rec::Pipeline, "{" + kEight + "} x", "trailing characters at line 1 column 117", skip},
      {Rec::Pipeline, "{" + kEight + "}\n\t\r ", "OK", "OK"},
      {Rec::Pipeline, "\n {" + kEight + ",\n\"crop\":5}", "duplicate field `crop` at line 3 column 6",
       "invalid type: integer `5`, expected a boolean"},
      {Rec::Pipeline, "", "EOF while parsing a value at line 1 column 0", skip},
      {Rec::Pipeline, "   ", "EOF while parsing a value at line 1 column 3", skip},
      {Rec::Pipeline, "{", "EOF while parsing an object at line 1 column 1", skip},
      {Rec::Pipeline, R"({"format" "png"})", "expected `:` at line 1 column 11", skip},
      {Rec::Pipeline, "\xEF\xBB\xBF{}", "expected value at line 1 column 1", skip},
      {Rec::Pipeline, "{" + kEight + "}\f", "trailing characters at line 1 column 116", skip},
      {Rec::Pipeline, "{}\f", "missing field `format` at line 1 column 2", skip},
      {Rec::Pipeline, "{" + kEight + "}{}", "trailing characters at line 1 column 116", skip},
      {Rec::Pipeline,
       R"({"format":"a)"
       "\xFF"
       R"("})",
       "invalid unicode code point at line 1 column 14", skip},
      {Rec::Pipeline, "{\"format\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0", skip},
      {Rec::Pipeline, R"({"format":"\x"})", "invalid escape at line 1 column 13", skip},
      {Rec::Pipeline, R"({"format":"\ud800x"})", "unexpected end of hex escape at line 1 column 18", skip},
      {Rec::Pipeline, R"({"format":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 17", skip},
      {Rec::Pipeline, R"({"quality":01})", "invalid number at line 1 column 13", skip},
      {Rec::Pipeline, R"({"quality":1.})", "invalid number at line 1 column 14", skip},
      {Rec::Pipeline, R"({"quality":-})", "invalid number at line 1 column 13", skip},
      {Rec::Pipeline, R"({"resize":tru})", "expected ident at line 1 column 14", skip},
      {Rec::Pipeline, R"({"quality" :)", "EOF while parsing a value at line 1 column 12", skip},
      {Rec::Pipeline, R"({"format":"png" "quality":1})", "expected `,` or `}` at line 1 column 17", skip},
      {Rec::Pipeline, R"({1:2})", "key must be a string at line 1 column 2", skip},
      {Rec::Pipeline, R"({"x":[1,{"a":[}]})", "expected value at line 1 column 15", skip},
      {Rec::Pipeline, R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9", skip},
      {Rec::Pipeline, R"({"x":{"a" 1}})", "expected `:` at line 1 column 11", skip},
      {Rec::Pipeline, R"({"x":{"a":1,}})", "key must be a string at line 1 column 13", skip},
      {Rec::Pipeline, R"({"x":[1,]})", "expected value at line 1 column 9", skip},
      {Rec::Pipeline, R"({"x":[[[)", "EOF while parsing a list at line 1 column 8", skip},
      {Rec::Pipeline, R"({"x":"ab)", "EOF while parsing a string at line 1 column 8", skip},
      {Rec::Pipeline,
       R"({"x":1e99999,"y":"\u00e9)"
       "\xFF"
       R"(",)" +
           kEight + "}",
       "OK", skip},
      {Rec::Pipeline, R"({"operationOrder":["a",])", "trailing comma at line 1 column 24", skip},
      {Rec::Pipeline, R"({"operationOrder":["a" "b"]})", "expected `,` or `]` at line 1 column 24", skip},

      {Rec::Runtime, R"({"cpuLimit":50.0})", "invalid type: floating point `50.0`, expected u8 at line 1 column 16",
       same},
      {Rec::Runtime, R"({"retries":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 13", same},
      {Rec::Runtime, R"({"cpuLimit":300})", "invalid value: integer `300`, expected u8 at line 1 column 15", same},
      {Rec::Runtime, "[" + eighteen_elements() + ",1]", "trailing characters at line 1 column 92",
       "invalid length 19, expected fewer elements in array"},
      {Rec::Runtime, "null", "invalid type: null, expected struct RuntimeOptions at line 1 column 4", same},
      {Rec::Runtime, R"({"memoryMb":1.5e3})", "invalid type: floating point `1500.0`, expected u64 at line 1 column 17",
       same},

      {Rec::Result, R"({"path":"a"})", "missing field `size` at line 1 column 12", same},
      {Rec::Result, R"({"path":"a","size":0,"outputs":null})",
       "invalid type: null, expected a sequence at line 1 column 35", same},
      {Rec::Result, R"({"path":"a","size":0,"output":5})",
       "invalid type: integer `5`, expected a string at line 1 column 31", same},
      {Rec::Result, R"(["a",null,0])",
       "invalid length 3, expected struct ResultEntry with 5 elements at line 1 column 12", same},
      {Rec::Result, R"(["a",null,0,null,[],1])", "trailing characters at line 1 column 21",
       "invalid length 6, expected fewer elements in array"},
      {Rec::Result, R"({"path":"a","path":"b","size":0})", "duplicate field `path` at line 1 column 18", "OK"},
      {Rec::Result, R"({"size":0,"path":"a","extra":{"x":[1,2,{}]}})", "OK", "OK"},
      {Rec::Result, R"(5)", "invalid type: integer `5`, expected struct ResultEntry at line 1 column 1", same},

      {Rec::Details, R"({"preview":"p"})", "missing field `format` at line 1 column 15", same},
      {Rec::Details, R"({"preview":"p","format":"Png","width":1,"height":1,"color":"L8","metadata":[["a"]]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 81", same},
      {Rec::Details, R"({"preview":"p","format":"Png","width":1,"height":1,"color":"L8","metadata":["x"]})",
       "invalid type: string \"x\", expected a tuple of size 2 at line 1 column 79", same},
      {Rec::Details, R"({"preview":"p","format":"Png","width":1,"height":1,"color":"L8","metadata":[["a","b","c"]]})",
       "trailing characters at line 1 column 86", "invalid length 3, expected fewer elements in array"},
      {Rec::Details, R"(["p","Png",1,1,"L8"])",
       "invalid length 5, expected struct ImageDetails with 6 elements at line 1 column 20", same},
      {Rec::Details, R"(["p","Png",1,1,"L8",[]])", "OK", "OK"},
      {Rec::Details, R"({"preview":"p","format":"Png","width":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 40", same},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_text(c.rec, c.in), c.text) << c.in;
    if (c.value == skip) continue;
    // No callback and exceptions off: a failed parse gives a discarded value instead of throwing,
    // which the next assertion rejects for every case not marked skip.
    auto v = nlohmann::json::parse(c.in, nullptr, false);
    ASSERT_FALSE(v.is_discarded()) << c.in;
    // An empty value column means the text error with its position removed.
    EXPECT_EQ(read_value(c.rec, v), c.value.empty() ? strip_position(c.text) : c.value) << c.in;
  }
}

// The value reader meets keys in nlohmann's sorted object order, so with two bad members it
// reports the alphabetically first, while the text reader reports the first in the text. In w,
// "crop" sorts before "format", so crop's error wins.
TEST(RecordReaders, ValueSourceVisitsKeysInSortedOrder) {
  // Both wrong: the value reader meets "format" before "quality", the text
  // reader whichever comes first in the text.
  auto v = nlohmann::json::parse(R"({"quality":"x","format":1})");
  EXPECT_EQ(Pipeline::from_value(v).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(Pipeline::from_text(R"({"quality":"x","format":1})").error(),
            "invalid type: string \"x\", expected u8 at line 1 column 14");
  auto w = nlohmann::json::parse(R"({"format":1,"crop":2})");
  EXPECT_EQ(Pipeline::from_value(w).error(), "invalid type: integer `2`, expected a boolean");
}

TEST(RecordReaders, EightRequiredFieldsTakeTheDefaults) {
  // The object form, the eight-element array form and the value form must give equal records, with
  // every field outside the eight at its default.
  auto obj = Pipeline::from_text("{" + kEight + "}");
  ASSERT_TRUE(obj) << obj.error();
  auto arr = Pipeline::from_text(R"(["png",80,1920,1080,true,false,"/o",2])");
  ASSERT_TRUE(arr) << arr.error();
  auto val = Pipeline::from_value(nlohmann::json::parse("{" + kEight + "}"));
  ASSERT_TRUE(val) << val.error();
  EXPECT_EQ(*obj, *arr);
  EXPECT_EQ(*obj, *val);
  const Pipeline& p = *obj;
  EXPECT_EQ(p.format, "png");
  EXPECT_EQ(p.quality, 80);
  EXPECT_EQ(p.workers, 2u);
  EXPECT_TRUE(p.convert);
  EXPECT_EQ(p.operationOrder, default_order());
  EXPECT_EQ(p.resizeFit, "contain");
  EXPECT_EQ(p.interpolation, "lanczos3");
  EXPECT_EQ(p.watermarkScale, 0.15f);
  EXPECT_EQ(p.aiScale, 0.1f);
  EXPECT_EQ(p.sharpenThreshold, 1);
  // No runtime member leaves the optional runtime empty.
  EXPECT_FALSE(p.runtime);
  EXPECT_FALSE(p.overwrite);
  EXPECT_TRUE(p.outputFormats.empty());
}

TEST(RecordReaders, NumberRules) {
  // Appends one member after the eight required ones, so error columns count from the start of
  // this whole object.
  auto read = [](const std::string& member) { return Pipeline::from_text("{" + kEight + "," + member + "}"); };
  auto p = read(R"("contrast":5)");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->contrast, 5.0f);
  // Beyond the 32-bit range: refused, never read as infinity (written back as
  // null, the job could not be read again).
  EXPECT_EQ(read(R"("contrast":1e39)").error(),
            "invalid value: floating point `1e39`, expected f32 for field `contrast` at line 1 column 130");
  // A negative value below the smallest double underflows to zero and keeps its minus sign.
  p = read(R"("contrast":-1e-400)");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->contrast, 0.0f);
  EXPECT_TRUE(std::signbit(p->contrast));
  // -0 is read as a floating point value, so the sign survives into the float.
  p = read(R"("contrast":-0)");
  ASSERT_TRUE(p);
  EXPECT_TRUE(std::signbit(p->contrast));
  // The exact limits of i32 and u64 are accepted.
  p = read(R"("sharpen":0.15,"brightness":-2147483648,"targetBytes":18446744073709551615)");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sharpen, 0.15f);
  EXPECT_EQ(p->brightness, INT32_MIN);
  EXPECT_EQ(p->targetBytes, UINT64_MAX);
  // Beyond the double range the text reader stops on the number itself, with no field named.
  EXPECT_EQ(read(R"("contrast":1e400)").error(), "number out of range at line 1 column 131");
  // A 38-digit integer is accepted for a float field and rounded; 3.4028235e38 rounds to the
  // largest float and so passes.
  p = read(R"("contrast":12345678901234567890123456789012345678,"gamma":-1e-7,"exposure":3.4028235e38)");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->contrast, static_cast<float>(1.2345678901234567890123456789012345678e37));
  EXPECT_EQ(p->gamma, -1e-7f);
  EXPECT_EQ(p->exposure, std::numeric_limits<float>::max());
  // This value rounds beyond the largest float and is refused with the field named.
  EXPECT_EQ(read(R"("exposure":3.4028236e38)").error(),
            "invalid value: floating point `3.4028236e38`, expected f32 for field `exposure` at line 1 column 138");
  // Quality 0 fits u8, so it is read here; range checks are not part of reading.
  auto q0 = Pipeline::from_text(R"(["png",0,1,1,true,false,"/o",0])");  // read; the batch refuses it
  ASSERT_TRUE(q0);
  EXPECT_EQ(q0->quality, 0);
  p = read(R"("rotation":45)");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rotation, 45);
}

TEST(RecordReaders, RuntimeOptionsShortFormsTakeDefaults) {
  // An empty object and an empty array both give all defaults, through either reader.
  for (const char* in : {"{}", "[]"}) {
    auto r = RuntimeOptions::from_text(in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, RuntimeOptions{});
    EXPECT_EQ(RuntimeOptions::from_value(nlohmann::json::parse(in)).value(), RuntimeOptions{});
  }
  // A short array fills the first fields in order and leaves the rest at their defaults.
  auto r = RuntimeOptions::from_text(R"(["cpu",5])");
  ASSERT_TRUE(r);
  RuntimeOptions want;
  want.processingMode = "cpu";
  want.counterOffset = 5;
  EXPECT_EQ(*r, want);
  // Members left out keep their defaults, here collision and preserveOrientation.
  auto half = RuntimeOptions::from_text(R"({"cpuLimit":50})");
  ASSERT_TRUE(half);
  EXPECT_EQ(half->cpuLimit, 50);
  EXPECT_EQ(half->collision, "suffix");
  EXPECT_TRUE(half->preserveOrientation);
  // A whole preferences object: the 18 keys are read, the others skipped.
  auto prefs = nlohmann::json::parse(R"({"theme":"dark","cpuLimit":75,"retries":1,"metadata":"basic","language":["pl"],
      "notifications":{"a":true},"collision":"ask","recent":[[1,2],{"x":null}]})");
  auto fromPrefs = RuntimeOptions::from_value(prefs);
  ASSERT_TRUE(fromPrefs) << fromPrefs.error();
  EXPECT_EQ(fromPrefs->cpuLimit, 75);
  EXPECT_EQ(fromPrefs->retries, 1);
  EXPECT_EQ(fromPrefs->metadata, "basic");
  EXPECT_EQ(fromPrefs->collision, "ask");
  // The preferences have "notifications" but no notificationPolicy, so the default remains.
  EXPECT_EQ(fromPrefs->notificationPolicy, "all");
  // Out of range but of the right type: read, refused by validate.
  auto low = RuntimeOptions::from_text(R"({"cpuLimit":24,"collision":"rename"})");
  ASSERT_TRUE(low);
  EXPECT_FALSE(low->validate());
}

TEST(RecordReaders, ResultEntryOptionalParts) {
  // Only path and size are required; output and error stay empty and outputs is an empty list.
  auto e = ResultEntry::from_text(R"({"path":"a","size":0})");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->output);
  EXPECT_FALSE(e->error);
  EXPECT_TRUE(e->outputs.empty());
  // A four-element array is accepted, while the table shows three elements refused.
  e = ResultEntry::from_text(R"(["a","o",3,null])");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->output, "o");
  EXPECT_EQ(e->size, 3u);
  // An explicit null output reads like a missing one.
  e = ResultEntry::from_text(R"({"path":"a","size":1,"output":null,"error":"x"})");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->output);
  EXPECT_EQ(e->error, "x");
}

TEST(RecordReaders, ReadsAtThePositionOfALargerText) {
  // A request line: the record is read where it stands, the rest by the caller.
  std::string line = R"({"type":"run","pipeline":{)" + kEight + R"(,"runtime":{"watchId":"w"}},"paths":["a"]})";
  // Pipeline::read starts at the reader's current position and stops after the record, so the
  // caller drives the surrounding object: begin_object, then next_key and colon for each member,
  // reading or skipping its value.
  quarvel::json::TextReader r(line);
  ASSERT_TRUE(r.begin_object("a request"));
  std::string scratch;
  std::optional<Pipeline> pipeline;
  std::vector<std::string> paths;
  for (;;) {
    // The outer result fails on malformed text; an empty inner value means the object has no more
    // keys.
    auto key = r.next_key(scratch);
    ASSERT_TRUE(key) << key.error();
    if (!*key) break;
    // The key is copied into its own string before any further reading.
    std::string k(**key);
    ASSERT_TRUE(r.colon());
    if (k == "pipeline") {
      auto p = Pipeline::read(r);
      ASSERT_TRUE(p) << p.error();
      pipeline = std::move(*p);
    } else if (k == "paths") {
      ASSERT_TRUE(r.begin_array("a sequence"));
      while (r.next_element().value()) paths.push_back(r.read_string().value());
      ASSERT_TRUE(r.end_array());
    } else {
      // Members that are not needed are skipped whole, whatever they hold.
      ASSERT_TRUE(r.skip_value());
    }
  }
  ASSERT_TRUE(r.end_object());
  ASSERT_TRUE(r.end());
  ASSERT_TRUE(pipeline);
  EXPECT_EQ(pipeline->runtime->watchId, "w");
  EXPECT_EQ(paths, std::vector<std::string>{"a"});

  // Errors inside the member carry positions in the whole line.
  quarvel::json::TextReader bad(R"({"pipeline":{"quality":300}})");
  ASSERT_TRUE(bad.begin_object("a request"));
  ASSERT_TRUE(bad.next_key(scratch));
  ASSERT_TRUE(bad.colon());
  // Column 26 is the final 0 of 300 counted from the start of the whole line, not from the start
  // of the pipeline member.
  EXPECT_EQ(Pipeline::read(bad).error(), "invalid value: integer `300`, expected u8 at line 1 column 26");
}

TEST(RecordReaders, FromCommand) {
  auto args = nlohmann::json::parse(R"({"pipeline":["png",80,1920,1080,true,false,"/o",2],"other":1})");
  // The arguments must be an object holding a "pipeline" key, here in its array form; other keys
  // are ignored.
  auto p = Pipeline::from_command(args, "process_images");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->maxHeight, 1080u);
  // Each failure is prefixed with the key and the command name, followed by the reader's own
  // message.
  EXPECT_EQ(
      Pipeline::from_command(nlohmann::json::parse(R"({"x":1})"), "estimate_image").error(),
      "invalid args `pipeline` for command `estimate_image`: command estimate_image missing required key pipeline");
  EXPECT_EQ(Pipeline::from_command(nlohmann::json::parse(R"({"pipeline":null})"), "compare_image").error(),
            "invalid args `pipeline` for command `compare_image`: invalid type: null, expected struct Pipeline");
  // The 47-element array gets the value reader's length message under the same prefix.
  nlohmann::json long_array = nlohmann::json::parse("[" + forty_six_elements() + ",1]");
  EXPECT_EQ(
      Pipeline::from_command({{"pipeline", long_array}}, "create_history").error(),
      "invalid args `pipeline` for command `create_history`: invalid length 47, expected fewer elements in array");
}

TEST(RecordReaders, FoundStringsAreQuoted) {
  auto e = Pipeline::from_text("{\"quality\":\"a\\nb\\\"c\\u0001\xC4\x85\\u200b\\t\\\\\"}");
  EXPECT_EQ(e.error(),
            "invalid type: string \"a\\nb\\\"c\\u{1}\xC4\x85\\u{200b}\\t\\\\\", expected u8 at line 1 column 38");
}
