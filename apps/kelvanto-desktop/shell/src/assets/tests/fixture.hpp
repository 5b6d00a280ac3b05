/*
 * Writes a small page folder to disk, reads it back with read_folder and packs it with
 * build_table, so tests can compare the table with the files it came from. Fixture::make does the
 * steps in that order and throws when reading or building fails. The tests share one constant
 * instance through shared_fixture and copy its BuiltTable when they need to damage an entry.
 */
#pragma once
// A small built page in a temporary folder, packaged with the real build functions.
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "kelvanto/assets/builder.hpp"
#include "kelvanto/testing/temp_dir.hpp"

namespace kel::assets::testing {

namespace fs = std::filesystem;

using kel::testing::TempDir;

inline void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  // Binary mode keeps line endings as written, which the LF and CRLF scripts depend on.
  std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string random_bytes_of(std::size_t n, unsigned seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on each run; the
  // cast keeps the low 8 bits of each number.
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

constexpr const char* kScriptLf = "export const a = 1;\nconsole.log(a);\n";
constexpr const char* kScriptCrLf = "export const a = 1;\r\nconsole.log(a);\r\n";
constexpr const char* kUnicodeIcon = "/design-assets/ui/\xE5\x9B\xBE\xE6\xA0\x87.svg";  // 图标.svg

// The page folder, its files as read back, and the table built from them.
struct Fixture {
  TempDir dir;
  std::vector<SourceFile> files;
  BuiltTable built;
  // Made from `built`, and declared after it so that it is destroyed first.
  std::unique_ptr<BuiltTableView> view;

  const PackagedAssetTable& table() const { return view->table(); }

  static std::unique_ptr<Fixture> make() {
    // On the heap, so `built` keeps its address after the view is made from it.
    auto f = std::make_unique<Fixture>();
    const fs::path root = f->dir.path() / "dist";
    put(root / "index.html",
        "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Kelvanto</title></head>"
        "<body><div id=\"root\"></div><p>\xE5\xB2\x9A\xE7\xA6\xBE</p></body></html>");
    put(root / "about.html", "<!doctype html><title>About</title>");
    put(root / "docs" / "index.html", "<!doctype html><title>Docs</title>");
    put(root / "assets" / "index-Cgvsqt_n.js", kScriptLf);
    put(root / "assets" / "crlf-D1x2y3z4.js", kScriptCrLf);
    put(root / "assets" / "index-CrLypTNQ.css", "body{margin:0}\n");
    put(root / "design-assets" / "vendor" / "pdf.worker.min.mjs", "self.onmessage = () => {};\n");
    // The explicit length is needed because the text starts with a zero byte and would otherwise
    // be read as empty.
    put(root / "design-assets" / "runtime" / "ort.wasm", std::string("\0asm\1\0\0\0", 8));
    put(root / "design-assets" / "fonts" / "manrope-700.woff2", random_bytes_of(14212, 2));
    // Incompressible: carried in uncompressed meta-blocks.
    put(root / "design-assets" / "marketing" / "scene-result.png", random_bytes_of(2 * 1024 * 1024 + 17, 1));
    put(root / "design-assets" / "marketing" / "scene.mp4", random_bytes_of(40000, 3));
    put(root / "design-assets" / "README.md", "# Design assets\n");
    // Joined as strings: the key starts with "/", and the path operator would take it as absolute
    // and drop the root.
    put(fs::path(root.string() + kUnicodeIcon), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    put(root / "empty.txt", "");
    auto files = read_folder(root);
    if (!files) throw std::runtime_error(files.error());
    f->files = *files;
    auto built = build_table(*files);
    if (!built) throw std::runtime_error(built.error());
    f->built = std::move(*built);
    f->view = std::make_unique<BuiltTableView>(f->built);
    return f;
  }
};

// Built once per test program: compressing the large file is the slow part.
inline const Fixture& shared_fixture() {
  static const std::unique_ptr<Fixture> fixture = Fixture::make();
  return *fixture;
}

}  // namespace kel::assets::testing
