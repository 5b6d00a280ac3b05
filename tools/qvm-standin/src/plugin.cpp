/*
 * Adds, removes and lists the plugins of a profile by editing the profile's package.json and its
 * node_modules folder. run_plugin loads the manifest into one Json document, passes it to add or
 * remove, and writes it back only when that step succeeded, so a refused change leaves the
 * manifest on disk as it was. add hands a local archive to install_archive, which reads the
 * manifest out of the tar file; any other package is recorded by name and version.
 * installed_plugins reads the same manifest without changing it and joins it with the installed
 * packages and the market list.
 */
#include "plugin.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "kelvanto/core/fs.hpp"
#include "kelvanto/core/json.hpp"
#include "package_spec.hpp"

namespace standin {
namespace fs = std::filesystem;
using kel::json::Json;

namespace {

// 1,048,576 bytes. read_archive_manifest allocates by the size the archive states, so this bounds
// the allocation before any data is read; a manifest of exactly this size still passes.
constexpr la_int64_t kMaxManifestBytes = 1 << 20;

fs::path manifest_path(const Home& home, const std::string& profile) {
  return home.profile(profile) / "package.json";
}

// A profile without a manifest yields a new document in memory, which reaches the disk only
// through save_manifest. Both paths return an object whose "dependencies" is an object, which the
// other functions here index without checking.
kel::Result<Json> load_manifest(const fs::path& path, const std::string& profile) {
  std::error_code ec;
  // A missing file gives false with ec clear. When the check itself fails, ec is set and the code
  // goes on to read_file, so a manifest that cannot be reached is not taken for an absent one.
  if (!fs::exists(path, ec) && !ec) {
    Json doc = Json::object();
    doc["name"] = "qvm-profile-" + profile;
    doc["private"] = true;
    doc["dependencies"] = Json::object();
    return doc;
  }
  auto text = kel::read_file(path);
  if (!text) return kel::fail("cannot read the profile manifest: " + text.error());
  auto node = kel::json::parse(*text);
  if (!node || node->kind != kel::json::Kind::Object) {
    return kel::fail("the profile manifest " + path.string() + " is damaged; repair or remove it");
  }
  Json doc = kel::json::to_json(*node);
  if (!doc.contains("dependencies") || !doc["dependencies"].is_object()) doc["dependencies"] = Json::object();
  return doc;
}

kel::Status save_manifest(const fs::path& path, const Json& doc) {
  std::error_code ec;
  // The profile's folder may not exist yet when the first plugin is added.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return kel::fail("cannot create " + path.parent_path().string() + ": " + kel::os_error_text(ec));
  return kel::write_file_atomic(path, kel::json::pretty(doc) + "\n");
}

// Returns a reference into doc, creating "qvm", "profile" and "bundles" on the way and replacing a
// value of the wrong type. Code that only wants to look must test first, as erase_bundle does, or
// the empty structure is saved with the manifest.
Json& bundles_of(Json& doc) {
  Json& standin = doc["qvm"];
  if (!standin.is_object()) standin = Json::object();
  Json& profile = standin["profile"];
  if (!profile.is_object()) profile = Json::object();
  Json& bundles = profile["bundles"];
  if (!bundles.is_array()) bundles = Json::array();
  return bundles;
}

void erase_bundle(Json& doc, const std::string& name) {
  if (!doc.contains("qvm") || !doc["qvm"].contains("profile")) return;
  Json& bundles = bundles_of(doc);
  for (auto it = bundles.begin(); it != bundles.end();) {
    // erase returns the position after the removed element, so the loop steps forward by itself
    // only when nothing was removed. Every duplicate of the name goes.
    it = (it->is_string() && it->get<std::string>() == name) ? bundles.erase(it) : it + 1;
  }
}

// Reads name and version of an archive's manifest and installs the manifest.
kel::Result<std::string> install_archive(const Home& home, const PluginOptions& options,
                                         const fs::path& archive, Json& doc) {
  auto manifest = read_archive_manifest(archive);
  if (!manifest) return kel::fail(manifest.error());
  auto node = kel::json::parse(*manifest);
  if (!node || node->kind != kel::json::Kind::Object) {
    return kel::fail("the package.json in " + archive.string() + " is not a JSON object");
  }
  const kel::json::Node* name = node->find("name");
  const kel::json::Node* version = node->find("version");
  if (name == nullptr || name->kind != kel::json::Kind::String || !valid_package_name(name->text)) {
    return kel::fail("the package in " + archive.string() + " has no valid name");
  }
  if (version == nullptr || version->kind != kel::json::Kind::String || version->text.empty()) {
    return kel::fail("the package in " + archive.string() + " has no version");
  }
  // The name becomes a path below node_modules, which is why valid_package_name has to accept it
  // first. A scoped name such as "@scope/tool" would add two folder levels.
  fs::path installed = home.profile(options.profile) / "node_modules" / name->text / "package.json";
  std::error_code ec;
  fs::create_directories(installed.parent_path(), ec);
  if (ec) return kel::fail("cannot create " + installed.parent_path().string() + ": " + kel::os_error_text(ec));
  if (auto written = kel::write_file_atomic(installed, *manifest); !written) return kel::fail(written.error());

  doc["dependencies"][name->text] = "file:" + archive.string();
  Json& bundles = bundles_of(doc);
  bool listed = false;
  // Adding the same package again must not list its name twice.
  for (const Json& b : bundles) listed = listed || (b.is_string() && b.get<std::string>() == name->text);
  if (!listed) bundles.push_back(name->text);
  return name->text + "@" + version->text;
}

kel::Result<std::string> add(const Home& home, const PluginOptions& options, Json& doc) {
  auto spec = parse_add_spec(options.package);
  if (!spec) return kel::fail(spec.error());
  if (spec->archive) return install_archive(home, options, *spec->archive, doc);
  // Offline: the requested version is recorded as given ("latest" when none was given).
  std::string range = spec->range.empty() ? "latest" : spec->range;
  doc["dependencies"][spec->name] = range;
  // A registry package replaces an archive of the same name that was installed before.
  erase_bundle(doc, spec->name);
  std::error_code ec;
  // If this fails, the edits made to doc above are dropped with it, since run_plugin saves the
  // manifest only after success.
  fs::remove_all(home.profile(options.profile) / "node_modules" / spec->name, ec);
  if (ec) return kel::fail("cannot replace the files of " + spec->name + ": " + kel::os_error_text(ec));
  return spec->name + "@" + range;
}

kel::Result<std::string> remove(const Home& home, const PluginOptions& options, Json& doc) {
  auto name = parse_remove_spec(options.package);
  if (!name) return kel::fail(name.error());
  Json& deps = doc["dependencies"];
  // Checked before anything is erased: only a name that the manifest lists gets as far as
  // remove_all below.
  if (!deps.contains(*name)) {
    return kel::fail("package " + *name + " is not installed in profile " + options.profile);
  }
  deps.erase(*name);
  erase_bundle(doc, *name);
  std::error_code ec;
  fs::remove_all(home.profile(options.profile) / "node_modules" / *name, ec);
  if (ec) return kel::fail("cannot remove the files of " + *name + ": " + kel::os_error_text(ec));
  return *name;
}

}  // namespace

std::span<const MarketPlugin> market_plugins() {
  // Static storage keeps the returned span valid after the function ends.
  static constexpr MarketPlugin kEntries[] = {
      {"@kelvanto-community/subtitle-check", "Checks subtitle files for timing and line length.", "media", 940, false, "None", "None"},
      {"@kelvanto-community/rundown-timer", "Times a news rundown against the slot length.", "productivity", 1820, false, "Uses the conversation's model", "None"},
      {"@kelvanto-community/weather-feed", "Adds the regional weather service's forecasts.", "data", 512, true, "None", "Needs the forecast service's API key"},
  };
  return kEntries;
}

kel::Result<std::string> read_archive_manifest(const fs::path& archive) {
  // The deleter frees the reader on each return path below.
  std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return kel::fail("cannot read package archive " + archive.string() + ": " +
                     archive_error_string(reader.get()));
  }
  struct archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    std::string_view path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // Packed packages hold everything below one top folder, "package/" by convention.
    auto slash = path.find('/');
    // "package/package.json" has its slash at index 7 and leaves "package.json", so it matches.
    // "package/lib/package.json" leaves "lib/package.json" and a bare "package.json" has no slash,
    // so both are passed over.
    bool top_manifest = slash != std::string_view::npos && slash > 0 &&
                        path.substr(slash + 1) == "package.json";
    // A folder or link of that name is passed over too, because it carries no manifest text to
    // read.
    if (!top_manifest || archive_entry_filetype(entry) != AE_IFREG) continue;
    la_int64_t size = archive_entry_size(entry);
    if (size < 0 || size > kMaxManifestBytes) {
      return kel::fail("the package.json in " + archive.string() + " is too large");
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    la_ssize_t got = archive_read_data(reader.get(), bytes.data(), bytes.size());
    if (got != size) return kel::fail("cannot read package archive " + archive.string());
    return bytes;
  }
  // The loop ends on any status but ARCHIVE_OK, a warning included; only ARCHIVE_EOF means that
  // the whole archive was searched.
  if (status != ARCHIVE_EOF) {
    return kel::fail("cannot read package archive " + archive.string() + ": " +
                     archive_error_string(reader.get()));
  }
  return kel::fail("package archive " + archive.string() + " has no package.json");
}

kel::Result<Json> installed_plugins(const Home& home, const std::string& profile) {
  auto doc = load_manifest(manifest_path(home, profile), profile);
  if (!doc) return kel::fail(doc.error());
  Json list = Json::array();
  for (const auto& [name, spec] : (*doc)["dependencies"].items()) {
    Json entry{{"name", name}, {"version", spec.is_string() ? spec.get<std::string>() : std::string()}, {"description", ""}, {"enabled", true}};
    if (auto text = kel::read_file(home.profile(profile) / "node_modules" / name / "package.json")) {
      // With exceptions off, damaged JSON gives a discarded value; is_object is then false and the
      // entry keeps the version recorded in the manifest.
      Json installed = Json::parse(*text, nullptr, false);
      if (installed.is_object()) {
        if (installed.contains("version") && installed["version"].is_string()) entry["version"] = installed["version"];
        if (installed.contains("description") && installed["description"].is_string()) entry["description"] = installed["description"];
      }
    }
    for (const MarketPlugin& known : market_plugins()) {
      if (name != known.name) continue;
      // The installed package's own description wins over the market's.
      if (entry["description"].get_ref<const std::string&>().empty()) entry["description"] = known.description;
      entry["category"] = known.category;
      entry["network_access"] = known.network;
      entry["model_binding"] = known.model_binding;
      entry["provider_configuration"] = known.provider_configuration;
      entry["deprecated"] = false;
    }
    list.push_back(entry);
  }
  return list;
}

int run_plugin(const PluginOptions& options, const Home& home) {
  fs::path path = manifest_path(home, options.profile);
  auto doc = load_manifest(path, options.profile);
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().c_str());
    return kExitRefused;
  }
  if (options.action == PluginAction::List) {
    for (const auto& [name, spec] : (*doc)["dependencies"].items()) {
      std::printf("%s %s\n", name.c_str(), spec.is_string() ? spec.get<std::string>().c_str() : "?");
    }
    return 0;
  }
  auto changed = options.action == PluginAction::Add ? add(home, options, *doc) : remove(home, options, *doc);
  if (changed) {
    // A failed save is turned into a failed change, so the branch below reports both kinds.
    if (auto saved = save_manifest(path, *doc); !saved) changed = kel::fail(saved.error());
  }
  if (!changed) {
    std::fprintf(stderr, "%s\n", changed.error().c_str());
    return kExitRefused;
  }
  std::printf("%s %s in profile %s\n", options.action == PluginAction::Add ? "added" : "removed",
              changed->c_str(), options.profile.c_str());
  return 0;
}

}  // namespace qvm
