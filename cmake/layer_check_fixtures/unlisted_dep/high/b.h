// Includes a library its DEPS do not list: zv_layer_check must refuse it.
#include "low/a.h"
