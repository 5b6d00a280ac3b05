#include "desktop/pickers.hpp"

#include <memory>
#include <utility>

#include "kelvanto/core/json.hpp"

namespace kel::desktop {

namespace fs = std::filesystem;

namespace {

// Held by the dialog's callback: answers with the dialog's choice, or with null (nothing
// chosen) when the dialog drops the callback unanswered. The reply sends only its first answer.
class PendingAnswer {
 public:
  explicit PendingAnswer(fw::Reply reply) : reply_(std::move(reply)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { reply_(fw::Answer::value("null")); }
  void operator()(std::string json_text) const { reply_(fw::Answer::value(std::move(json_text))); }

 private:
  fw::Reply reply_;
};

// Paths are bytes here; the JSON writer puts U+FFFD in place of what is not valid UTF-8.
json::Json path_text(const fs::path& path) { return path.string(); }

}  // namespace

void pick_folder(fw::App& app, fw::Reply reply) {
  auto pending = std::make_shared<PendingAnswer>(std::move(reply));
  app.dialogs().pick_folder(fw::DialogOptions{}, [pending](std::optional<fs::path> chosen) {
    (*pending)(chosen ? json::compact(path_text(*chosen)) : "null");
  });
}

void pick_material_files(fw::App& app, fw::Reply reply) {
  auto pending = std::make_shared<PendingAnswer>(std::move(reply));
  app.dialogs().pick_files(fw::DialogOptions{}, [pending](std::optional<std::vector<fs::path>> chosen) {
    if (!chosen) return (*pending)("null");
    json::Json list = json::Json::array();
    for (const auto& path : *chosen) list.push_back(path_text(path));
    (*pending)(json::compact(list));
  });
}

}  // namespace kel::desktop
