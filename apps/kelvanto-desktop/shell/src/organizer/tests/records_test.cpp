/*
 * Pins the JSON text of organizer journals, plans and receipts to the byte, together with the
 * wording and position of decoding errors. A small sample journal is encoded in compact and
 * indented form, compared with literals and decoded again to show that nothing is lost. Other
 * tests feed hand-written texts to the reader: some it must accept despite an unusual shape,
 * others it must refuse with an exact message. The last test damages one written journal byte by
 * byte and requires decode_journal and decode_journal_document to give the same journal or the
 * same error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../records.hpp"
#include "kelvanto/core/json.hpp"

namespace kel::organizer {
namespace {

// The quotes in the file name force the encoders to escape, and the absent reason shows how an
// empty optional is written. Changing a value here changes the literals in several tests.
OrganizationItem sample_item() {
  return {"/data/in/a \"q\".txt", "/data/in/Documents/a \"q\".txt", "Documents", 12, 1700000000123,
          OrganizationStatus::Ready, std::nullopt};
}

OrganizationJournal sample_journal() {
  return {1, "0f8fad5b-d9cb-469f-a165-70867728950e", "/data/in", {sample_item()}, 1700000000999, {}};
}

// The literal fixes two-space indentation, one space after a colon and no newline after the last
// brace. An absent reason is still written, as null, while the empty created_folders leaves no key
// at all.
TEST(OrganizerRecords, JournalFileIsIndentedExactly) {
  const std::string expected =
      "{\n"
      "  \"schema_version\": 1,\n"
      "  \"journal_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
      "  \"root\": \"/data/in\",\n"
      "  \"moves\": [\n"
      "    {\n"
      "      \"source\": \"/data/in/a \\\"q\\\".txt\",\n"
      "      \"destination\": \"/data/in/Documents/a \\\"q\\\".txt\",\n"
      "      \"category\": \"Documents\",\n"
      "      \"size_bytes\": 12,\n"
      "      \"modified_unix_ms\": 1700000000123,\n"
      "      \"status\": \"ready\",\n"
      "      \"reason\": null\n"
      "    }\n"
      "  ],\n"
      "  \"completed_unix_ms\": 1700000000999\n"
      "}";
  EXPECT_EQ(encode_journal_file(sample_journal()).value(), expected);

  // An array without moves stays on one line as [], with no line break between the brackets.
  auto empty = sample_journal();
  empty.moves.clear();
  EXPECT_EQ(encode_journal_file(empty).value(),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"journal_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "  \"root\": \"/data/in\",\n"
            "  \"moves\": [],\n"
            "  \"completed_unix_ms\": 1700000000999\n"
            "}");
}

TEST(OrganizerRecords, JournalFileIsThePrettyFormOfTheCompactOne) {
  // Every character class the file writer escapes or keeps, against the document printer.
  auto journal = sample_journal();
  // Bytes 0x01 and 0x1f lie below 0x20, so JSON requires them to be escaped, while 0x7f may stand
  // as it is. The reason adds the control characters that have short escapes, such as \b and \f.
  journal.moves.push_back({"/data/in/tab\there\\back\x01\x1f\x7f.txt", "/data/in/Other/tab\there\\back\x01\x1f\x7f.txt",
                           "Other", 0, 0, OrganizationStatus::Conflict, std::string("line\nbreak\r\b\f")});
  // The size is 2^64 - 1, which neither a signed 64-bit integer nor a double holds exactly, so a
  // detour through either would show up as a changed number. The name mixes three-byte UTF-8
  // characters with ASCII.
  journal.moves.push_back({"/data/in/\xe5\xb2\x9a\xe7\xa6\xbe.mp4", "/data/in/Video/\xe5\xb2\x9a\xe7\xa6\xbe.mp4", "Video",
                           18446744073709551615ull, 1, OrganizationStatus::Ready, std::nullopt});
  journal.journal_id = "bad\xff-id";  // not UTF-8: replaced, as the document printer does
  journal.created_folders = {"Video", "Other"};
  // Both forms start from the same journal, so the indented writer must make the same replacements
  // and escapes as the compact one. Parsing the compact text and printing it again leaves
  // whitespace as the only permitted difference.
  const auto compact = encode_journal(journal).value();
  EXPECT_EQ(encode_journal_file(journal).value(), json::pretty(json::Json::parse(compact)));
}

TEST(OrganizerRecords, CompactForms) {
  EXPECT_EQ(encode_journal(sample_journal()).value(),
            R"({"schema_version":1,"journal_id":"0f8fad5b-d9cb-469f-a165-70867728950e","root":"/data/in",)"
            R"("moves":[{"source":"/data/in/a \"q\".txt","destination":"/data/in/Documents/a \"q\".txt",)"
            R"("category":"Documents","size_bytes":12,"modified_unix_ms":1700000000123,"status":"ready",)"
            R"("reason":null}],"completed_unix_ms":1700000000999})");

  // An empty plan still carries its three counts as zeros and an empty items array. The plan's id
  // is not part of the plan: it is passed separately and comes first in the text.
  OrganizationPlan plan;
  plan.root = "/data/in";
  EXPECT_EQ(encode_plan_result("id-1", plan).value(),
            R"({"plan_id":"id-1","schema_version":1,"root":"/data/in","items":[],)"
            R"("ready_count":0,"conflict_count":0,"skipped_count":0})");

  // The source here holds a real tab byte, which must come out as the two characters \t, while the
  // é next to it is kept unescaped.
  auto conflict = sample_item();
  conflict.source = "/data/in/x/é\t.txt";
  conflict.status = OrganizationStatus::Conflict;
  conflict.reason = std::string(kReasonDestinationExists);
  plan.items = {conflict};
  plan.conflict_count = 1;
  // Two skipped entries stand beside a single item, so the encoder has to write the stored counts
  // and cannot derive them from the items.
  plan.skipped_count = 2;
  EXPECT_EQ(encode_plan_result("id-2", plan).value(),
            R"({"plan_id":"id-2","schema_version":1,"root":"/data/in","items":[{"source":"/data/in/x/é\t.txt",)"
            R"("destination":"/data/in/Documents/a \"q\".txt","category":"Documents","size_bytes":12,)"
            R"("modified_unix_ms":1700000000123,"status":"conflict","reason":"destination_exists"}],)"
            R"("ready_count":0,"conflict_count":1,"skipped_count":2})");

  // A receipt keeps only a summary of its journal: the one move becomes a moved_count of 1, and
  // the paths of that move are dropped.
  const std::vector<OrganizationReceipt> receipts = {receipt_of(sample_journal())};
  EXPECT_EQ(encode_receipts(receipts).value(),
            R"([{"journal_id":"0f8fad5b-d9cb-469f-a165-70867728950e","root":"/data/in","moved_count":1,)"
            R"("completed_unix_ms":1700000000999}])");
  EXPECT_EQ(encode_receipts({}).value(), "[]");
}

// Paths are treated more strictly than other text. A journal_id with a bad byte is encoded with a
// replacement, but a replaced byte in a path would name a different file, so encoding fails
// instead.
TEST(OrganizerRecords, PathsThatAreNotUtf8CannotBeEncoded) {
  auto journal = sample_journal();
  journal.moves[0].destination = "/data/in/Other/\xff.bin";
  EXPECT_EQ(encode_journal(journal).error(), kInvalidPathText);
  EXPECT_EQ(encode_journal_file(journal).error(), kInvalidPathText);
  OrganizationPlan plan;
  // Byte 0xc3 opens a two-byte sequence, yet 0x28 is an ordinary "(" and cannot continue it. Here
  // the bad path is the plan's root, so the check is not limited to the items.
  plan.root = "/data/\xc3\x28";
  EXPECT_EQ(encode_plan_result("id", plan).error(), kInvalidPathText);
}

// Equality of whole journals is the test, so a field that one side writes and the other ignores
// makes it fail.
TEST(OrganizerRecords, JournalRoundTripsThroughBothForms) {
  auto journal = sample_journal();
  auto second = sample_item();
  // The largest unsigned 64-bit value must survive both directions. The second move also pairs a
  // ready status with a reason, a mix the format has to carry without dropping either.
  second.size_bytes = 18446744073709551615ull;
  second.reason = "kept";
  journal.moves.push_back(second);
  EXPECT_EQ(decode_journal(encode_journal_file(journal).value()).value(), journal);
  EXPECT_EQ(decode_journal(encode_journal(journal).value()).value(), journal);
  // With the category folders its run made.
  journal.created_folders = {"Documents", "Images"};
  EXPECT_EQ(decode_journal(encode_journal_file(journal).value()).value(), journal);
  EXPECT_EQ(decode_journal(encode_journal(journal).value()).value(), journal);
}

// Holds the first five members of an item, without braces, status or a trailing comma. Text
// appended to it therefore has to start with a comma.
constexpr const char* kItemBody =
    R"("source":"/r/a.txt","destination":"/r/Documents/a.txt","category":"Documents","size_bytes":1,)"
    R"("modified_unix_ms":2)";

// Supplies the braces around the item and a valid journal around those, so that a test varies the
// item alone. The text before the item's first member is 59 bytes long, which the column numbers
// in the error tests depend on.
std::string journal_with_item(const std::string& item_members) {
  return R"({"schema_version":1,"journal_id":"j","root":"/r","moves":[{)" + item_members +
         R"(}],"completed_unix_ms":3})";
}

TEST(OrganizerRecords, LenientWhereTheFormatAllows) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string item = kItemBody;
  // The order of these cases matters, because the checks after the loop pick cases 0 and 3 by
  // index. The positional form gives records as arrays, with their values in field order.
  const Case cases[] = {
      {"no reason key", journal_with_item(item + R"(,"status":"ready")")},
      {"status as unit variant", journal_with_item(item + R"(,"status":{"ready":null},"reason":null)")},
      {"unknown keys skipped", journal_with_item(R"("extra":{"a":[1,{"b":null}]},)" + item +
                                                 R"(,"status":"ready","more":-1.5e3)")},
      {"keys in any order", R"( {"moves":[],"completed_unix_ms":3,"root":"/r","journal_id":"j","schema_version":9} )"},
      {"positional records", R"([1,"j","/r",[["/r/a.txt","/r/Documents/a.txt","Documents",1,2,"ready",null]],3])"},
  };
  // The assertion prints the case name with the reader's error and ends the test, so the later
  // value() calls work on texts already known to decode.
  for (const auto& c : cases) {
    auto journal = decode_journal(c.text);
    ASSERT_TRUE(journal) << c.name << ": " << journal.error();
  }
  auto with_moves = decode_journal(cases[0].text).value();
  ASSERT_EQ(with_moves.moves.size(), 1u);
  EXPECT_FALSE(with_moves.moves[0].reason.has_value());
  EXPECT_EQ(with_moves.moves[0].status, OrganizationStatus::Ready);
  // Version 9 is decoded and kept as it is: the reader does not compare the number with the
  // version the encoder writes.
  EXPECT_EQ(decode_journal(cases[3].text)->schema_version, 9u);
}

TEST(OrganizerRecords, StrictReaderErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string item = kItemBody;
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"schema_version":1,"journal_id":"j","root":"/r","moves":[]})",
       "missing field `completed_unix_ms` at line 1 column 60"},
      {journal_with_item(item), "missing field `status` at line 1 column 173"},
      {journal_with_item(item + R"(,"status":"ready","reason":null,"reason":null)"),
       "duplicate field `reason` at line 1 column 212"},
      {journal_with_item(R"("source":"/r/a.txt","destination":"/r/Documents/a.txt","category":"Documents",)"
                         R"("size_bytes":-1,"modified_unix_ms":2,"status":"ready")"),
       "invalid value: integer `-1`, expected u64 at line 1 column 152"},
      {journal_with_item(R"("source":"/r/a.txt","destination":"/r/Documents/a.txt","category":"Documents",)"
                         R"("size_bytes":1.5,"modified_unix_ms":2,"status":"ready")"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 153"},
      {journal_with_item(item + R"(,"status":"done")"),
       "unknown variant `done`, expected `ready` or `conflict` at line 1 column 188"},
      {journal_with_item(item + R"(,"status":5)"), "expected value at line 1 column 183"},
      {journal_with_item(item + R"(,"status":"ready","reason":7)"),
       "invalid type: integer `7`, expected a string at line 1 column 200"},
      {R"({"schema_version":4294967296,"journal_id":"j","root":"/r","moves":[],"completed_unix_ms":3})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"schema_version":1,"journal_id":"j","root":"/r","moves":{},"completed_unix_ms":3})",
       "invalid type: map, expected a sequence at line 1 column 59"},
      {R"({"schema_version":1,"journal_id":"j","root":"/r","moves":[7],"completed_unix_ms":3})",
       "invalid type: integer `7`, expected struct OrganizationItem at line 1 column 59"},
      {R"("journal")", "invalid type: string \"journal\", expected struct OrganizationJournal at line 1 column 9"},
      {R"([1,"j","/r",[]])", "invalid length 4, expected struct OrganizationJournal with 5 elements at line 1 column 15"},
      {R"([1,"j","/r",[["/r/a.txt","/r/Documents/a.txt","Documents",1,2,"ready"]],3])",
       "invalid length 6, expected struct OrganizationItem with 7 elements at line 1 column 70"},
      {R"([1,"j","/r",[],3,4])", "invalid length 6, expected struct OrganizationJournal with 5 elements at line 1 column 19"},
      {"{\"schema_version\":1,\"journal_id\":\"j\",\"root\":\"/r\",\"moves\":[],\"completed_unix_ms\":3}\nx",
       "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    auto journal = decode_journal(c.text);
    ASSERT_FALSE(journal) << c.text;
    EXPECT_EQ(journal.error(), c.error) << c.text;
  }
}

// Both readers on one text: the same journal, or the same error.
void expect_readers_agree(const std::string& text, const std::string& what) {
  // The two results are compared as success or failure first, since reading a value or an error is
  // only valid in the matching state.
  const auto quick = decode_journal(text), document = decode_journal_document(text);
  // A fatal assertion leaves just this helper, so the calling test goes on with its next edit. The
  // printed label and text tell which edit failed.
  ASSERT_EQ(quick.has_value(), document.has_value()) << what << "\n" << text;
  if (quick) {
    EXPECT_EQ(*quick, *document) << what << "\n" << text;
  } else {
    EXPECT_EQ(quick.error(), document.error()) << what << "\n" << text;
  }
}

TEST(OrganizerRecords, WrittenJournalsReadAsTheDocumentReaderReadsThem) {
  auto journal = sample_journal();
  journal.moves.push_back({"/data/in/tab\there\\back.txt", "/data/in/Other/tab\there\\back.txt", "Other", 0, 0,
                           OrganizationStatus::Conflict, std::string("line\nbreak/\r\b\f")});
  journal.moves.push_back({"/data/in/\xe5\xb2\x9a.mp4", "/data/in/Video/\xe5\xb2\x9a.mp4", "Video",
                           18446744073709551615ull, 10, OrganizationStatus::Ready, std::nullopt});
  journal.created_folders = {"Video", "Other"};
  const std::string written = encode_journal_file(journal).value();
  // The untouched text must decode correctly before it is damaged. Otherwise two readers that both
  // refuse everything would agree on every edit and prove nothing.
  ASSERT_EQ(decode_journal(written).value(), journal);

  // Every cut, every byte dropped and every byte replaced by one that matters to a reader.
  for (std::size_t i = 0; i < written.size(); ++i) {
    expect_readers_agree(written.substr(0, i), "cut at " + std::to_string(i));
    expect_readers_agree(std::string(written).erase(i, 1), "dropped " + std::to_string(i));
    // The set holds bytes that can start, end or break a token: number parts, quotes, escapes,
    // brackets and a space. Byte 0x01 is a bare control character, 0xff never occurs in UTF-8 and
    // 0x80 is a continuation byte with nothing to continue.
    for (const char c : std::string_view("0-.e\"\\/,:}]{[ \x01\xff\x80u")) {
      std::string changed = written;
      changed[i] = c;
      expect_readers_agree(changed, "replaced " + std::to_string(i));
    }
  }

  // Changes a one-byte edit cannot make.
  const auto replaced = [&written](std::string_view from, std::string_view to) {
    std::string text = written;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string cases[] = {
      replaced("18446744073709551615", "18446744073709551616"),
      replaced("18446744073709551615", "99999999999999999999"),
      replaced("\"size_bytes\": 12", "\"size_bytes\": 012"),
      replaced("\"size_bytes\": 12", "\"size_bytes\": 12.0"),
      replaced("\"size_bytes\": 12", "\"size_bytes\": 1e3"),
      replaced("\"size_bytes\": 12", "\"size_bytes\": -12"),
      replaced("\"size_bytes\": 0", "\"size_bytes\": -0"),
      replaced("\"schema_version\": 1", "\"schema_version\": 4294967296"),
      replaced("\"schema_version\": 1", "\"schema_version\": 4294967295"),
      replaced("/data/in/Documents", "/data/in/\\u0044ocuments"),
      replaced("/data/in/Documents", "/data/in/\\ud800ocuments"),
      replaced("\"root\"", "\"r\\u006fot\""),
      replaced("\"status\": \"ready\"", "\"status\": \"done\""),
      replaced("\"status\": \"ready\"", "\"status\": {\"ready\": null}"),
      replaced("\"status\": \"ready\"", "\"status\": \"ready\", \"status\": \"ready\""),
      replaced("\"reason\": null", "\"reason\": 7"),
      replaced("\"reason\": null", "\"reason\": nul"),
      replaced("\"reason\": null", "\"reason\": null, \"extra\": 1"),
      replaced("\"category\": \"Video\",", ""),
      replaced("\n    }\n  ]", "\n    },\n  ]"),
      replaced("/data/in\"", "/data/\xc0\xafin\""),
      replaced("/data/in\"", "/data/\xed\xa0\x80in\""),
      replaced("/data/in\"", "/data/\xf4\x90\x80\x80in\""),
      replaced("/data/in\"", "/data/\xe5\xb2in\""),
      replaced("\n", "\r\n\t "),
      written + " \n\t\r",
      written + "{}",
      " " + written,
  };
  for (const auto& text : cases) expect_readers_agree(text, "case");
}

}  // namespace
}  // namespace kel::organizer
