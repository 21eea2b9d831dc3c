// The plan's loop folders in the current folder: which exist, what has the names of the images
// going into them, and making the missing ones.
#pragma once

#include "info/plan.hpp"

// Which of the plan's loop folders exist; counts its images that exist already and finds the
// first that quorvel cannot open. For a plan of at most MAX_PLAN_FOLDERS folders.
void check_folders(Plan& plan);

// Creates the plan's missing folders. Returns INFO_CLEAN when they were made (or none was
// missing); otherwise it has printed why on standard error (nothing made when the count check
// fails or the folders are too many to check) and returns INFO_FAILED.
[[nodiscard]] int make_missing_folders(Plan& plan);
