#include "flood_fill.h"
