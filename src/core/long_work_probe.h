#pragma once

// For tests only: whether long work runs now, so that a test's own waiting can tell work
// from idle time. Actions need no such check: while long work runs, no input reaches them.
bool long_work_running();
