#pragma once

// Long enough that only a hang runs out of it, on a machine as busy as can be: for waits
// whose end the code under test decides, never for how fast it gets there.
constexpr int kOnlyAHangMs = 60000;
