#pragma once
// Persona bundles the user installed, and the names and texts saved for any persona.
#include <string>

#include "exchange.hpp"
#include "kelvanto/core/json.hpp"

namespace standin::page {

// An installed bundle's details, or null.
const kel::json::Json* installed_persona(const std::string& id);
// Saved names and texts over a persona's details or list entry.
void apply_persona_edits(const std::string& id, kel::json::Json& entry);
// The list entries of the installed bundles.
void add_installed_personas(kel::json::Json& list);

void persona_install(Exchange& ex);
void persona_save(Exchange& ex);
void persona_delete(Exchange& ex);

}  // namespace standin::page
