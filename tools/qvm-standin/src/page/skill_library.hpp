#pragma once
// The Skills center's managed inventory: company Skills with their details, and the personal
// Skills the user may edit, reveal and delete.
#include "exchange.hpp"

namespace standin::page {

// GET /v1/skills?view=managed
void managed_skills(Exchange& ex);
void skill_patch(Exchange& ex);
void skill_reveal(Exchange& ex);
void skill_delete(Exchange& ex);
// POST /v1/skills/upload and /v1/skills/upload/confirm
void skill_upload(Exchange& ex);
void skill_upload_confirm(Exchange& ex);

}  // namespace standin::page
