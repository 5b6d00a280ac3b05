#pragma once
// Knowledge bases: personal ones the user manages, enterprise ones assigned read-only, their
// documents with processing that finishes a moment after upload (or fails, by the file's name),
// duplicate detection by name and content, and the knowledge mounted on a task.
#include <string>
#include <string_view>

#include "exchange.hpp"

namespace standin::page {

// The error text a document fails with, chosen by a word in its file name; empty when it is
// processed. Lets tests and demos show each kind of failure.
std::string scripted_failure(std::string_view file_name);

void knowledge_scopes(Exchange& ex);
void knowledge_scope_create(Exchange& ex);
void knowledge_scope_patch(Exchange& ex);
void knowledge_scope_delete(Exchange& ex);
void knowledge_documents(Exchange& ex);
void knowledge_upload(Exchange& ex);
void knowledge_retry(Exchange& ex);
void knowledge_cancel(Exchange& ex);
void knowledge_document_delete(Exchange& ex);
void knowledge_preview(Exchange& ex);
void session_capabilities(Exchange& ex);
void session_capability_mount(Exchange& ex);

}  // namespace standin::page
