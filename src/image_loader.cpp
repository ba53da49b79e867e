#include "image_loader.h"
