#pragma once
// HTTP handlers around one conversation: attachment uploads, its artifacts, unattended
// approvals, chat answers (regenerate, switch, branch) and its model usage.
#include "exchange.hpp"

namespace standin::page {

void upload_pdf(Exchange& ex);
void upload_office(Exchange& ex);
// Appends the artifacts the conversation's rounds recorded.
void conversation_artifacts(Exchange& ex, kel::json::Json& list);
// Answers the preview of a file the conversation's rounds recorded (a video names the media
// route its bytes come from); false when the path is not one of them.
bool conversation_artifact_read(Exchange& ex);
void artifact_reveal(Exchange& ex);
void unattended_get(Exchange& ex);
void unattended_set(Exchange& ex);
void regenerate(Exchange& ex);
void select_answer(Exchange& ex);
void branch(Exchange& ex);
// The model usage of one conversation (the `task` query) from its stored turns.
void task_model_usage(Exchange& ex);
// What each model of the picker costs relative to the standard model.
void model_display_prices(Exchange& ex);

// Pages of a PDF as its page objects count them ("/Type /Page", not "/Type /Pages").
int pdf_page_count(std::string_view bytes);

}  // namespace standin::page
