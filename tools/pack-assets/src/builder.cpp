#include "kelvanto/assets/builder.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <numeric>
#include <system_error>
#include <thread>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/utf8.hpp"

namespace kel::assets {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBucketSize = 5;
constexpr int kMaxHashKeys = 4096;
// Highest quality for what the page loads first; big binaries barely shrink at 11 and would
// make every build wait on them.
constexpr std::size_t kHighQualityLimit = 1 << 20;

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_script(std::string_view key) { return ends_with(key, ".js") || ends_with(key, ".mjs"); }

BrotliEncoderMode mode_for(std::string_view key) {
  if (ends_with(key, ".woff2")) return BROTLI_MODE_FONT;
  for (std::string_view ext : {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".md", ".yaml"})
    if (ends_with(key, ext)) return BROTLI_MODE_TEXT;
  return BROTLI_MODE_GENERIC;
}

Result<std::vector<std::uint8_t>> compress(const SourceFile& file) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(file.bytes.data());
  std::size_t out_size = BrotliEncoderMaxCompressedSize(file.bytes.size());
  if (out_size == 0) return fail("File too large to compress: " + file.key);
  std::vector<std::uint8_t> out(out_size);
  const int quality = file.bytes.size() <= kHighQualityLimit ? BROTLI_MAX_QUALITY : 9;
  if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, mode_for(file.key), file.bytes.size(),
                             in, &out_size, out.data()))
    return fail("Could not compress " + file.key);
  out.resize(out_size);
  return out;
}

// A C++ string literal for any bytes; octal escapes cannot swallow the next character.
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += ch;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// Paths inside the assembler's .incbin: a quoted string with backslash escapes.
std::string asm_literal(std::string_view bytes) {
  std::string out = "\\\"";
  for (char ch : bytes) {
    if (ch == '"' || ch == '\\') out += "\\\\\\";
    out += ch;
  }
  return out + "\\\"";
}

}  // namespace

Result<PerfectHashLayout> place_keys(std::span<const std::string_view> keys) {
  PerfectHashLayout layout;
  const std::size_t n = keys.size();
  layout.slot_of.assign(n, 0);
  if (n == 0) return layout;
  const std::size_t n_disp = (n + kBucketSize - 1) / kBucketSize;

  std::uint64_t seed = 0x4b656c76616e746fULL;  // fixed, so the same page gives the same table
  std::vector<PerfectHashes> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(n_disp);
  std::vector<std::size_t> order(n_disp);
  std::vector<std::uint64_t> taken_by(n, 0);  // generation that filled the slot; 0 = free
  std::vector<std::uint64_t> tried(n, 0);     // generation of the current attempt
  std::vector<std::size_t> slots;

  for (int attempt = 0; attempt < kMaxHashKeys; ++attempt) {
    const std::uint64_t hash_key = splitmix64(seed);
    for (auto& b : buckets) b.clear();
    for (std::size_t i = 0; i < n; ++i) {
      hashes[i] = perfect_hashes(keys[i], hash_key);
      buckets[hashes[i].g % n_disp].push_back(i);
    }
    // The largest buckets are placed first, while most slots are still free.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    std::fill(taken_by.begin(), taken_by.end(), 0);
    std::fill(tried.begin(), tried.end(), 0);
    std::vector<Displacement> disps(n_disp);
    std::uint64_t generation = 1;
    bool placed_all = true;
    for (std::size_t b : order) {
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          ++generation;
          slots.clear();
          bool fits = true;
          for (std::size_t key : buckets[b]) {
            const std::size_t slot = displaced_slot(hashes[key], {d1, d2}, n);
            if (taken_by[slot] != 0 || tried[slot] == generation) {
              fits = false;
              break;
            }
            tried[slot] = generation;
            slots.push_back(slot);
          }
          if (!fits) continue;
          disps[b] = {d1, d2};
          for (std::size_t k = 0; k < slots.size(); ++k) {
            taken_by[slots[k]] = 1;
            layout.slot_of[buckets[b][k]] = slots[k];
          }
          placed = true;
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) {
      layout.hash_key = hash_key;
      layout.displacements = std::move(disps);
      return layout;
    }
  }
  return fail("Could not find a perfect hash for " + std::to_string(n) + " keys (are some keys repeated?)");
}

std::string script_hash_text(std::string_view script) {
  std::string normalised;
  normalised.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '\r') {
      normalised += '\n';
      if (i + 1 < script.size() && script[i + 1] == '\n') ++i;
    } else {
      normalised += script[i];
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_Digest(normalised.data(), normalised.size(), digest, &digest_len, EVP_sha256(), nullptr);
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int b64_len = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(b64_len)) + "'";
}

Result<std::vector<SourceFile>> read_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return fail("Not a folder: " + folder.string() + (ec ? " (" + os_error_text(ec) + ")" : ""));
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code file_ec;
    if (!fs::is_regular_file(path, file_ec)) {  // follows links; folders and others are skipped
      if (file_ec) return fail("Could not read " + path.string() + ": " + os_error_text(file_ec));
      continue;
    }
    std::string key = "/" + path.lexically_relative(folder).generic_string();
    if (!is_valid_utf8(key)) return fail("File name is not UTF-8: " + path.string());
    auto bytes = read_file(path);
    if (!bytes) return fail("Could not read " + path.string() + ": " + bytes.error());
    files.push_back({std::move(key), std::move(*bytes)});
  }
  if (ec) return fail("Could not list " + folder.string() + ": " + os_error_text(ec));
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

Result<BuiltTable> build_table(std::vector<SourceFile> files) {
  BuiltTable table;
  std::vector<std::string_view> keys;
  keys.reserve(files.size());
  for (const SourceFile& f : files) {
    keys.push_back(f.key);
    if (is_script(f.key)) table.script_hashes.push_back(script_hash_text(f.bytes));
  }
  auto layout = place_keys(keys);
  if (!layout) return tl::unexpected(layout.error());

  // Compression dominates the build step; files are independent, so use every core.
  std::vector<Result<std::vector<std::uint8_t>>> compressed(files.size(), std::vector<std::uint8_t>{});
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) compressed[i] = compress(files[i]);
  };
  const unsigned n_threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < n_threads; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();

  table.hash_key = layout->hash_key;
  table.displacements = std::move(layout->displacements);
  table.entries.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!compressed[i]) return tl::unexpected(compressed[i].error());
    BuiltEntry& e = table.entries[layout->slot_of[i]];
    e.path = std::move(files[i].key);
    e.data = std::move(*compressed[i]);
    e.plain_size = files[i].bytes.size();
  }
  return table;
}

BuiltTableView::BuiltTableView(const BuiltTable& built) {
  entries_.reserve(built.entries.size());
  for (const BuiltEntry& e : built.entries) entries_.push_back({e.path, e.data});
  hashes_.reserve(built.script_hashes.size());
  for (const std::string& h : built.script_hashes) hashes_.push_back({ScriptHashKind::Script, h});
  table_.assets = {built.hash_key, built.displacements, entries_};
  table_.script_hashes = hashes_;
}

Status write_table_sources(const BuiltTable& table, const fs::path& cpp, const fs::path& blob) {
  std::error_code ec;
  const fs::path blob_abs = fs::absolute(blob, ec);
  if (ec) return fail("Could not resolve " + blob.string() + ": " + os_error_text(ec));

  std::string bytes;
  std::string src;
  src += "// Generated by kel_pack_assets: the packaged page. Do not edit.\n";
  src += "#include <cstdint>\n\n#include \"kelvanto/assets/packaged.hpp\"\n\n";
  // Each entry's bytes get a label of their own inside one included blob, so the compiler
  // sees arrays of known addresses and the assembler copies the bytes without parsing them.
  src += "__asm__(\n\".section .rodata.kel_packaged_assets,\\\"a\\\",@progbits\\n\"\n";
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    const auto& data = table.entries[i].data;
    src += "\"kel_packaged_asset_" + std::to_string(i) + ":\\n\"\n";
    src += "\".incbin " + asm_literal(blob_abs.string()) + "," + std::to_string(bytes.size()) + "," +
           std::to_string(data.size()) + "\\n\"\n";
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
  }
  src += "\".previous\\n\");\n\n";
  for (std::size_t i = 0; i < table.entries.size(); ++i)
    src += "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t kel_packaged_asset_" +
           std::to_string(i) + "[];\n";

  src += "\nnamespace kel::assets {\nnamespace {\n\n";
  src += "constexpr Displacement kDisplacements[] = {";
  for (const Displacement& d : table.displacements)
    src += "\n    {" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u},";
  src += table.displacements.empty() ? "{0u, 0u}};\n" : "\n};\n";
  src += "constexpr AssetEntry kEntries[] = {";
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    const BuiltEntry& e = table.entries[i];
    src += "\n    {{" + cpp_literal(e.path) + ", " + std::to_string(e.path.size()) + "}, {kel_packaged_asset_" +
           std::to_string(i) + ", " + std::to_string(e.data.size()) + "}},";
  }
  src += table.entries.empty() ? "{}};\n" : "\n};\n";
  src += "constexpr ScriptHash kScriptHashes[] = {";
  for (const std::string& h : table.script_hashes)
    src += "\n    {ScriptHashKind::Script, " + cpp_literal(h) + "},";
  src += table.script_hashes.empty() ? "{}};\n" : "\n};\n";
  // Empty arrays are not C++: a placeholder element stands in and the spans stay empty.
  const auto span_of = [](std::string_view name, std::size_t count) {
    return "std::span(" + std::string(name) + ", " + std::to_string(count) + ")";
  };
  src += "\nconstexpr PackagedAssetTable kTable{\n";
  src += "    {" + std::to_string(table.hash_key) + "ull, " + span_of("kDisplacements", table.displacements.size()) +
         ", " + span_of("kEntries", table.entries.size()) + "},\n";
  src += "    " + span_of("kScriptHashes", table.script_hashes.size()) + ",\n";
  src += "    {0, {}, {}},  // no page has inline scripts: no policy is configured\n};\n";
  src += "\n}  // namespace\n\nconst PackagedAssetTable& packaged_asset_table() { return kTable; }\n\n";
  src += "}  // namespace kel::assets\n";

  if (auto st = write_file_atomic(blob, bytes); !st) return fail("Could not write " + blob.string() + ": " + st.error());
  if (auto st = write_file_atomic(cpp, src); !st) return fail("Could not write " + cpp.string() + ": " + st.error());
  return {};
}

}  // namespace kel::assets
