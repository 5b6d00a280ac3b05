#pragma once
// The page scripts as compiled from their TypeScript sources at build time (the generated
// source defines these). Use page_scripts.hpp; this header only joins the two.
#include <string_view>

namespace kel::marketing::compiled {

std::string_view capture();
std::string_view taobao();
std::string_view pinduoduo();
std::string_view jd();
std::string_view channels();
std::string_view douyin();
std::string_view xiaohongshu();

}  // namespace kel::marketing::compiled
