#pragma once
// Project settings the page keeps with the service (rules, linked materials, output folder),
// their path check against the real file system, and the files a task delivered.
#include <string>
#include <vector>

#include "exchange.hpp"

namespace standin::page {

// "available", "missing", "denied", "invalid" or "overlap" for each path, materials first and
// the output folder (when given) last.
struct PathState {
  std::string path;
  std::string kind;  // "material" or "output"
  std::string state;
};
std::vector<PathState> check_project_paths(const std::vector<std::string>& materials,
                                           const std::string& output_directory);

void work_project_get(Exchange& ex);
void work_project_put(Exchange& ex);
void work_project_delete(Exchange& ex);
void work_project_validate(Exchange& ex);
void work_project_context(Exchange& ex);
void workspace_open(Exchange& ex);
// Appends the files of the task's workspace (at most 100, three folders deep).
void workspace_artifacts(Exchange& ex, kel::json::Json& list);
// A text preview of one of them.
void workspace_artifact_read(Exchange& ex);

}  // namespace standin::page
