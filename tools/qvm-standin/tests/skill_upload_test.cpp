// Skill packages uploaded and confirmed, and the Computer Use health check, against the real binary.
#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvanto/core/json.hpp"
#include "shared_service.hpp"
#include "standin_process.hpp"

namespace standin_test {
namespace {

using kel::json::Json;

// libarchive calls this for each block of output, with the string handed to archive_write_open2 as
// `out`. Returning the full size tells it that the whole block was taken; a smaller count would
// mean a partial write.
la_ssize_t append(struct archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Builds a ZIP in memory from pairs of path and content, in the order given. The format is set
// before the archive is opened, and each entry's header goes out before its data.
std::string zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  std::unique_ptr<struct archive, int (*)(struct archive*)> writer(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(writer.get());
  // A last block of 1 byte asks for no padding, so the string ends where the archive does.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  archive_write_open2(writer.get(), &out, nullptr, append, nullptr, nullptr);
  for (const auto& [name, content] : files) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The size has to be known before the header is written, because libarchive cuts an entry's
    // data at the size it declares.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_write_header(writer.get(), entry.get());
    archive_write_data(writer.get(), content.data(), content.size());
  }
  // Closing writes the ZIP's central directory into `out`. Left to archive_write_free, that would
  // happen only as `writer` is destroyed, after the return value has been formed.
  archive_write_close(writer.get());
  return out;
}

// GLib allocates the text, so it is released with g_free; the returned string is a copy made
// before that happens.
std::string base64(const std::string& bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
  return text.get();
}

std::string upload_body(const std::string& bytes, const std::string& filename) {
  return Json{{"data_b64", base64(bytes)}, {"filename", filename}}.dump();
}

// The name differs from the folder `rota` used in the first test, which shows that the Skill is
// named by its front matter and not by its path.
const std::string kSkill = "---\nname: rota-planner\ndescription: Plans the newsroom rota.\n---\n# Rota planner\n";

// The tests of this suite talk to one running service, so what one test installs or switches is
// still there for the next.
class SkillUploadTest : public SharedService {
 protected:
  static Response post(const std::string& path, const std::string& body) { return send(port(), "POST", path, body); }
  // Fetches the managed list anew on each call, so it shows the state after the latest request. A
  // name that is not listed gives a null Json, which the first test uses to prove that staging
  // installs nothing.
  static Json managed(const std::string& name) {
    const Json list = Json::parse(get(port(), "/v1/skills?view=managed").body);
    for (const Json& s : list["skills"]) {
      if (s["name"] == name) return s;
    }
    return Json();
  }
};

// Follows a package through both steps: the upload answers with the parsed Skill and a token, and
// only a confirmation with that token puts the Skill in the managed list.
TEST_F(SkillUploadTest, AnUploadedPackageIsInstalledOnlyOnceConfirmed) {
  Response staged = post("/v1/skills/upload", upload_body(zip({{"rota/SKILL.md", kSkill}, {"rota/scripts/plan.py", "print(1)\n"}}), "rota.zip"));
  ASSERT_EQ(staged.status, 200u) << staged.body;
  Json answer = Json::parse(staged.body);
  EXPECT_EQ(answer["skill"]["name"], "rota-planner");
  EXPECT_TRUE(managed("rota-planner").is_null());

  const std::string token = answer["token"].get<std::string>();
  // An unknown scope is refused without using up the token: the next request succeeds with the
  // same one.
  EXPECT_EQ(post("/v1/skills/upload/confirm", Json{{"token", token}, {"scope", "team"}, {"workspace", ""}}.dump()).status, 400u);
  Response confirmed = post("/v1/skills/upload/confirm", Json{{"token", token}, {"scope", "global"}, {"workspace", ""}}.dump());
  ASSERT_EQ(confirmed.status, 200u) << confirmed.body;
  // The scope sent as `global` is listed as `personal`, and the script's path is relative to the
  // folder of SKILL.md: `rota/scripts/plan.py` becomes `scripts/plan.py`.
  Json skill = managed("rota-planner");
  EXPECT_EQ(skill["description"], "Plans the newsroom rota.");
  EXPECT_EQ(skill["scope"], "personal");
  EXPECT_EQ(skill["scripts"][0]["name"], "scripts/plan.py");
  // A token serves one confirmation.
  EXPECT_EQ(post("/v1/skills/upload/confirm", Json{{"token", token}, {"scope", "global"}, {"workspace", ""}}.dump()).status, 404u);
  // Takes the Skill out of the shared service again, besides checking that an installed one can be
  // deleted.
  EXPECT_EQ(send(port(), "DELETE", "/v1/skills/rota-planner").status, 200u);
}

// Covers a large body: 2 MiB is 2,097,152 bytes, and base64 turns every 3 bytes into 4 characters,
// so the JSON holds about 2.8 million characters.
TEST_F(SkillUploadTest, APackageOfSomeMegabytesIsStaged) {
  std::string clip(2 * 1024 * 1024, '\0');
  // The seed must not be zero, since xorshift would then yield only zeros and the clip would
  // shrink to almost nothing in the ZIP. Being fixed, it gives the same bytes on every run.
  std::uint32_t state = 2463534242u;  // xorshift: bytes that do not compress
  for (char& c : clip) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  // The CRLF line ends are deliberate: the name and description expected below carry no trailing
  // carriage return.
  const std::string skill = "---\r\nname: clip-finder\r\ndescription: Finds clips.\r\n---\r\n";
  // The checked build's stand-in reads a few MiB of JSON slowly on a busy machine: the client's
  // limit only guards against a hang.
  Response staged = http({.port = port(), .path = "/v1/skills/upload", .method = "POST",
                          .headers = {std::string("X-Kelvanto-Token: ") + kToken, "Content-Type: application/json"},
                          .timeout_ms = 120000,
                          .body = upload_body(zip({{"SKILL.md", skill}, {"scripts/clip.bin", clip}}), "clips.skill")});
  // On a timeout the status is 0, so the curl code is printed too; the body is cut to 200
  // characters to keep the message readable.
  ASSERT_EQ(staged.status, 200u) << staged.curl_code << " " << staged.body.substr(0, 200);
  Json answer = Json::parse(staged.body);
  EXPECT_EQ(answer["skill"]["name"], "clip-finder");
  EXPECT_EQ(answer["skill"]["description"], "Finds clips.");
  EXPECT_EQ(answer["skill"]["scripts"][0]["name"], "scripts/clip.bin");
}

// Every case must fail at the upload itself, with status 400 and exactly the given text. The first
// is a sound ZIP refused for its file name alone, and the second base64 case has padding in the
// middle.
TEST_F(SkillUploadTest, BadPackagesAreRefusedWithTheirReason) {
  struct Case {
    std::string body;
    const char* error;
  };
  const std::string named_company = "---\nname: meeting-notes\ndescription: Mine.\n---\n";
  const Case cases[] = {
      {upload_body(zip({{"SKILL.md", kSkill}}), "rota.tar"), "Upload a .zip or .skill package."},
      {Json{{"data_b64", "not base64!"}, {"filename", "x.zip"}}.dump(), "data_b64 must be the package in base64."},
      {Json{{"data_b64", "UEs=UEs="}, {"filename", "x.zip"}}.dump(), "data_b64 must be the package in base64."},
      {upload_body("plain text", "x.zip"), "The Skill package is not a ZIP archive."},
      {upload_body(zip({{"README.md", "hi"}}), "x.zip"), "The Skill package has no SKILL.md."},
      {upload_body(zip({{"SKILL.md", "# no front matter\n"}}), "x.skill"), "SKILL.md has no front matter with its name and description."},
      {upload_body(zip({{"SKILL.md", "---\nname: unclosed\n" + std::string(200 * 1024, 'x')}}), "x.skill"),
       "SKILL.md has no front matter with its name and description."},
      {upload_body(zip({{"SKILL.md", "---\nname: Bad Name\ndescription: x\n---\n"}}), "x.zip"),
       "The Skill name must be 1 to 64 lower-case letters, digits or hyphens."},
  };
  for (const Case& c : cases) {
    Response r = post("/v1/skills/upload", c.body);
    EXPECT_EQ(r.status, 400u) << c.error;
    EXPECT_EQ(Json::parse(r.body)["error"], c.error);
  }
  // A company Skill is never replaced by an upload of the same name.
  Response staged = post("/v1/skills/upload", upload_body(zip({{"SKILL.md", named_company}}), "notes.zip"));
  // The name clash does not stop staging; it shows only at the confirmation, as a 409.
  ASSERT_EQ(staged.status, 200u);
  const Json confirm{{"token", Json::parse(staged.body)["token"]}, {"scope", "global"}, {"workspace", ""}};
  EXPECT_EQ(post("/v1/skills/upload/confirm", confirm.dump()).status, 409u);
  EXPECT_EQ(managed("meeting-notes")["scope"], "company");
}

// The first two checks need a service on which no earlier test has granted the accessibility
// permission.
TEST_F(SkillUploadTest, ComputerHealthFollowsSwitchAndPermissions) {
  auto health = [] { return Json::parse(post("/v1/computer/health", "{}").body); };
  EXPECT_EQ(health()["ok"], false);
  EXPECT_EQ(health()["availability"], "missing_permissions");
  ASSERT_EQ(post("/v1/computer/permission", R"({"kind":"accessibility"})").status, 200u);
  EXPECT_EQ(health()["ok"], true);
  // The switch outweighs the permission granted above: health now reports that Computer Use is
  // off. It is turned on again at the end because the service is shared.
  ASSERT_EQ(post("/v1/computer/settings", R"({"enabled":false})").status, 200u);
  EXPECT_EQ(health()["error"], "Computer Use is turned off.");
  ASSERT_EQ(post("/v1/computer/settings", R"({"enabled":true})").status, 200u);
}

}  // namespace
}  // namespace standin_test
