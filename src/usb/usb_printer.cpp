#include "usb/usb_printer.h"
