#pragma once
// Request handlers, one file per area of the service's API.
#include "exchange.hpp"

namespace standin::handlers {

void health(Exchange& ex);              // health.cpp
void video_artifact(Exchange& ex);      // artifacts.cpp
void knowledge_download(Exchange& ex);  // knowledge.cpp

}  // namespace qvm::handlers
