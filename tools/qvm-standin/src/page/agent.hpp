#pragma once
// The scripted agent behind the session stream: a deterministic turn for every user message
// (acknowledgement, turn start, streamed deltas, final message, turn done), one approval path
// for requests that would write a file, interruption, model and mode changes, and
// deduplication by request id so a message re-sent after a reconnect never runs twice.
#include <libsoup/soup.h>

#include <string>

#include "home.hpp"
#include "kelvanto/core/json.hpp"

namespace standin::page {

struct StreamParams {
  std::string session;
  std::string workspace;
  std::string agent;
  std::string conversation_mode;
};

// Attaches a new socket to its session (replacing an older one) and sends "ready".
void attach_stream(const Home& home, SoupWebsocketConnection* conn, const StreamParams& params);

// The answer the agent writes for an input, and whether the input takes the approval path.
std::string scripted_answer(const std::string& input, bool wrote_file, const std::string& file);
bool wants_file_write(const std::string& input);

bool session_running(const std::string& session);

// Hands an input that arrived outside the stream (a transcribed recording) to the session's
// agent as if the page had sent it.
void deliver_input(const Home& home, const std::string& session, const std::string& request_id, const std::string& text,
                   const kel::json::Json& attachments);

// Sends an event to a session's stream (kept for a while when no page is attached).
void send_to_session(const std::string& session, kel::json::Json event);

// Approvals that turns wait for, as Inbox items; answering one there lets its turn go on.
kel::json::Json waiting_approvals();
bool answer_approval_elsewhere(const std::string& item_id, const std::string& resolution);

// The events channel: a "ready" notice and nothing else yet.
void attach_events(SoupWebsocketConnection* conn);

}  // namespace qvm::page
