#pragma once
// A task's artifacts, wherever the stand-in keeps them: the center's fixture conversations, what
// a conversation's rounds recorded, and the files in the task's workspace.
#include "exchange.hpp"

namespace standin::page {

void session_artifacts(Exchange& ex);
void session_artifact_read(Exchange& ex);

}  // namespace standin::page
