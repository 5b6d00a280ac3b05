#pragma once
// The table built from the page at build time (target kel_asset_table).
#include "kelvanto/assets/table.hpp"

namespace kel::assets {

const PackagedAssetTable& packaged_asset_table();

}  // namespace kel::assets
