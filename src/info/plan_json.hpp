// The plan as one JSON document, for scripts.
#pragma once

#include "info/plan.hpp"
#include "info/report.hpp"
#include "info/report_json.hpp"

// The arguments, the count check, the images and loop folders, every missing folder, the frame
// the split stops at and the image it cannot open (null for none), the outcome and the exit status.
[[nodiscard]] Json plan_json(const Plan& plan, const FileReport& report);
