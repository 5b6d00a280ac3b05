/*
 * Turns plans, journals and receipts into JSON text and reads journals back. Command results are
 * built as a JSON document and printed compact, while the journal file's text is appended piece by
 * piece to one string; both routes fail on a path that is not valid UTF-8. Decoding first tries a
 * forward-only reader that fits the writer's own layout, and hands whatever it declines to the
 * general parser, where every decoding error comes from. Member names and their order are
 * therefore shared by the document builders, the direct writer and both readers, and have to
 * change together. No state is kept between calls.
 */
#include "records.hpp"

#include <functional>
#include <limits>

#include "kelvanto/core/json.hpp"

namespace kel::organizer {

namespace {

using json::Field;
using json::Json;
using json::Kind;
using json::Node;

// The UTF-8 check comes before the value is made, so a bad path ends the encoding with an error
// the caller can pass on.
Result<Json> path_json(const fs::path& path) {
  if (!is_valid_utf8(path.native())) return fail(std::string(kInvalidPathText));
  return Json(path.native());
}

void append_quoted(std::string& out, std::string_view text) { out += json::quote(text); }

// The inverse of select_status, which has to accept both names for a stored journal to be read
// back.
std::string_view status_text(OrganizationStatus status) {
  return status == OrganizationStatus::Ready ? "ready" : "conflict";
}

// Members are added in the order that read_move expects them. `reason` is written even when there
// is none, as null, because read_move insists on the key.
Result<Json> item_json(const OrganizationItem& item) {
  auto source = path_json(item.source);
  if (!source) return fail(source.error());
  auto destination = path_json(item.destination);
  if (!destination) return fail(destination.error());
  Json out = Json::object();
  out["source"] = std::move(*source);
  out["destination"] = std::move(*destination);
  out["category"] = item.category;
  out["size_bytes"] = item.size_bytes;
  out["modified_unix_ms"] = item.modified_unix_ms;
  out["status"] = status_text(item.status);
  out["reason"] = item.reason ? Json(*item.reason) : Json(nullptr);
  return out;
}

// Stops at the first item that cannot be encoded and returns its error, so a caller gets the
// complete array or none.
Result<Json> items_json(const std::vector<OrganizationItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    auto value = item_json(item);
    if (!value) return fail(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

// The document form of a journal; encode_journal_file spells out the same members by hand, so a
// member added here has to be added there too.
Result<Json> journal_json(const OrganizationJournal& journal) {
  auto root = path_json(journal.root);
  if (!root) return fail(root.error());
  auto moves = items_json(journal.moves);
  if (!moves) return fail(moves.error());
  Json out = Json::object();
  out["schema_version"] = journal.schema_version;
  out["journal_id"] = journal.journal_id;
  out["root"] = std::move(*root);
  out["moves"] = std::move(*moves);
  // Left out when empty, which is why both readers treat this member as optional.
  if (!journal.created_folders.empty()) out["created_folders"] = journal.created_folders;
  out["completed_unix_ms"] = journal.completed_unix_ms;
  return out;
}

// ---- reading ---------------------------------------------------------------------------------

template <class T, class F>
std::function<Status(const Node&)> into(T& target, F decode) {
  // The returned function holds a reference to `target`, so the record being filled must outlive
  // it; the field tables here are locals used up before their record is returned. The target is
  // assigned after a successful decode, so a failed one leaves it as it was.
  return [&target, decode](const Node& node) -> Status {
    auto value = decode(node);
    if (!value) return fail(value.error());
    // The explicit conversion lets one helper serve targets whose type differs from the decoded
    // one, such as an fs::path filled from text.
    target = T(std::move(*value));
    return {};
  };
}

Status select_status(std::string_view name, const Node& where, OrganizationStatus& out) {
  if (name == "ready") {
    out = OrganizationStatus::Ready;
  } else if (name == "conflict") {
    out = OrganizationStatus::Conflict;
  } else {
    // The error is placed at the end of `where`, the node passed in by the caller: the string
    // itself, or the value beside the name in the object form.
    return fail(json::at("unknown variant `" + std::string(name) + "`, expected `ready` or `conflict`",
                         where.end));
  }
  return {};
}

// A status is its name as a string, or (the externally tagged form of a unit variant) an
// object holding that name with the value null.
Status read_status(const Node& node, OrganizationStatus& out) {
  if (node.kind == Kind::String) return select_status(node.text, node, out);
  if (node.kind != Kind::Object || node.members.empty()) return fail(json::at("expected value", node.end));
  const auto& member = node.members.front();
  // The checks run in a fixed order, name first, then its value, then surplus members, and the
  // first to fail decides the message. {"ready": null} gives Ready; {"ready": 1} names a known
  // status but fails on its value.
  if (auto chosen = select_status(member.key, member.value, out); !chosen) return chosen;
  if (!member.value.is_null()) return fail(json::invalid_type(member.value, "unit variant"));
  if (node.members.size() > 1) return fail(json::at("expected `}`", node.members[1].value.end));
  return {};
}

// Null and absence end up the same, an empty optional; an empty string stays a reason that is
// present.
Status read_reason(const Node& node, std::optional<std::string>& out) {
  if (node.is_null()) {
    out.reset();
    return {};
  }
  auto text = json::as_text(node);
  if (!text) return fail(text.error());
  out = std::move(*text);
  return {};
}

// The table's second value says whether a member may be missing. For an object, `reason` may be,
// and the item then keeps its default of no reason.
Status read_item(const Node& node, OrganizationItem& item) {
  const Field fields[] = {
      {"source", false, into(item.source, json::as_text)},
      {"destination", false, into(item.destination, json::as_text)},
      {"category", false, into(item.category, json::as_text)},
      {"size_bytes", false, into(item.size_bytes, json::as_u64)},
      {"modified_unix_ms", false, into(item.modified_unix_ms, json::as_u64)},
      {"status", false, [&item](const Node& n) { return read_status(n, item.status); }},
      // In the positional form every value must be there, `reason` included.
      {"reason", node.kind != Kind::Array, [&item](const Node& n) { return read_reason(n, item.reason); }},
  };
  return json::read_record(node, fields, "struct OrganizationItem");
}

Status read_moves(const Node& node, std::vector<OrganizationItem>& moves) {
  moves.clear();
  return json::read_array(node, [&moves](const Node& element) -> Status {
    OrganizationItem item;
    // Each element is read into a fresh item and appended once complete, so a failing element adds
    // nothing to `moves`.
    if (auto read = read_item(element, item); !read) return read;
    moves.push_back(std::move(item));
    return {};
  });
}

// Reads a journal as this program writes it: the journal's five fields and each move's seven
// in their written order, plain strings (simple escapes only), unsigned integers, statuses as
// names and any JSON whitespace between. Any other text yields nothing and goes to the document
// reader, which then decides its error; so this reader only has to accept nothing the document
// reader refuses and read what it accepts the same. A 10,000-move journal's document cost about
// as much as the undo's renames.
class WrittenJournalReader {
 public:
  // Keeps a view, not a copy: the text must stay alive until read() returns. The position only
  // moves forward, so one reader serves one read().
  explicit WrittenJournalReader(std::string_view text) : text_(text) {}

  std::optional<OrganizationJournal> read() {
    OrganizationJournal journal;
    // Read as 64 bits and checked before narrowing: 4294967296 would otherwise wrap to 0, where
    // the document reader's 32-bit decoding has to decide.
    std::uint64_t version = 0;
    std::string root;
    if (!token('{') || !key("schema_version") || !unsigned_integer(version) ||
        version > std::numeric_limits<std::uint32_t>::max() || !token(',') || !key("journal_id") ||
        !string(journal.journal_id) || !token(',') || !key("root") || !string(root) || !token(',') ||
        !key("moves") || !token('[')) {
      return std::nullopt;
    }
    journal.schema_version = static_cast<std::uint32_t>(version);
    journal.root = std::move(root);
    skip_whitespace();
    // An empty array skips the loop. Inside it, a comma commits to another move, so a trailing
    // comma as in `[{...},]` fails when read_move finds no brace.
    if (!at(']')) {
      do {
        if (!read_move(journal.moves.emplace_back())) return std::nullopt;
      } while (token(','));
    }
    if (!token(']') || !token(',')) return std::nullopt;
    // key() can consume the opening quotation mark before it finds a different name, so the
    // position is saved and put back. Without that, the `completed_unix_ms` key tried next would
    // start past its own quotation mark and every journal without created folders would be
    // declined.
    if (const std::size_t member = i_; !key("created_folders")) {
      i_ = member;
    } else if (!folder_names(journal.created_folders) || !token(',')) {
      return std::nullopt;
    }
    // A journal still marked pending has a comma here instead of the closing brace, so it is
    // declined and goes to the document reader.
    if (!key("completed_unix_ms") || !unsigned_integer(journal.completed_unix_ms) || !token('}')) {
      return std::nullopt;
    }
    skip_whitespace();
    // Text left over after the closing brace means this is not a lone journal.
    if (i_ != text_.size()) return std::nullopt;
    return journal;
  }

 private:
  bool at(char c) const { return i_ < text_.size() && text_[i_] == c; }

  void skip_whitespace() {
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\n' || text_[i_] == '\t' || text_[i_] == '\r')) ++i_;
  }

  // The next character past whitespace, taken if it is `c`.
  bool token(char c) {
    skip_whitespace();
    if (!at(c)) return false;
    ++i_;
    return true;
  }

  // `"name"` and its colon, the name spelled without escapes.
  bool key(std::string_view name) {
    // token() has already stepped past the quotation mark, so `i_` is at most the text's size and
    // substr cannot throw; near the end it gives a shorter piece that simply does not match.
    if (!token('"') || text_.substr(i_, name.size()) != name) return false;
    i_ += name.size();
    if (!at('"')) return false;
    ++i_;
    return token(':');
  }

  // Copies whole runs of ordinary bytes and stops at a quotation mark, a backslash or a control
  // character. A failure leaves `out` partly filled, which does no harm because the whole journal
  // is then dropped.
  bool string(std::string& out) {
    if (!token('"')) return false;
    out.clear();
    for (;;) {
      const std::size_t start = i_;
      // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
      // negative and look like control characters.
      while (i_ < text_.size() && text_[i_] != '"' && text_[i_] != '\\' &&
             static_cast<unsigned char>(text_[i_]) >= 0x20) {
        ++i_;
      }
      out.append(text_, start, i_ - start);
      if (i_ >= text_.size() || static_cast<unsigned char>(text_[i_]) < 0x20) return false;
      // Steps past the byte that ended the run: a quotation mark closes the string, and what
      // remains is a backslash.
      if (text_[i_++] == '"') break;
      // A backslash: the one-letter escapes; "\u" escapes are left to the document reader.
      if (i_ >= text_.size()) return false;
      const auto plain = json::unescaped(text_[i_++]);
      if (!plain) return false;
      out += *plain;
    }
    // Escapes only add ASCII, so the text read is UTF-8 exactly when its raw bytes are.
    return is_valid_utf8(out);
  }

  // Digits without a leading zero that fit 64 bits; what follows must be a separator, which
  // keeps fractions, exponents and "01" out.
  bool unsigned_integer(std::uint64_t& out) {
    skip_whitespace();
    if (i_ >= text_.size() || text_[i_] < '0' || text_[i_] > '9') return false;
    // A zero ends the number at once. For "01" or "0.5" the caller next looks for a comma or
    // brace, finds "1" or ".", and declines.
    if (text_[i_] == '0') {
      ++i_;
      out = 0;
      return true;
    }
    std::uint64_t value = 0;
    while (i_ < text_.size() && text_[i_] >= '0' && text_[i_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text_[i_] - '0');
      // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a next digit of
      // 5 gives exactly the 64-bit maximum and passes; with 6 the limit drops to
      // 1844674407370955160 and the number is refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      value = value * 10 + digit;
      ++i_;
    }
    out = value;
    return true;
  }

  // A non-empty array of strings.
  bool folder_names(std::vector<std::string>& out) {
    // `[]` is declined because a string must follow the bracket; the writer leaves the member out
    // instead of writing an empty array.
    if (!token('[')) return false;
    do {
      if (!string(out.emplace_back())) return false;
    } while (token(','));
    return token(']');
  }

  // Fills `item` in place as it goes, so after a false return it may be half read; read() then
  // gives up the whole journal.
  bool read_move(OrganizationItem& item) {
    std::string source, destination, status;
    std::uint64_t size = 0, modified = 0;
    if (!token('{') || !key("source") || !string(source) || !token(',') || !key("destination") ||
        !string(destination) || !token(',') || !key("category") || !string(item.category) || !token(',') ||
        !key("size_bytes") || !unsigned_integer(size) || !token(',') || !key("modified_unix_ms") ||
        !unsigned_integer(modified) || !token(',') || !key("status") || !string(status) || !token(',') ||
        !key("reason")) {
      return false;
    }
    if (status == "ready") {
      item.status = OrganizationStatus::Ready;
    } else if (status == "conflict") {
      item.status = OrganizationStatus::Conflict;
    } else {
      return false;
    }
    skip_whitespace();
    // Four letters are enough to check, since the closing brace must follow: "nullx" fails at the
    // final token.
    if (text_.substr(i_, 4) == "null") {
      i_ += 4;
      item.reason.reset();
    } else if (!string(item.reason.emplace())) {
      return false;
    }
    item.source = std::move(source);
    item.destination = std::move(destination);
    item.size_bytes = size;
    item.modified_unix_ms = modified;
    return token('}');
  }

  // `i_` is the next unread byte and never passes the end of `text_`.
  std::string_view text_;
  std::size_t i_ = 0;
};

}  // namespace

// The root is checked before the items, so with several bad paths one error is returned and no
// partial text.
Result<std::string> encode_plan_result(std::string_view plan_id, const OrganizationPlan& plan) {
  auto root = path_json(plan.root);
  if (!root) return fail(root.error());
  auto items = items_json(plan.items);
  if (!items) return fail(items.error());
  Json out = Json::object();
  out["plan_id"] = plan_id;
  out["schema_version"] = plan.schema_version;
  out["root"] = std::move(*root);
  out["items"] = std::move(*items);
  out["ready_count"] = plan.ready_count;
  out["conflict_count"] = plan.conflict_count;
  out["skipped_count"] = plan.skipped_count;
  return json::compact(out);
}

Result<std::string> encode_journal(const OrganizationJournal& journal) {
  auto value = journal_json(journal);
  if (!value) return fail(value.error());
  return json::compact(*value);
}

// The layout is relied on outside this function: store_organizer_journal inserts its pending mark
// two bytes before the end, and with_completed_time replaces the last member's value up to the
// next line break.
Result<std::string> encode_journal_file(const OrganizationJournal& journal) {
  // Written straight out, not through a document: the same text as json::pretty of
  // journal_json (a test holds them together), and for a 10,000-file run the document's
  // building and printing cost more than all of its moves.
  if (!is_valid_utf8(journal.root.native())) return fail(std::string(kInvalidPathText));
  std::string out;
  // An estimate that avoids repeated regrowth: two paths per move, each allowed the root's length,
  // plus 256 bytes for the rest. A 20-byte root and 1,000 moves reserve 256 + 1,000 * 296 =
  // 296,256 bytes; longer text still fits by growing.
  out.reserve(256 + journal.moves.size() * (2 * journal.root.native().size() + 256));
  out += "{\n  \"schema_version\": " + std::to_string(journal.schema_version);
  out += ",\n  \"journal_id\": ";
  append_quoted(out, journal.journal_id);
  out += ",\n  \"root\": ";
  append_quoted(out, journal.root.native());
  out += ",\n  \"moves\": [";
  for (std::size_t i = 0; i < journal.moves.size(); ++i) {
    const auto& item = journal.moves[i];
    // Checked as each move is reached; a bad path drops the text built so far.
    if (!is_valid_utf8(item.source.native()) || !is_valid_utf8(item.destination.native())) {
      return fail(std::string(kInvalidPathText));
    }
    out += i == 0 ? "\n    {\n      \"source\": " : ",\n    {\n      \"source\": ";
    append_quoted(out, item.source.native());
    out += ",\n      \"destination\": ";
    append_quoted(out, item.destination.native());
    out += ",\n      \"category\": ";
    append_quoted(out, item.category);
    out += ",\n      \"size_bytes\": " + std::to_string(item.size_bytes);
    out += ",\n      \"modified_unix_ms\": " + std::to_string(item.modified_unix_ms);
    out += ",\n      \"status\": ";
    append_quoted(out, status_text(item.status));
    out += ",\n      \"reason\": ";
    if (item.reason) {
      append_quoted(out, *item.reason);
    } else {
      out += "null";
    }
    out += "\n    }";
  }
  // An empty list closes on the same line as `[]`, as the indented form prints it; otherwise the
  // bracket gets its own line.
  out += journal.moves.empty() ? "]" : "\n  ]";
  if (!journal.created_folders.empty()) {
    out += ",\n  \"created_folders\": [";
    for (std::size_t i = 0; i < journal.created_folders.size(); ++i) {
      out += i == 0 ? "\n    " : ",\n    ";
      append_quoted(out, journal.created_folders[i]);
    }
    out += "\n  ]";
  }
  // Has to stay the last member and end in a line break and brace, the two bytes before which the
  // pending mark goes.
  out += ",\n  \"completed_unix_ms\": " + std::to_string(journal.completed_unix_ms) + "\n}";
  return out;
}

// One root that is not valid UTF-8 fails the whole list instead of being left out. The receipts
// keep the order they are given in.
Result<std::string> encode_receipts(std::span<const OrganizationReceipt> receipts) {
  Json out = Json::array();
  for (const auto& receipt : receipts) {
    auto root = path_json(receipt.root);
    if (!root) return fail(root.error());
    Json entry = Json::object();
    entry["journal_id"] = receipt.journal_id;
    entry["root"] = std::move(*root);
    entry["moved_count"] = receipt.moved_count;
    entry["completed_unix_ms"] = receipt.completed_unix_ms;
    out.push_back(std::move(entry));
  }
  return json::compact(out);
}

Result<OrganizationJournal> decode_journal(std::string_view text) {
  // An empty result here means "not in the written form", not "invalid", so it is never reported
  // as an error.
  if (auto written = WrittenJournalReader(text).read()) return std::move(*written);
  return decode_journal_document(text);
}

// Parses the whole text first, then fills the journal from the node tree, so a syntax error
// anywhere is reported before a missing or mistyped member.
Result<OrganizationJournal> decode_journal_document(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return fail(node.error());
  OrganizationJournal journal;
  const Field fields[] = {
      {"schema_version", false, into(journal.schema_version, json::as_u32)},
      {"journal_id", false, into(journal.journal_id, json::as_text)},
      {"root", false, into(journal.root, json::as_text)},
      {"moves", false, [&journal](const Node& n) { return read_moves(n, journal.moves); }},
      {"completed_unix_ms", false, into(journal.completed_unix_ms, json::as_u64)},
  };
  if (auto read = json::read_record(*node, fields, "struct OrganizationJournal"); !read) {
    return fail(read.error());
  }
  // Journals written before runs named the folders they made have none; the positional form
  // never names them.
  if (const Node* made = node->kind == Kind::Object ? node->find("created_folders") : nullptr) {
    // Names are appended in array order, which keeps the order the folders were made in. An empty
    // array is accepted and gives the same journal as no member at all.
    auto read = json::read_array(*made, [&journal](const Node& element) -> Status {
      auto name = json::as_text(element);
      if (!name) return fail(name.error());
      journal.created_folders.push_back(std::move(*name));
      return {};
    });
    if (!read) return fail(read.error());
  }
  return journal;
}

// The count is the number of moves the journal lists, so it follows whatever settling a run cut
// short has left in it.
OrganizationReceipt receipt_of(const OrganizationJournal& journal) {
  return {journal.journal_id, journal.root, journal.moves.size(), journal.completed_unix_ms};
}

}  // namespace kel::organizer
