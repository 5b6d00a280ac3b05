// The pure checks of the exports, as tables: names, routes, size caps, extensions, sentences.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "exports/knowledge_export.hpp"
#include "exports/media_artifact.hpp"
#include "exports/result_saving.hpp"
#include "exports/service_peer.hpp"
#include "exports/video_export.hpp"

namespace kel::exports {
namespace {

// Version 1: the third group begins with 1. It fits the {uuid} places but not the {uuid4} one.
const std::string kUuid = "123e4567-e89b-12d3-a456-426614174000";
// Version 4: the third group begins with 4 and the fourth with a, as canonical_uuid4 demands.
const std::string kUuid4 = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kHash(64, 'a');

std::string repeat(std::string_view unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

// The length rows sit on both sides of 255 bytes: 251 letters plus ".mp4" pass, 252 do not. The
// extension must be in lower case, and path separators, colons and control characters are refused,
// while spaces, question marks and asterisks pass.
TEST(VideoExportName, AcceptsAndRefuses) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"a.mp4", true},
      // Hidden names would not be seen where they were saved.
      {".mp4", false},
      {".zip", false},
      {".clip.mp4", false},
      {"a.clip.mp4", true},
      // Bidirectional embeddings, overrides and isolates disguise the name.
      {"clip\xE2\x80\xAEgpj.mp4", false},
      {"clip\xE2\x80\xAAx.mp4", false},
      {"clip\xE2\x81\xA6x\xE2\x81\xA9.mp4", false},
      {"clip\xE2\x80\x94x.mp4", true},
      {"mp4", false},
      {repeat("a", 251) + ".mp4", true},
      {repeat("a", 252) + ".mp4", false},
      {"clip.MP4", false},
      {"clip.mov", false},
      {"a/b.mp4", false},
      {"a:b.mp4", false},
      {"a\\b.mp4", false},
      {"a\tb.mp4", false},
      {"a\xC2\x85" "b.mp4", false},
      {"a\x7F" "b.mp4", false},
      {"晚间新闻 第1集.mp4", true},
      {"what? *really*.zip", true},
  };
  for (const auto& c : cases) EXPECT_EQ(check_video_export_name(c.name), c.ok) << c.name;
}

// Each of the nine shapes has an accepted row. Most refused rows change one detail of a good path:
// a trailing or doubled slash adds an empty segment, a query or "%2F" becomes part of the last
// segment because nothing is decoded, and a hash of 63 digits, or with a capital letter, is no
// hash. A new route needs a row here as well as a shape in artifact_route.
TEST(ArtifactRoute, TheNineShapesAndNothingElse) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"/v1/drama/assets/" + kUuid, true},
      {"/v1/drama/assets/00000000-0000-0000-0000-000000000000", true},
      {"/v1/drama/local-compositions/" + kUuid + "/content", true},
      {"/v1/drama/productions/" + kUuid + "/media", true},
      {"/v1/drama/cloud/assets/" + kUuid + "/content", true},
      {"/v1/drama/cloud/assets/" + kUuid + "/playback-content", true},
      {"/v1/drama/cloud/library/asset/" + kHash + "/" + kUuid + "/content", true},
      {"/v1/drama/cloud/library/subject/" + kHash + "/" + kUuid + "/assets/" + kUuid + "/content", true},
      {"/v1/talking/assets/" + kUuid + "/content", true},
      {"/v1/media/artifacts/" + kUuid4 + "/output.mp4", true},
      // Refused without a request.
      {"/v1/media/artifacts/" + kUuid + "/output.mp4", false},  // version 1
      {"/v1/drama/assets/123E4567-e89b-12d3-a456-426614174000", false},
      {"/v1/drama/assets/" + kUuid + "/", false},
      {"/v1/drama/assets/" + kUuid + "?x=1", false},
      {"/v1/media/artifacts/" + kUuid4 + "/output.mp4?x", false},
      {"/v1/drama/assets/123e4567e89b12d3a456426614174000", false},
      {"/v1/drama/assets/{" + kUuid + "}", false},
      {"/v1/drama/cloud/library/asset/" + std::string(63, 'a') + "/" + kUuid + "/content", false},
      {"/v1/drama/cloud/library/asset/" + std::string(63, 'a') + "A/" + kUuid + "/content", false},
      {"/v1/Drama/assets/" + kUuid, false},
      {"//v1/drama/assets/" + kUuid, false},
      {"/v1/drama/assets/" + kUuid + "%2F", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(artifact_route(c.path), c.ok) << c.path;
}

// Covers no limit, a limit above the ceiling, one below it, and zero, which stays zero instead of
// meaning unlimited.
TEST(ArtifactRoute, SizeCap) {
  EXPECT_EQ(artifact_size_cap(std::nullopt), 536'870'912u);
  EXPECT_EQ(artifact_size_cap(600'000'000), 536'870'912u);
  EXPECT_EQ(artifact_size_cap(1'000), 1'000u);
  EXPECT_EQ(artifact_size_cap(0), 0u);
}

// Bounds are tested from both sides: an id of 160 characters passes and 161 fails; a name of 996
// letters plus ".pdf" makes 1000 bytes and passes, one letter more fails. The kind is
// case-sensitive, but the extension is not.
TEST(KnowledgeOriginal, Checks) {
  struct Case {
    std::string kind, id, name;
    bool ok;
  };
  const Case cases[] = {
      {"enterprise", "doc-1", "报告.pdf", true},
      {"personal", std::string(160, 'a'), "a.txt", true},
      {"personal", "a", repeat("a", 996) + ".pdf", true},
      {"personal", "a", repeat("a", 997) + ".pdf", false},
      {"Enterprise", "a", "a.pdf", false},
      {"shared", "a", "a.pdf", false},
      {"personal", std::string(161, 'a'), "a.pdf", false},
      {"personal", "a_b", "a.pdf", false},
      {"personal", "", "a.pdf", false},
      {"personal", "a", "", false},
      {"personal", "a", "Report.PDF", true},
      {"personal", "a", "Notes.Docx", true},
      {"personal", "a", ".pdf", false},
      {"personal", "a", "a.", false},
      {"personal", "a", "a.tar.gz", false},
      {"personal", "a", "readme", false},
      {"personal", "a", "what?.md", true},
      {"personal", "a", "a/b.pdf", false},
  };
  for (const auto& c : cases) {
    auto r = check_knowledge_original(c.kind, c.id, c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.kind << " " << c.id << " " << c.name;
    // Kind, id and name share one sentence, so the answer does not tell which of them was wrong.
    if (!r) {
      EXPECT_EQ(r.error(), "原文件类型或名称无效。");
    }
  }
  EXPECT_EQ(knowledge_download_url(4321, "personal", "doc-1"),
            "http://127.0.0.1:4321/v1/knowledge/personal/documents/doc-1/download");
}

TEST(SavingResults, ChecksAndDialogExtension) {
  using Check = Result<std::string> (*)(std::string_view, std::string_view);
  // The function pointer lets the three checks share one table, though each has its own limits and
  // sentences.
  struct Case {
    Check check;
    std::string name;
    std::string content;
    std::string want;  // the dialog extension, or the sentence
  };
  // One byte meets the minimum size of the media and contract kinds, so in these rows the name
  // decides.
  const std::string one = "x";
  // Some rows fix the order of the checks. An empty "bad name.png" must answer the size sentence.
  // The 2,097,153 spaces named "a.json" are both too long and not JSON; getting the filename
  // sentence shows that the length is tested before the parse. The other JSON rows show that
  // whitespace around a value is fine, while trailing text, blank content or a leading byte order
  // mark is not.
  const Case cases[] = {
      {check_media_result, "photo.jpeg", one, "jpg"},
      {check_media_result, "clip.mp4", one, "mp4"},
      {check_media_result, "photo.png", "", "Invalid media export size."},
      {check_media_result, "Photo.PNG", one, "Invalid media filename."},
      {check_media_result, "clip.zip", one, "Invalid media filename."},
      {check_media_result, ".png", one, "Invalid media filename."},
      {check_media_result, "a/b.png", one, "Invalid media filename."},
      {check_media_result, repeat("a", 251) + ".png", one, "png"},
      {check_media_result, repeat("a", 252) + ".png", one, "Invalid media filename."},
      {check_media_result, repeat("晚", 86) + ".png", one, "Invalid media filename."},
      {check_media_result, "bad name.png", "", "Invalid media export size."},  // size first
      {check_media_result, "a.json", "{}", "json"},
      {check_media_result, "a.json", " 42\r\n", "json"},
      {check_media_result, "a.json", "{} x", "Invalid JSON export."},
      {check_media_result, "a.json", "  ", "Invalid JSON export."},
      {check_media_result, "a.json", "\xEF\xBB\xBF{}", "Invalid JSON export."},
      {check_media_result, "a.json", std::string(2'097'153, ' '), "Invalid media filename."},
      {check_contract_file, "Report.PDF", one, "pdf"},
      {check_contract_file, "a.JPEG", one, "jpeg"},
      {check_contract_file, "a.docx", "", "Invalid contract export size."},
      {check_contract_file, ".pdf", one, "Unsupported contract file format."},
      {check_contract_file, "a.", one, "Unsupported contract file format."},
      {check_contract_file, "readme", one, "Unsupported contract file format."},
      {check_contract_file, "a\nb.pdf", one, "Invalid contract filename."},
      {check_transcript, "notes.txt", "", "txt"},
      {check_transcript, "CON.txt", "x", "txt"},
      {check_transcript, "what?*.srt", "x", "srt"},
      {check_transcript, "Notes.TXT", "x", "Invalid transcript filename."},
      {check_transcript, "a\x7F.txt", "x", "Invalid transcript filename."},
      {check_transcript, "a.txt", std::string(2'097'152, 'a'), "txt"},
      {check_transcript, "a.txt", std::string(2'097'153, 'a'), "Transcript export exceeds 2 MiB."},
  };
  for (const auto& c : cases) {
    auto r = c.check(c.name, c.content);
    // An extension and a sentence are both strings, so one column serves success and failure.
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.name;
  }
}

// Each limit is tried at its last accepted length and one byte past it. The names end in mp4 and
// zip, since a JSON name would send the content to the parser.
TEST(SavingResults, SizeBoundsAtTheirEdges) {
  // The content checks look at the length alone: untouched zero pages stand in for the bytes.
  constexpr std::size_t kSize = 536'870'913;
  // An anonymous private mapping reserves address space, and pages that are not touched take no
  // memory. A std::string of this size would have to write half a gigabyte.
  void* pages = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Has to come before the view is built, because MAP_FAILED is not a usable address.
  ASSERT_NE(pages, MAP_FAILED);
  std::string_view all(static_cast<const char*>(pages), kSize);
  EXPECT_TRUE(check_media_result("clip.mp4", all.substr(0, 536'870'912)));
  EXPECT_EQ(check_media_result("clip.mp4", all).error(), "Invalid media export size.");
  // 67,108,864 bytes is the contract kind's maximum and is still accepted.
  EXPECT_TRUE(check_contract_file("a.zip", all.substr(0, 67'108'864)));
  EXPECT_EQ(check_contract_file("a.zip", all.substr(0, 67'108'865)).error(), "Invalid contract export size.");
  ::munmap(pages, kSize);
}

// The listener check walks /proc while other processes come and go: an entry opened just before
// its process was reaped reads as no group, not as an exception out of the check.
TEST(ServicePeer, AProcessGoneSinceItsEntryWasOpenedHasNoGroup) {
  // The command name here holds a closing parenthesis and a newline. process_group_in cuts at the
  // last parenthesis, leaving "S 1 77 77 0": state, parent, then group 77. Cutting at the first
  // one would read "b" as the state, fail on "c)" as the parent and answer -1.
  std::istringstream named("42 (a) b\n c) S 1 77 77 0");
  EXPECT_EQ(process_group_in(named), 77);
  // Without any closing parenthesis there is nothing to cut at, so the answer is -1.
  std::istringstream empty("");
  EXPECT_EQ(process_group_in(empty), -1);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child just waits for the signal. _exit would end it without running the test program's
  // exit handlers a second time.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Opened while the child is alive, since the entry is gone once it has been reaped. This
  // recreates the moment between opening and reading in the walk over /proc.
  std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
  ASSERT_TRUE(stat.is_open());
  ::kill(child, SIGKILL);
  int status = 0;
  // Killing is not enough: until it is reaped, a dead process remains as a zombie whose stat can
  // still be read. Waiting makes the next read fail for certain.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The open stream now fails to read, the text stays empty, and the result is -1 with no
  // exception thrown.
  EXPECT_EQ(process_group_in(stat), -1);
}

}  // namespace
}  // namespace kel::exports
