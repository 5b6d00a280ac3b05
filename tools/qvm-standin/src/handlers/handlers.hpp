#pragma once
// Request handlers, one file per area of the service's API.
#include "exchange.hpp"

namespace standin::handlers {

void health(Exchange& ex);              // health.cpp
void video_artifact(Exchange& ex);      // artifacts.cpp
void knowledge_download(Exchange& ex);  // knowledge.cpp
void knowledge_original(Exchange& ex);  // knowledge.cpp: PDFs only
void legal_entry(Exchange& ex);         // legal.cpp
void marketing_analytics(Exchange& ex); // marketing.cpp

}  // namespace qvm::handlers
