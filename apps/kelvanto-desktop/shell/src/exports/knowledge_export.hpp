#pragma once
// The original file of a knowledge document: fetched from the local service and saved where
// the user chooses, or copied privately and opened with the default application.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "exports/service_fetch.hpp"
#include "kelvanto/platform/opener.hpp"

namespace kel::exports {

inline constexpr std::string_view kKnowledgeMainOnly = "仅主窗口可导出原文件。";
inline constexpr std::string_view kKnowledgeInvalid = "原文件类型或名称无效。";
inline constexpr std::string_view kKnowledgeIncomplete = "原文件操作未完成。";
inline constexpr std::string_view kKnowledgeNotLocal = "无法保存原文件。";
inline constexpr std::string_view kKnowledgeClient = "原文件服务暂不可用。";
inline constexpr std::string_view kKnowledgeUnreachable = "原文件暂不可访问，请刷新后重试。";
inline constexpr std::string_view kKnowledgeStatus = "原文件不可访问，权限可能已变化或文件已删除。";
inline constexpr std::string_view kKnowledgeRead = "原文件读取中断，请重试。";
inline constexpr std::string_view kKnowledgeTooLarge = "原文件超过 50 MiB 上限。";
inline constexpr std::string_view kKnowledgeWrite = "无法保存原文件，请检查目标目录。";
inline constexpr std::string_view kKnowledgeNoDataDir = "无法创建原文件副本。";
inline constexpr std::string_view kKnowledgeCopyFolder = "无法保存原文件副本。";
inline constexpr std::string_view kKnowledgeOpenFailed = "文件已保存，但无法打开本机应用。";

inline constexpr std::uint64_t kMaxKnowledgeBytes = 52'428'800;

// kind "enterprise" or "personal"; id 1-160 ASCII letters, digits or hyphens; name 1-1000
// bytes with the export name characters and an allowed extension (any letter case).
Status check_knowledge_original(std::string_view kind, std::string_view id, std::string_view name);

// "/v1/knowledge/{kind}/documents/{id}/download"
std::string knowledge_download_path(std::string_view kind, std::string_view id);
std::string knowledge_download_url(std::uint16_t port, std::string_view kind, std::string_view id);

// The download, mapped to the command's sentences.
Result<Bytes> fetch_knowledge_original(service::ServerProcess& server, std::string_view kind, std::string_view id,
                                       std::string_view identity);

// With a destination: the bytes replace it whole (temporary file, flush, rename). Without
// one: a copy in local_data/knowledge-open/{uuid}/name, opened with the default handler.
Status write_knowledge_original_job(const Result<std::filesystem::path>& local_data,
                                    const std::optional<std::filesystem::path>& destination, std::string_view name,
                                    const Bytes& bytes, platform::Opener& opener);

}  // namespace kel::exports
