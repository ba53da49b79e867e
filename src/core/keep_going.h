#pragma once

#include <functional>

// Called between the steps of long work; false stops it.
using KeepGoing = std::function<bool()>;
