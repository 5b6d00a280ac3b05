#pragma once
// The short drama's cloud reads: whether cloud production is available is in drama.hpp; here are
// the files imported into a project's cloud library (paged), the video models with the ratios and
// lengths they make, image references for cloud assets, and the preview of a finished job.
#include "exchange.hpp"

namespace standin::page {

void drama_imports(Exchange& ex);
void drama_video_capabilities(Exchange& ex);
void drama_image_reference(Exchange& ex);
void drama_job_preview(Exchange& ex);

}  // namespace standin::page
