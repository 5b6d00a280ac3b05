#pragma once
// Recording messages: audio files a conversation sends to be transcribed. The page creates the
// message, uploads each file as a media source and attaches it by index; once every file is
// there the message is analysed and then delivered into its conversation as a user turn, once
// no round runs there.
#include "exchange.hpp"

namespace standin::page {

void recording_messages(Exchange& ex);
void recording_message_create(Exchange& ex);
void recording_message_source(Exchange& ex);
void recording_message_action(Exchange& ex);
// A deleted conversation takes its undelivered recordings with it: none is delivered later into
// a conversation brought back from the deleted.
void forget_session_recordings(const std::string& session);

}  // namespace standin::page
