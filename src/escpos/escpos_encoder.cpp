#include "escpos/escpos_encoder.h"
