/*
 * Compares the URL parser with Node's URL class over a large list of inputs, and pins a few
 * results that need no Node. The corpus goes to a script as JSON, the script writes back one
 * object or null per input, and describe() puts the parser's own results in the same shape, so the
 * two lists can be compared index by index. The remaining tests use fixed tables.
 */
#include "kelvanto/core/url.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kelvanto/core/json.hpp"

namespace {

using kel::json::Json;

// The fields of a parse as the WHATWG `URL` object exposes them; null for a failure.
Json describe(const std::optional<kel::url::Url>& u) {
  // Matches the null that the script returns when the URL constructor throws.
  if (!u) return nullptr;
  Json j = Json::object();
  j["href"] = u->href();
  j["username"] = u->username;
  j["password"] = u->password;
  j["hostname"] = u->host.value_or("");
  // A default port is not kept, so http with :80 compares as the empty string, as in Node.
  j["port"] = u->port ? std::to_string(*u->port) : "";
  j["pathname"] = u->pathname();
  // A lone ? leaves a query that is present but empty. Node's search is then empty too, so the
  // mark is added only before real text; href still covers the difference. The hash works the same
  // way.
  j["search"] = u->query && !u->query->empty() ? "?" + *u->query : "";
  j["hash"] = u->fragment && !u->fragment->empty() ? "#" + *u->fragment : "";
  return j;
}

// The result must keep the order and length of the input array, because the test pairs entries by
// index.
constexpr const char* kNodeScript = R"JS(
const fs = require('fs');
const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = inputs.map((s) => {
  let u;
  try { u = new URL(s); } catch { return null; }
  return { href: u.href, username: u.username, password: u.password, hostname: u.hostname,
           port: u.port, pathname: u.pathname, search: u.search, hash: u.hash };
});
fs.writeFileSync(process.argv[3], JSON.stringify(out));
)JS";

// Inputs built from pieces that exercise each state of the parser, in a fixed pseudo-random
// mix, plus hand-picked cases.
std::vector<std::string> corpus() {
  // Mixes schemes that have special host and slash rules, such as http and file, with ones that do
  // not, such as foo and mailto.
  const std::vector<std::string> schemes = {"http", "HTTPS", "mailto", "javascript", "data", "ftp", "ws", "foo",
                                            "file", "hTtP", "a+b.c-d"};
  const std::vector<std::string> seps = {"://", ":", ":/", ":\\\\", ":///", "://\\"};
  // The repeated empty strings are weights: three of these ten entries are empty, so many inputs
  // get past the userinfo and test the later parts.
  const std::vector<std::string> userinfo = {"", "", "", "user@", "user:pass@", ":pw@", ":@", "u%41:p@@",
                                             "a b:c@", "@"};
  const std::vector<std::string> hosts = {"example.com", "EXAMPLE.com", "127.0.0.1", "0x7f.1", "192.168.0.257",
                                          "[::1]", "[2001:DB8:0:0:0:0:0:1]", "[::ffff:1.2.3.4]", std::string("b\xC3\xBC") + "cher.example",
                                          "xn--bcher-kva.example", "exa mple", "", "%41.com", "a..b", "foo.0x10",
                                          "1.2.3", "\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95", "[1:2::3:4:5]",
                                          "h%00st", "x_y.example", "localhost", "999999999999", "[::1"};
  const std::vector<std::string> ports = {"", "", "", ":80", ":8080", ":", ":99999", ":x", ":0443", ":21"};
  const std::vector<std::string> paths = {"", "/", "/a/b", "/a/../b", "/./c", "/%2e%2E/d", "/sp ace", "/\xC3\xBC",
                                          "\\back\\slash", "/a/..", "/C|/x", "/{}^`", "/q?", "//double"};
  const std::vector<std::string> queries = {"", "", "?q=1", "?a b'\"<>", "?\xC3\xA9", "?"};
  const std::vector<std::string> fragments = {"", "", "#frag", "#a b`<>", "#"};
  std::vector<std::string> out = {
      "https://example.com/path?x=1#y",
      "HTTPS://EXAMPLE.COM/Path",
      " https://example.com/ ",
      "https://example.com/\n",
      "https://exa\tmple.com/",
      "\x01https://example.com\x1f",
      "https://user@example.com/",
      "https://:secret@example.com/",
      "https://:@example.com/",
      "https://@example.com/",
      "http://",
      "http:///",
      "http:example.com",
      "https:\\\\example.com\\a",
      "mailto:someone@example.com",
      "mailto:",
      "MAILTO:a@b.c?subject=hi there",
      "javascript:alert(1)",
      "javascript:alert(1) #x",
      "data:text/html,<b>hi</b>",
      "file:///C:/Users",
      "file://localhost/etc",
      "file://host/share/x",
      "file:C|/x",
      "file:/..//a",
      "foo://h/..//x",
      "foo:/..//x",
      "foo:////x",
      "foo://[::1]:80/",
      "foo://Host.EXAMPLE/",
      "not a url",
      "example.com",
      "//example.com",
      "1http://x",
      "ht tp://x",
      "http://1.2.3.4.5",
      "http://0/",
      "http://4294967295/",
      "http://4294967296/",
      "http://0x100000000/",
      "http://[::]/",
      "http://[1:0:0:2::3:0]/",
      "http://[0:0:1:0:0:0:0:0]/",
      "http://[1::2::3]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[::1.2.3.256]/",
      "http://example.com:65535/",
      "http://example.com:65536/",
      "https://example.com:443/",
      "http://a@b@c/",
      "http://%zz.com/",
      "http://ex%2Fample.com/",
      "http://EXAMPLE.%63om/",
      "ws://x/y?z'",
      "foo://x/y?z'",
      "https://example.com/a%20b",
  };
  // Must not be zero: shifts and exclusive-ors of zero stay zero, and every pick would then return
  // the first entry.
  std::uint64_t seed = 0x2545F4914F6CDD1Dull;
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return v[seed % v.size()];
  };
  for (int i = 0; i < 400; ++i)
    out.push_back(pick(schemes) + pick(seps) + pick(userinfo) + pick(hosts) + pick(ports) + pick(paths) +
                  pick(queries) + pick(fragments));
  return out;
}

}  // namespace

// Needs node on the path and is skipped without it. The process id in the directory name keeps
// parallel runs apart.
TEST(UrlParser, AgreesWithNodeOnAGeneratedCorpus) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  auto dir = std::filesystem::temp_directory_path() / ("kel-url-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto inputs = corpus();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before node starts. The script below relies on the same thing.
  std::ofstream(dir / "in.json") << kel::json::compact(Json(inputs));
  std::ofstream(dir / "parse.js") << kNodeScript;
  // Node puts itself and the script in argv[0] and argv[1], so the input path arrives as argv[2]
  // and the output path as argv[3].
  std::string command = "node " + (dir / "parse.js").string() + " " + (dir / "in.json").string() + " " +
                        (dir / "out.json").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::stringstream text;
  // The output is copied into memory here, before the directory is removed.
  text << std::ifstream(dir / "out.json").rdbuf();
  std::filesystem::remove_all(dir);
  Json expected = Json::parse(text.str());
  ASSERT_EQ(expected.size(), inputs.size());
  int failures = 0, parsed = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Json ours = describe(kel::url::parse(inputs[i]));
    if (!ours.is_null()) ++parsed;
    // The counter moves only on a mismatch, since && stops early on a match. Every mismatch is
    // counted, but only the first 30 are printed.
    if (ours != expected[i] && ++failures <= 30)
      ADD_FAILURE() << "input " << Json(inputs[i]).dump() << "\n  node: " << expected[i].dump()
                    << "\n  ours: " << ours.dump();
  }
  EXPECT_EQ(failures, 0);
  // The corpus must exercise both outcomes.
  EXPECT_GT(parsed, 100);
  // At least 51 inputs must be refused.
  EXPECT_LT(parsed, static_cast<int>(inputs.size()) - 50);
}

TEST(UrlParser, SerializesTheStandardsExamples) {
  struct Case {
    const char* input;
    const char* href;  // null: failure
  } cases[] = {
      {"HTTP://EXAMPLE.com:80/a/./b/../c", "http://example.com/a/c"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"mailto:a@b", "mailto:a@b"},
      {"foo:/..//x", "foo:/.//x"},
      {"http://exa mple.com/", nullptr},
      {"relative/path", nullptr},
  };
  for (const auto& c : cases) {
    auto u = kel::url::parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(u) << c.input;
    } else {
      ASSERT_TRUE(u) << c.input;
      EXPECT_EQ(u->href(), c.href);
    }
  }
}

// The NUL is written as %00, so these C strings reach the parser whole and the zero byte appears
// only once the host is decoded.
TEST(UrlParser, RefusesADomainHoldingANulInsteadOfCuttingItShort) {
  const char* inputs[] = {
      "https://example.com%00.\xC3\xA9vil.test/path",
      "https://xn--bcher-kva.example%00.attacker.test/",
      "http://1%00\xC3\xA9/",
      "http://h%00st/",
  };
  for (const char* input : inputs) EXPECT_FALSE(kel::url::parse(input)) << input;
}
