/*
 * Checks the JSON reader and writer: parsing into nodes, decoding nodes into scalars and records,
 * and printing. Expected errors are compared as whole strings, so both the wording and the line
 * and column are part of what is tested. The record tests go through a small sample type whose
 * reader turns a parsed node into fields.
 */
#include "kelvanto/core/json.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "kelvanto/testing/temp_dir.hpp"

using namespace kel::json;

namespace {

// Columns count from 1 and point at the offending character: in {"a":1,} the closing brace is the
// eighth. Input that ends too early gives the last column read, so "tru" gives 3 and empty text
// gives 0. Lines count from 1 as well.
TEST(JsonParse, ErrorsNameThePlace) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\"\n 1}", "expected `:` at line 2 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"\"a\u0001\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xf5\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // no UTF-8 lead byte
      {"\"\xf7\xbf\xbf\xbf\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonParse, KeepsIntegersExactAndDuplicates) {
  auto r = parse(R"({"a": 18446744073709551615, "b": -5, "c": 1.0, "a": "x", "s": "\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(r) << r.error();
  // Both "a" members are kept, which makes five; refusing duplicates is left to the record reader.
  ASSERT_EQ(r->members.size(), 5u);
  EXPECT_EQ(r->members[0].value.kind, Kind::UInt);
  // The largest 64-bit value. A double cannot hold it and would round it up by one.
  EXPECT_EQ(r->members[0].value.uint_value, 18446744073709551615ull);
  EXPECT_EQ(r->members[1].value.kind, Kind::Int);
  EXPECT_EQ(r->members[2].value.kind, Kind::Float);
  EXPECT_EQ(r->members[3].key, "a");
  EXPECT_EQ(r->members[4].value.text, "\xc3\xa9\xf0\x9f\x98\x80");
}

// The windowing toolkit switches the process to the user's locale; numbers must not follow it.
TEST(JsonParse, NumbersIgnoreTheLocale) {
  // The locale is built in this folder, so the test does not depend on which ones are installed.
  kel::testing::TempDir dir;
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  std::string make = "localedef -i de_DE -f UTF-8 " + (dir.path() / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  (void)std::system(make.c_str());
  const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  ::unsetenv("LOCPATH");
  if (!set) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  auto r = parse("[1.5, 2e-1]");
  // The locale belongs to the whole process, and a failing ASSERT leaves the test at once. It is
  // therefore reset before the first check, so that later tests do not run with a decimal comma.
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->items[0].float_value, 1.5);
  EXPECT_EQ(r->items[1].float_value, 0.2);
}

// The place given is the end of the scalar, so "-1" reports column 2. The last case is one above
// the 64-bit maximum: it parses as a floating point number and is refused, not wrapped to 0.
TEST(JsonDecode, ScalarTypeErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"\"7\"", "invalid type: string \"7\", expected u64 at line 1 column 3"},
      {"null", "invalid type: null, expected u64 at line 1 column 4"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20"},
  };
  for (const auto& c : cases) {
    auto node = parse(c.text);
    ASSERT_TRUE(node) << c.text;
    auto v = as_u64(*node);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.error);
  }
}

struct Point {
  std::string name;
  std::uint64_t x = 0;
  std::optional<std::string> note;
};

// The order of the fields matters, because an array is read by position: ["p", 3] sets name, then
// x. The flag marks a field that may be absent. The readers write into the local point by
// reference, and it is returned only if the whole record was read.
kel::Result<Point> read_point(std::string_view text) {
  auto node = parse(text);
  if (!node) return kel::fail(node.error());
  Point p;
  const Field fields[] = {
      {"name", false, [&](const Node& n) -> kel::Status {
         auto v = as_text(n);
         if (!v) return kel::fail(v.error());
         p.name = *v;
         return {};
       }},
      {"x", false, [&](const Node& n) -> kel::Status {
         auto v = as_u64(n);
         if (!v) return kel::fail(v.error());
         p.x = *v;
         return {};
       }},
      {"note", true, [&](const Node& n) -> kel::Status {
         // An explicit null leaves the note unset, the same as a missing one.
         if (n.is_null()) return {};
         auto v = as_text(n);
         if (!v) return kel::fail(v.error());
         p.note = *v;
         return {};
       }},
  };
  if (auto r = read_record(*node, fields, "struct Point"); !r) return kel::fail(r.error());
  return p;
}

// Unknown members such as "other" are ignored. An array may leave out the optional last element
// but not x. A repeated "note" is an error even though both are null, so a field counts as seen by
// its key and not by its value.
TEST(JsonRecord, ObjectsArraysAndTheirErrors) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"x": 3, "name": "p", "other": {"deep": [1]}})", nullptr},
      {R"(["p", 3])", nullptr},
      {R"(["p", 3, null])", nullptr},
      {R"({"name": "p", "x": 3, "note": null})", nullptr},
      {R"({"name": "p"})", "missing field `x` at line 1 column 13"},
      {R"({"name": "p", "x": 1, "name": "q"})", "duplicate field `name` at line 1 column 28"},
      {R"({"note": null, "note": null, "name": "p", "x": 1})", "duplicate field `note` at line 1 column 21"},
      {R"(["p"])", "invalid length 1, expected struct Point with 3 elements at line 1 column 5"},
      {R"("p")", "invalid type: string \"p\", expected struct Point at line 1 column 3"},
      {R"({"name": 5, "x": 1})", "invalid type: integer `5`, expected a string at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto r = read_point(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->name, "p");
    }
  }
}

TEST(JsonWrite, CompactAndPrettyKeepFieldOrder) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = Json::array();
  v["name"] = "岚禾";
  EXPECT_EQ(compact(v), R"({"zeta":1,"alpha":[],"name":"岚禾"})");
  EXPECT_EQ(pretty(v), "{\n  \"zeta\": 1,\n  \"alpha\": [],\n  \"name\": \"岚禾\"\n}");
  EXPECT_EQ(quote("a\"b\\c\n"), R"("a\"b\\c\n")");
  // 0xff cannot occur in UTF-8 and is written as the replacement character U+FFFD, three bytes
  // long, so the output stays valid.
  EXPECT_EQ(compact(Json(std::string("bad\xff"))), "\"bad\xef\xbf\xbd\"");
}

TEST(JsonWrite, QuoteWritesWhatThePrinterWrites) {
  // The explicit length keeps the text after the NUL, where a plain literal would stop at "nul".
  // The last case breaks off inside a three-byte character.
  const std::string cases[] = {
      "", "plain", "tab\there", "\b\f\n\r\"\\/", std::string("nul\0in", 6), "\x01\x1f\x20\x7f", "岚禾电视台",
      "bad\xff", "cut\xe5\xb2",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(quote(text), compact(Json(text)));
  }
}

}  // namespace
