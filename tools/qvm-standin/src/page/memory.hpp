#pragma once
// Remembered facts and the memory settings.
#include "exchange.hpp"

namespace standin::page {

void memory_list(Exchange& ex);
void memory_edit(Exchange& ex);
void memory_delete(Exchange& ex);
void memory_forget_all(Exchange& ex);
void memory_settings(Exchange& ex);
void memory_settings_save(Exchange& ex);

}  // namespace standin::page
