#pragma once
// Server-sent event answers that stay open: a first frame at once, then one a second while the
// page listens, for at most a minute; the page opens a new one when it ends.
#include <functional>
#include <string>

#include "exchange.hpp"

namespace standin::page {

// `frame` gives the whole "data: ...\n\n" text of the next frame each time it is called.
void open_event_stream(Exchange& ex, std::function<std::string()> frame);

}  // namespace standin::page
