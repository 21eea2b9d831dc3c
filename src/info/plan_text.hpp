// The plan as a person reads it.
#pragma once

#include <string>

#include "info/plan.hpp"
#include "info/report.hpp"

// One "name: value" line each: the command, the count check, the images and loop folders, the
// missing folders, folders made and images overwritten when the folders were checked, and the
// outcome.
[[nodiscard]] std::string plan_text(const Plan& plan, const FileReport& report);
