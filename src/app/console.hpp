#pragma once

// True when standard output is a terminal: progress names then have to show at once, although
// they end in a carriage return and not a line feed.
[[nodiscard]] bool stdout_is_terminal();
